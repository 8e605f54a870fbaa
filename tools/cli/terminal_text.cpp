#include "terminal_text.hpp"

#include <charconv>

#include <cstdio>

namespace corvane::cli {

namespace {

// Length of the well-formed UTF-8 sequence at the start of `text` that is a
// printable character, or 0. C1 controls (U+0080 to U+009F) count as
// unprintable: some terminals take U+009B as the start of an escape sequence.
std::size_t printable_utf8_length(std::string_view text) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    std::uint32_t code = 0;
    if (lead >= 0xc2 && lead <= 0xdf) length = 2, code = lead & 0x1fu;
    else if (lead >= 0xe0 && lead <= 0xef) length = 3, code = lead & 0x0fu;
    else if (lead >= 0xf0 && lead <= 0xf4) length = 4, code = lead & 0x07u;
    else return 0;
    if (text.size() < length) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xc0u) != 0x80u) return 0;
        code = code << 6 | (byte(i) & 0x3fu);
    }
    const bool overlong = (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
    const bool surrogate = code >= 0xd800 && code <= 0xdfff;
    const bool c1_control = code >= 0x80 && code <= 0x9f;
    if (overlong || surrogate || c1_control || code > 0x10ffff) return 0;
    return length;
}

void append_escape(std::string& out, unsigned char c) {
    switch (c) {
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    default: break;
    }
    char hex[5];
    std::snprintf(hex, sizeof hex, "\\x%02x", c);
    out += hex;
}

// Appends `text`, escaping terminal-active bytes; also the quote and the
// backslash when `inside_quotes`, so the quoted form reads back unambiguously.
void append_escaped(std::string& out, std::string_view text, bool inside_quotes) {
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            const std::size_t length = printable_utf8_length(text.substr(i));
            if (length == 0) {
                append_escape(out, c);
                ++i;
            } else {
                out.append(text.substr(i, length));
                i += length;
            }
            continue;
        }
        if (c < 0x20 || c == 0x7f) append_escape(out, c);
        else if (inside_quotes && (c == '\'' || c == '\\')) out += '\\', out += static_cast<char>(c);
        else out += static_cast<char>(c);
        ++i;
    }
}

}  // namespace

std::string quote(std::string_view text) {
    std::string out = "'";
    append_escaped(out, text, true);
    out += '\'';
    return out;
}

std::string printable(std::string_view text) {
    std::string out;
    append_escaped(out, text, false);
    return out;
}

std::string count_of(std::uint64_t count, std::string_view singular, std::string_view plural) {
    return std::to_string(count) + " " + std::string(count == 1 ? singular : plural);
}

std::string shortest_text(float value) {
    char text[32];
    const auto result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

}  // namespace corvane::cli
