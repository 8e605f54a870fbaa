// The exact-operation exponential, logarithm and power against the C
// library's: within an ulp over a dense sweep of the floats each is asked
// about, and the special values as the C library gives them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "libm/exp_log.hpp"
#include "support/float_bits.hpp"

namespace corvane {
namespace {

std::int64_t ordered(float x) {
    std::int32_t b = 0;
    std::memcpy(&b, &x, sizeof b);
    return b < 0 ? -static_cast<std::int64_t>(b & 0x7fffffff) : b;
}

// Ulps between two finite floats, or 0 when both are the same infinity.
std::int64_t ulps(float a, float b) {
    if (a == b) return 0;
    return std::llabs(ordered(a) - ordered(b));
}

TEST(ExpLog, ExpIsWithinAnUlpOverEveryEleventhFloatItCanTake) {
    std::int64_t worst = 0;
    for (std::uint32_t b = 0; b < 0xfffffff0u; b += 11) {
        const float x = from_bits(b);
        if (!(std::fabs(x) < 104.0f)) continue;
        const float want = std::exp(x);
        if (!std::isfinite(want)) continue;
        worst = std::max(worst, ulps(portable_expf(x), want));
    }
    EXPECT_LE(worst, 1);
}

TEST(ExpLog, LogIsWithinAnUlpOverEveryFifthPositiveFloat) {
    std::int64_t worst = 0;
    for (std::uint32_t b = 1; b < 0x7f800000u; b += 5) {
        const float x = from_bits(b);
        worst = std::max(worst, ulps(portable_logf(x), std::log(x)));
    }
    EXPECT_LE(worst, 1);
}

TEST(ExpLog, PowIsWithinAnUlpForTheExponentsMaterialsRaiseTo) {
    std::int64_t worst = 0;
    for (std::uint32_t b = 0x3a000000u; b <= 0x3f800000u; b += 97) {  // bases in [2^-11, 1]
        const float x = from_bits(b);
        for (const float y : {0.5f, 1.0f / 0.07f, 2.0f, 5.0f, 10.0f, 100.0f, 1.0e4f, -0.5f}) {
            const float want = std::pow(x, y);
            if (!std::isfinite(want) || want < std::numeric_limits<float>::min()) continue;
            worst = std::max(worst, ulps(portable_powf(x, y), want));
        }
    }
    EXPECT_LE(worst, 1);
}

TEST(ExpLog, SpecialValuesAreTheCLibrarys) {
    const float inf = std::numeric_limits<float>::infinity();
    EXPECT_EQ(portable_expf(0.0f), 1.0f);
    EXPECT_EQ(portable_expf(-inf), 0.0f);
    EXPECT_EQ(portable_expf(inf), inf);
    EXPECT_EQ(portable_expf(200.0f), inf);
    EXPECT_EQ(portable_expf(-200.0f), 0.0f);
    EXPECT_TRUE(std::isnan(portable_expf(NAN)));
    EXPECT_EQ(portable_logf(1.0f), 0.0f);
    EXPECT_EQ(portable_logf(0.0f), -inf);
    EXPECT_EQ(portable_logf(inf), inf);
    EXPECT_TRUE(std::isnan(portable_logf(-1.0f)));
    EXPECT_EQ(portable_powf(0.0f, 0.0f), 1.0f);
    EXPECT_EQ(portable_powf(0.0f, 3.0f), 0.0f);
    EXPECT_EQ(portable_powf(0.0f, -1.0f), inf);
    EXPECT_EQ(portable_powf(4.0f, 0.5f), 2.0f);
}

}  // namespace
}  // namespace corvane
