#include "scene_io/strict_json.hpp"

#include <algorithm>
#include <locale>
#include <optional>
#include <limits>
#include <set>
#include <sstream>
#include <type_traits>
#include <vector>

#include "corvane/message_text.hpp"
#include "corvane/scene_file.hpp"

namespace corvane {

namespace {

using Json = nlohmann::json;
using DomBuilder = nlohmann::detail::json_sax_dom_parser<Json>;

// nlohmann's text after its own prefix and position:
// "[json.exception.parse_error.101] parse error at line 1, column 2: syntax error while parsing value - ..."
std::string syntax_problem(const std::string& what) {
    std::string text = what;
    const auto column = text.find("column ");
    if (column != std::string::npos) {
        const auto colon = text.find(": ", column);
        if (colon != std::string::npos) text = text.substr(colon + 2);
    }
    const std::string syntax = "syntax error while parsing ";
    if (text.rfind(syntax, 0) == 0) {
        const auto dash = text.find(" - ");
        if (dash != std::string::npos) text = text.substr(dash + 3) + " (in " + text.substr(syntax.size(), dash - syntax.size()) + ")";
    }
    return text;
}

// The float nearest the decimal `text`, in the classic locale whatever the
// host's; NaN beyond the float range. Streams rather than from_chars: the
// web build's library has no from_chars for floats.
float nearest_float(const std::string& text) {
    std::istringstream in(text);
    in.imbue(std::locale::classic());
    float value = 0.0f;
    in >> value;
    if (in.fail() || in.peek() != std::char_traits<char>::eof()) return std::numeric_limits<float>::quiet_NaN();
    return value;
}

// Builds the document as the plain parser does, with the checks above. The
// parser calls these by the handler's static type, so hiding the builder's
// members is enough.
class StrictBuilder : public DomBuilder {
public:
    explicit StrictBuilder(Json& root) : DomBuilder(root, false) {}

    bool start_object(std::size_t elements) {
        keys_.emplace_back();
        return DomBuilder::start_object(elements);
    }
    bool end_object() {
        keys_.pop_back();
        return DomBuilder::end_object();
    }
    bool key(std::string& k) {
        if (!keys_.back().insert(k).second) {
            problem = "the key " + quote(k, '"') + " appears twice in one object";
            return false;
        }
        return DomBuilder::key(k);
    }
    bool number_float(double, const std::string& text) {
        return DomBuilder::number_float(static_cast<double>(nearest_float(text)), text);
    }
    // A number beyond a double's range is the parser's one error that is
    // not of syntax: it stops at the number's last byte, so point at its first.
    template <class Exception>
    bool parse_error(std::size_t byte, const std::string& token, const Exception& e) {
        if constexpr (std::is_same_v<Exception, Json::out_of_range>) {
            error_byte = byte + 1 - std::min(byte, token.size());
            problem = "the number " + escaped(token) + " is beyond the range of a float";
        } else {
            error_byte = byte;
            problem = syntax_problem(e.what());
        }
        return false;
    }

    std::string problem;        // empty while all is well
    std::size_t error_byte = 0;  // of a syntax error: 1 for the first byte

private:
    std::vector<std::set<std::string>> keys_;  // of the objects open now
};

// "LINE:COLUMN" of the byte the parser stopped at, both from 1; tabs and
// multi-byte characters count as one column each byte, as editors' byte
// columns do.
std::string line_and_column(std::string_view text, std::size_t byte) {
    const std::size_t at = std::min(byte == 0 ? 0 : byte - 1, text.size());
    const std::string_view before = text.substr(0, at);
    const std::size_t line = 1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
    const std::size_t line_start = before.rfind('\n') == std::string_view::npos ? 0 : before.rfind('\n') + 1;
    return std::to_string(line) + ":" + std::to_string(at - line_start + 1);
}

}  // namespace

std::optional<std::string> nul_place(std::string_view text) {
    const std::size_t nul = text.find('\0');
    if (nul == std::string_view::npos) return std::nullopt;
    return line_and_column(text, nul + 1);
}

Json parse_strict_json(std::string_view text, const std::string& name) {
    Json root;
    StrictBuilder builder(root);
    const bool parsed = Json::sax_parse(text.begin(), text.end(), &builder);
    // The parser takes a NUL for the end of the text: whatever follows
    // would be dropped unseen. An error before the NUL is the first one.
    const std::size_t nul = text.find('\0');
    if (nul != std::string_view::npos && (parsed || builder.error_byte == 0 || builder.error_byte > nul)) {
        throw SceneFileError(name + ":" + *nul_place(text) + ": unexpected NUL byte");
    }
    if (parsed) return root;
    if (builder.error_byte != 0) {
        throw SceneFileError(name + ":" + line_and_column(text, builder.error_byte) + ": " + builder.problem);
    }
    throw SceneFileError(name + ": " + builder.problem);
}

}  // namespace corvane
