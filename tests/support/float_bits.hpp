// The float whose IEEE bits are `b`, for tests that sweep the floats.
#pragma once

#include <cstdint>
#include <cstring>

namespace corvane {

inline float from_bits(std::uint32_t b) {
    float x = 0.0f;
    std::memcpy(&x, &b, sizeof x);
    return x;
}

}  // namespace corvane
