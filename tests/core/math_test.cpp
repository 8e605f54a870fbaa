/*
 * Pins the numeric behaviour of the vector functions, including their results for NaN, zero
 * vectors and bad indices. Several checks compare floats exactly, so even a reordering of the
 * arithmetic that is equal on paper can fail them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

#include "corvane/math.hpp"

namespace corvane {
namespace {

TEST(Math, RefractPassesStraightThroughAlongTheNormal) {
    // The ratios stand for entering a denser medium, leaving it and no change; at normal incidence
    // none may bend the ray.
    for (const float eta : {1.0f / 1.5f, 1.5f, 1.0f}) {
        const auto t = refract(v3(0, -1, 0), v3(0, 1, 0), eta);
        ASSERT_TRUE(t.has_value()) << eta;
        EXPECT_LT(std::fabs(t->x), 1e-6f);
        EXPECT_LT(std::fabs(t->y + 1.0f), 1e-6f);
    }
}

TEST(Math, RefractReportsTotalInternalReflectionAndKeepsNaN) {
    // The squared sine of the incidence angle is 1 / 1.01 = 0.990, and k = 1 - 2.25 * 0.990 =
    // -1.23, so there is no refracted ray.
    EXPECT_FALSE(refract(normalize(v3(1.0f, -0.1f, 0.0f)), v3(0, 1, 0), 1.5f).has_value());
    const auto nan = refract(v3(NAN, 0, 0), v3(0, 1, 0), 1.5f);
    ASSERT_TRUE(nan.has_value()) << "a NaN k is not below 0";
    EXPECT_TRUE(std::isnan(nan->x));
}

TEST(Math, ReflectIgnoresWhichWayTheNormalPoints) {
    EXPECT_EQ(reflect(v3(0, -1, 0), v3(0, 1, 0)), v3(0, 1, 0));
    // The normal enters the formula twice, so its sign cancels.
    EXPECT_EQ(reflect(v3(0, -1, 0), v3(0, -1, 0)), v3(0, 1, 0));
}

TEST(Math, NormalizeScalesByOneReciprocal) {
    volatile float minus_tenth = -0.1f;  // keep the library's sqrt in play
    const Vec3 n = normalize(v3(1.0f, minus_tenth, 0.0f));
    // The expected value multiplies by a rounded reciprocal; dividing each component by the length
    // could differ in the last bit.
    const float r = 1.0f / std::sqrt(1.0f + 0.010000001f);
    EXPECT_EQ(n, v3(1.0f * r, -0.1f * r, 0.0f));
    // The reciprocal of length 0 is infinity, and 0 * infinity is NaN: callers get no zero vector
    // back.
    const Vec3 zero = normalize(v3(0, 0, 0));
    EXPECT_TRUE(std::isnan(zero.x) && std::isnan(zero.y) && std::isnan(zero.z));
}

TEST(Math, DotAndCrossFollowTheirGrouping) {
    // (1e8 + -1e8) + 1 = 1, whereas 1e8 + (-1e8 + 1) would round to 0.
    EXPECT_EQ(dot(v3(1e8f, -1e8f, 1.0f), v3(1, 1, 1)), 1.0f);
    EXPECT_EQ(cross(v3(1, 0, 0), v3(0, 1, 0)), v3(0, 0, 1));
}

TEST(Math, GetRefusesAnAxisAboveTwo) {
    const Vec3 a = v3(1, 2, 3);
    EXPECT_EQ(a.get(0), 1.0f);
    EXPECT_EQ(a.get(2), 3.0f);
    try {
        (void)a.get(3);
        FAIL() << "get(3) returned";
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "index out of bounds: the len is 3 but the index is 3");
    }
}

}  // namespace
}  // namespace corvane
