/*
 * Holds the vector sampling routines to the scalar generator and to values worked out by hand.
 * Inputs are broadcast to the lanes and lane 0 is read back, so one lane stands for the vector.
 * Row seeds start a scalar Rng, whose state is copied into the lanes; both then have to walk the
 * same sequence of states.
 */
#include <gtest/gtest.h>

#include <hwy/highway.h>

#include <cmath>

#include "integrator/sampling-inl.hpp"
#include "integrator/sampling.hpp"

namespace corvane {
namespace {

// The lane routines on the static target, the scalar reference (lane 0).
namespace lanes = HWY_NAMESPACE;
namespace hn = hwy::HWY_NAMESPACE;

Vec3 lane0(const lanes::V3& v) { return v3(hn::GetLane(v.x), hn::GetLane(v.y), hn::GetLane(v.z)); }

// Copies the state, so drawing from the lanes leaves `rng` where it was and a test can replay the
// same draws on it.
lanes::VU state_of(const Rng& rng) { return hn::Set(lanes::Du(), rng.state); }

Vec3 cosine_direction(Vec3 n, float r1, float r2) {
    const lanes::Df df;
    alignas(64) float angles[3][lanes::kMaxLanes];
    return lane0(lanes::CosineDirection(lanes::Set3(n), hn::Set(df, r1), hn::Set(df, r2), angles[0], angles[1],
                                        angles[2]));
}

TEST(RowSeed, MatchesTheWorkedExamples) {
    EXPECT_EQ(row_seed(0, 0), 3232319850u);
    EXPECT_EQ(row_seed(0, 1), 1607636983u);
    EXPECT_EQ(row_seed(1, 0), 1125925706u);
    EXPECT_EQ(row_seed(0, 1ull << 32), row_seed(0, 0)) << "only the low 32 bits of y count";
}

// Inverse of the seed hash, to find the one input that hashes to 0.
std::uint32_t undo_xorshift_right(std::uint32_t y, int s) {
    std::uint32_t x = y;
    // The top s bits of y are already those of x, and each round settles s more. For s = 15 that
    // is 15, 30, then all 32 bits, within the 3 rounds run.
    for (int i = 0; i < 32 / s + 1; ++i) x = y ^ (x >> s);
    return x;
}
std::uint32_t inverse_odd(std::uint32_t a) {
    std::uint32_t x = a;  // Newton's iteration for the inverse modulo 2^32
    // Needs an odd a: then a * a is 1 modulo 8, so the start has 3 correct bits, and each round
    // doubles them: 6, 12, 24, 48.
    for (int i = 0; i < 5; ++i) x *= 2u - a * x;
    return x;
}

TEST(RowSeed, TheInputThatHashesToZeroGivesStateOne) {
    std::uint32_t h = 0;
    h = undo_xorshift_right(h, 15);
    h *= inverse_odd(0x27D4EB2Du);
    h = undo_xorshift_right(h, 4);
    h *= inverse_odd(9u);
    const std::uint32_t high = h & 0xFFFF0000u;  // (h ^ 61) ^ (h >> 16) keeps the high half
    // Coming from 0, the steps above all leave 0, so this gives 61, which the hash's first step,
    // (h ^ 61) ^ (h >> 16), turns back into 0.
    h = high | ((h ^ 61u ^ (high >> 16)) & 0xFFFFu);
    const std::uint64_t y = h * inverse_odd(0x85EBCA6Bu);  // with pass 0
    EXPECT_EQ(row_seed(0, y), 1u);
}

TEST(Rng, FirstDrawsFromTheFirstSeed) {
    Rng rng{row_seed(0, 0)};
    lanes::VU lane = state_of(rng);
    const lanes::M all = hn::FirstN(lanes::Df(), 1);
    // Each draw is about the new state divided by 2^32: 3641428136 / 4294967296 is 0.847836.
    const float expected[] = {0.84783602f, 0.63985515f, 0.35512978f};
    const std::uint32_t states[] = {3641428136u, 2748156999u, 1525270981u};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(rng.next_f32(), expected[i]);
        EXPECT_EQ(rng.state, states[i]);
        EXPECT_EQ(hn::GetLane(lanes::NextF32(lane, all)), expected[i]) << "the lanes' generator";
        EXPECT_EQ(hn::GetLane(lane), states[i]);
    }
    (void)lanes::NextF32(lane, hn::FirstN(lanes::Df(), 0));
    EXPECT_EQ(hn::GetLane(lane), states[2]) << "a lane outside the mask keeps its state";
    EXPECT_EQ(static_cast<float>(0xFFFFFFu) * 5.9604645e-8f, 0.99999994f) << "the largest draw stays below 1";
}

TEST(Sampling, UnitBallPointsAreInsideAndCostThreeDrawsPerAttempt) {
    const lanes::M all = hn::FirstN(lanes::Df(), 1);
    Rng rng{row_seed(7, 3)};
    for (int i = 0; i < 2000; ++i) {
        lanes::VU state = state_of(rng);
        const Vec3 p = lane0(lanes::UnitBallPoint(state, all));
        EXPECT_LT(p.x * p.x + p.y * p.y + p.z * p.z, 1.0f);
        int draws = 0;
        // Steps the scalar generator until it meets the lane's state, which counts the draws and
        // also moves `rng` on to a fresh point for the next round.
        while (rng.state != hn::GetLane(state)) {
            rng.next_u32();
            ++draws;
        }
        EXPECT_EQ(draws % 3, 0);
    }
}

TEST(Sampling, CosineDirectionBasesAndPole) {
    struct Case {
        Vec3 n;
        Vec3 u;
        Vec3 v;
    } cases[] = {
        {v3(1, 0, 0), v3(0, 0, -1), v3(0, 1, 0)},  // |n.x| > 0.9: reference axis y
        {v3(0, 1, 0), v3(0, 0, 1), v3(1, 0, 0)},   // otherwise x
    };
    for (const auto& c : cases) {
        // r1 tilts away from the normal, 0 giving n itself and 1 the tangent plane; r2 is the turn
        // around n, so 0 gives u and a quarter turn gives v, up to rounding.
        EXPECT_EQ(cosine_direction(c.n, 0.0f, 0.3f), c.n);
        EXPECT_EQ(cosine_direction(c.n, 1.0f, 0.0f), c.u);
        const Vec3 quarter = cosine_direction(c.n, 1.0f, 0.25f);
        EXPECT_NEAR(quarter.x, c.v.x, 1e-6f);
        EXPECT_NEAR(quarter.y, c.v.y, 1e-6f);
        EXPECT_NEAR(quarter.z, c.v.z, 1e-6f);
    }
    Rng rng{row_seed(1, 1)};
    const Vec3 n = normalize(v3(0.3f, 0.9f, -0.2f));
    for (int i = 0; i < 1000; ++i) {
        const float r1 = rng.next_f32();
        const float r2 = rng.next_f32();
        const Vec3 d = cosine_direction(n, r1, r2);
        EXPECT_GE(dot(d, n), 0.0f);
        EXPECT_NEAR(length(d), 1.0f, 1e-6f);
    }
}

TEST(Sampling, SchlickReflectance) {
    const lanes::Df df;
    for (const float eta : {1.0f / 1.5f, 1.5f}) {
        // Head on, both ratios give ((1 - 1.5) / (1 + 1.5))^2 = 0.04, since inverting eta only
        // flips the sign inside the square.
        EXPECT_NEAR(hn::GetLane(lanes::Reflectance(hn::Set(df, 1.0f), hn::Set(df, eta))), 0.04f, 1e-6f) << eta;
        EXPECT_EQ(hn::GetLane(lanes::Reflectance(hn::Zero(df), hn::Set(df, eta))), 1.0f) << eta;
    }
}

}  // namespace
}  // namespace corvane
