// A float as the shortest decimal text that reads back to the same float
// ("0.3", "90", "1e+20"), with a point whatever the host's locale: what
// recorded command lines and messages about them hold, so that "2", "2.0"
// and "2.000" are one setting and a value reads back bit for bit. Without
// std::to_chars(float), which the web build's library lacks.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

namespace corvane {

inline std::string shortest_float_text(float value) {
    char text[32];
    int digits = 1;
    for (; digits < 9; ++digits) {
        std::snprintf(text, sizeof text, "%.*g", digits, static_cast<double>(value));
        if (std::strtof(text, nullptr) == value) break;
    }
    std::snprintf(text, sizeof text, "%.*g", digits, static_cast<double>(value));
    std::string shown = text;
    // %g writes 90 as 9e+01 at one digit: the plain form where not longer.
    if (const auto e = shown.find('e'); e != std::string::npos) {
        const int exponent = std::atoi(shown.c_str() + e + 1);
        if (exponent >= digits && exponent < 17) {
            std::snprintf(text, sizeof text, "%.*g", exponent + 1, static_cast<double>(value));
            if (std::string(text).size() <= shown.size()) shown = text;
        }
    }
    for (char& ch : shown) {
        if (ch == ',') ch = '.';
    }
    return shown;
}

}  // namespace corvane
