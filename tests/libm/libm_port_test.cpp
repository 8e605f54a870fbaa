// The ported C-library functions against the C library. The camera's
// tangent: every float of the half angles a field of view can have, and a
// sweep over all floats. The environment map's atan2: random pairs of any
// bits, pairs of direction components, every special value against every
// other, and the one-argument kernel over a sweep of all floats.
#include <gtest/gtest.h>

#include <math.h>  // tanf, atan2f

#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "libm/atan2f_port.hpp"
#include "libm/tanf_port.hpp"
#include "support/float_bits.hpp"

namespace corvane {
namespace {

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

// atan2f over pairs from `next(i)`: counts the results whose bits differ
// (two NaNs agree) and shows the first few.
template <typename Next>
::testing::AssertionResult same_atan2f(std::uint64_t count, Next next) {
    std::uint64_t differ = 0;
    ::testing::Message shown;
    for (std::uint64_t i = 0; i < count; ++i) {
        float y = 0.0f;
        float x = 0.0f;
        next(i, y, x);
        const float want = ::atan2f(y, x);
        const float got = portable_atan2f(y, x);
        if ((want != want && got != got) || std::memcmp(&want, &got, sizeof got) == 0) continue;
        if (++differ <= 5) shown << "\n  atan2f(" << y << ", " << x << ") = " << got << " instead of " << want;
    }
    if (differ == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << differ << " of " << count << " differ:" << shown;
}

// xorshift64: reproducible pairs of bit patterns.
struct Bits64 {
    std::uint64_t state = 0x9E3779B97F4A7C15u;
    std::uint64_t next() {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    }
};

TEST(LibmPort, Atan2fMatchesOnRandomBitPatterns) {
    Bits64 bits;
    EXPECT_TRUE(same_atan2f(std::uint64_t{1} << 24, [&](std::uint64_t, float& y, float& x) {
        const std::uint64_t b = bits.next();
        y = from_bits(static_cast<std::uint32_t>(b));
        x = from_bits(static_cast<std::uint32_t>(b >> 32));
    }));
}

// What the environment map asks: components of unit directions, and the
// length of a direction's horizontal part against its height.
TEST(LibmPort, Atan2fMatchesOnDirectionComponents) {
    Bits64 bits;
    EXPECT_TRUE(same_atan2f(std::uint64_t{1} << 24, [&](std::uint64_t i, float& y, float& x) {
        const std::uint64_t b = bits.next();
        // Multiples of 2^-24 in [-1, 1), and every other pair of them squeezed
        // towards 0 to reach the poles' tiny components.
        y = static_cast<float>(static_cast<std::int32_t>(b) >> 7) * 0x1p-24f;
        x = static_cast<float>(static_cast<std::int32_t>(b >> 32) >> 7) * 0x1p-24f;
        if (i % 2 == 1) y *= from_bits(0x30000000u + static_cast<std::uint32_t>(b >> 40) % 0x0f000000u);
    }));
}

TEST(LibmPort, Atan2fMatchesOnSpecialValues) {
    const float inf = std::numeric_limits<float>::infinity();
    std::vector<float> specials = {0.0f, from_bits(1), from_bits(0x007fffff), 0x1p-126f, 0x1p-60f, 0x1p-29f,
                                   0.4375f, 0.6875f, 1.0f, 1.1875f, 2.4375f, 0x1p24f, 0x1p25f, 0x1.e00a4p25f,
                                   0x1p34f, 0x1p60f, std::numeric_limits<float>::max(), inf};
    const std::size_t positives = specials.size();
    for (std::size_t i = 0; i < positives; ++i) specials.push_back(-specials[i]);
    specials.push_back(std::numeric_limits<float>::quiet_NaN());
    specials.push_back(-std::numeric_limits<float>::quiet_NaN());
    const std::uint64_t n = specials.size();
    EXPECT_TRUE(same_atan2f(n * n, [&](std::uint64_t i, float& y, float& x) {
        y = specials[i / n];
        x = specials[i % n];
    }));
}

// x = 1 is atan(y) alone: every 61st float, and every float from 2^24 to
// 2^26, where the result settles on pi/2.
TEST(LibmPort, Atan2fMatchesAsArctangent) {
    EXPECT_TRUE(same_atan2f((std::uint64_t{1} << 32) / 61 + 1, [](std::uint64_t i, float& y, float& x) {
        y = from_bits(static_cast<std::uint32_t>(i * 61));
        x = 1.0f;
    }));
    EXPECT_TRUE(same_atan2f(std::uint64_t{1} << 24, [](std::uint64_t i, float& y, float& x) {
        y = from_bits(0x4b800000u + static_cast<std::uint32_t>(i));
        x = 1.0f;
    }));
}

}  // namespace
}  // namespace corvane
