/*
 * Formats a float through std::to_chars without a precision, so the locale plays no part.
 */
#include "image_files/float_text.hpp"

#include <charconv>

namespace corvane::files {

std::string shortest_text(float value) {
    char text[32];
    const auto result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

}  // namespace corvane::files
