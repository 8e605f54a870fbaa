// A float as the shortest decimal text that reads back to the same float:
// what recorded command lines hold, so that "2", "2.0" and "2.000" are one
// setting and a value reads back bit for bit. Without std::to_chars(float),
// which the web build's library lacks.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

namespace corvane {

inline std::string shortest_float_text(float value) {
    char text[32];
    for (int digits = 1; digits <= 9; ++digits) {
        std::snprintf(text, sizeof text, "%.*g", digits, static_cast<double>(value));
        if (std::strtof(text, nullptr) == value) break;
    }
    return text;
}

}  // namespace corvane
