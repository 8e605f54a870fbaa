// Text the tool shows on a terminal: user-supplied strings made safe to
// print, and counted nouns.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace corvane::cli {

// `text` in single quotes, with anything a terminal would act on (control
// characters, escape sequences, bytes that are not UTF-8) and the quote and
// backslash written as escapes, so a path with a newline or an escape
// sequence shows as what it is. Printable UTF-8 passes through.
std::string quote(std::string_view text);

// `text` with only the terminal-active bytes escaped: for whole messages
// that may carry another component's unquoted text.
std::string printable(std::string_view text);

// The shortest decimal text that reads back as the same float: "0.3", not
// "0.300000012". The one form of an angle or a float in files and messages.
std::string shortest_text(float value);

// "1 pass", "2 passes".
std::string count_of(std::uint64_t count, std::string_view singular, std::string_view plural);

}  // namespace corvane::cli
