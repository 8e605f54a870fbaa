// JSON read for scene files: stricter than the plain parser where a
// forgiving reading would render a different picture than the author meant.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace corvane {

// The document in `text`. Beyond plain JSON parsing:
// - a key repeated in one object is refused (plain parsing keeps the last);
// - a number with a fraction or exponent is rounded once, from its decimal
//   text, to the nearest float (as a C++ literal with an f suffix is), and
//   held as that float's exact double; one beyond the float range becomes
//   NaN, for the content checks to refuse. Decimal to double to float could
//   round twice and miss the nearest float.
// - a NUL byte is a syntax error at its place (the parser would end the
//   text there and drop the rest unseen).
// Throws SceneFileError "NAME:LINE:COLUMN: problem" on a syntax error.
nlohmann::json parse_strict_json(std::string_view text, const std::string& name);

// "LINE:COLUMN" of the first NUL byte in `text`, as syntax errors give
// places; nothing when it holds none.
std::optional<std::string> nul_place(std::string_view text);

}  // namespace corvane
