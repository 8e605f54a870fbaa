// Float-to-integer conversions that saturate: out-of-range values give the
// nearest limit and NaN gives 0. A plain C++ cast of such values is undefined.
#pragma once

#include <cstdint>

namespace corvane {

inline std::int32_t saturating_i32(float v) {
    if (!(v == v)) return 0;
    if (v >= 2147483648.0f) return INT32_MAX;
    if (v <= -2147483648.0f) return INT32_MIN;
    return static_cast<std::int32_t>(v);  // truncates toward zero
}

inline std::uint8_t saturating_u8(float v) {
    if (!(v > 0.0f)) return 0;  // negative, zero and NaN
    if (v >= 255.0f) return 255;
    return static_cast<std::uint8_t>(v);
}

}  // namespace corvane
