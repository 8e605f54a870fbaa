// Text from files and users as messages show it: one line, nothing a
// terminal would act on, and no value so long that it buries the message.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace corvane {

// A value longer than this many characters is shown as its first
// kShownHead and last kShownTail characters around "...".
inline constexpr std::size_t kShownValueLength = 80;
inline constexpr std::size_t kShownHead = 56;
inline constexpr std::size_t kShownTail = 21;

// `text` as it stands inside a message: control characters written as \n,
// \r, \t or \xNN, and so are C1 controls (some terminals start an escape
// sequence at U+009B) and bytes that are not UTF-8; `quote_mark` and the
// backslash escaped when one is given, so the quoted form reads back
// unambiguously. Printable UTF-8 passes through. Shortened as above.
std::string escaped(std::string_view text, char quote_mark = '\0');

// escaped(text, quote_mark) between two `quote_mark`s.
std::string quote(std::string_view text, char quote_mark = '\'');

// A whole message that may carry another component's unquoted text: the
// same escapes, nothing shortened, quote marks left alone.
std::string printable(std::string_view text);

}  // namespace corvane
