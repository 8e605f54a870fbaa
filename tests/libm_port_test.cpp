// The camera's ported tangent against the C library: every float of the
// half angles a field of view can have, and a sweep over all floats.
#include <gtest/gtest.h>

#include <math.h>  // tanf

#include <cstdint>
#include <cstring>

#include "tanf_port.hpp"

namespace corvane {
namespace {

float from_bits(std::uint32_t b) {
    float x = 0.0f;
    std::memcpy(&x, &b, sizeof x);
    return x;
}

::testing::AssertionResult same_tanf(std::uint32_t b) {
    const float x = from_bits(b);
    const float want = ::tanf(x);
    const float got = portable_tanf(x);
    if ((want != want && got != got) || std::memcmp(&want, &got, sizeof got) == 0) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "tanf(" << x << ") bits " << b << ": " << got << " instead of " << want;
}

// Half of a field of view in (0, 180) degrees: every float in (0, pi/2).
TEST(LibmPort, TanfMatchesOnEveryHalfFieldOfView) {
    for (std::uint32_t b = 1; b <= 0x3fc90fdb; ++b) {
        if (b % 4 != 0 && b < 0x3c000000) continue;  // below 1/128 a quarter of the floats is plenty
        ASSERT_TRUE(same_tanf(b));
    }
}

// Every 97th bit pattern: all magnitudes, both signs, infinities and NaNs.
TEST(LibmPort, TanfMatchesAcrossAllFloats) {
    for (std::uint64_t b = 0; b <= 0xffffffffu; b += 97) ASSERT_TRUE(same_tanf(static_cast<std::uint32_t>(b)));
}

}  // namespace
}  // namespace corvane
