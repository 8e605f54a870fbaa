// A float as the shortest decimal text that reads back to the same float:
// what recorded command lines hold, so that "2", "2.0" and "2.000" are one
// setting and a value reads back bit for bit. Without std::to_chars(float),
// which the web build's library lacks.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace corvane {

inline std::string shortest_float_text(float value) {
    const double v = value;
    char text[48];
    int digits = 1;
    for (; digits < 9; ++digits) {
        std::snprintf(text, sizeof text, "%.*g", digits, v);
        if (std::strtof(text, nullptr) == value) break;
    }
    // Below a billion, at least as many digits as the whole part has, so
    // that %g writes "90", not "9e+01" (it drops the zeros this adds).
    const double magnitude = std::fabs(v);
    int whole = 0;
    if (magnitude >= 1.0 && magnitude < 1e9) {
        whole = 1;
        while (magnitude >= std::pow(10.0, whole)) ++whole;
    }
    std::snprintf(text, sizeof text, "%.*g", std::max(digits, whole), v);
    return text;
}

}  // namespace corvane
