/*
 * Turns arbitrary bytes into text fit for a message. The text is walked one character at a time,
 * where a character is an ASCII byte, a well-formed printable UTF-8 sequence, or a single byte of
 * anything else. Lengths and cuts go by the same character rule as the escaping, so shortening a
 * long value does not split a sequence.
 */
#include "corvane/message_text.hpp"

#include <cstdint>

namespace corvane {

namespace {

// Length of the well-formed UTF-8 sequence at the start of `text` that is a
// printable character, or 0.
std::size_t printable_utf8_length(std::string_view text) {
    // Through unsigned char, since plain char may be signed and would make bytes from 0x80 up
    // negative.
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    std::uint32_t code = 0;
    if (lead >= 0xc2 && lead <= 0xdf) length = 2, code = lead & 0x1fu;
    else if (lead >= 0xe0 && lead <= 0xef) length = 3, code = lead & 0x0fu;
    else if (lead >= 0xf0 && lead <= 0xf4) length = 4, code = lead & 0x07u;
    else return 0;
    if (text.size() < length) return 0;
    // Each continuation byte adds six bits: e2 82 ac starts as 2, becomes 0x82 and ends as 0x20ac.
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xc0u) != 0x80u) return 0;
        code = code << 6 | (byte(i) & 0x3fu);
    }
    // A value that fits a shorter sequence is refused; two-byte ones need no test, as leads c0 and
    // c1 are already out.
    const bool overlong = (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
    const bool surrogate = code >= 0xd800 && code <= 0xdfff;
    const bool c1_control = code >= 0x80 && code <= 0x9f;
    if (overlong || surrogate || c1_control || code > 0x10ffff) return 0;
    return length;
}

// Bytes of the character at the start of `text`: a printable UTF-8
// sequence, or one byte (shown as one escape).
std::size_t character_length(std::string_view text) {
    if (static_cast<unsigned char>(text[0]) < 0x80) return 1;
    const std::size_t length = printable_utf8_length(text);
    return length == 0 ? 1 : length;
}

std::size_t character_count(std::string_view text) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size(); i += character_length(text.substr(i))) ++count;
    return count;
}

// The byte where character `n` starts.
std::size_t byte_of_character(std::string_view text, std::size_t n) {
    // Stops at the end of the text when it has fewer than `n` characters.
    std::size_t i = 0;
    for (; n > 0 && i < text.size(); --n) i += character_length(text.substr(i));
    return i;
}

void append_escape(std::string& out, unsigned char c) {
    static constexpr char kHex[] = "0123456789abcdef";
    switch (c) {
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    default: break;
    }
    out += "\\x";
    out += kHex[c >> 4];
    out += kHex[c & 15];
}

void append_escaped(std::string& out, std::string_view text, char quote_mark) {
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        const std::size_t length = character_length(text.substr(i));
        // A well-formed sequence has at least two bytes, so length 1 here marks a stray byte.
        if (c >= 0x80 && length == 1) append_escape(out, c);
        else if (c < 0x20 || c == 0x7f) append_escape(out, c);
        else if (quote_mark != '\0' && (c == static_cast<unsigned char>(quote_mark) || c == '\\')) out += '\\', out += static_cast<char>(c);
        else out.append(text.substr(i, length));
        i += length;
    }
}

}  // namespace

std::string escaped(std::string_view text, char quote_mark) {
    std::string out;
    // Characters never outnumber bytes, so a text this short in bytes needs no count.
    const std::size_t count = text.size() <= kShownValueLength ? text.size() : character_count(text);
    if (count <= kShownValueLength) {
        append_escaped(out, text, quote_mark);
        return out;
    }
    append_escaped(out, text.substr(0, byte_of_character(text, kShownHead)), quote_mark);
    out += "...";
    append_escaped(out, text.substr(byte_of_character(text, count - kShownTail)), quote_mark);
    return out;
}

std::string quote(std::string_view text, char quote_mark) {
    return quote_mark + escaped(text, quote_mark) + quote_mark;
}

std::string printable(std::string_view text) {
    std::string out;
    append_escaped(out, text, '\0');
    return out;
}

}  // namespace corvane
