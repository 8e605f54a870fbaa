/*
 * Pins the row seeds and the random draws to exact values, so a change to either that would alter
 * rendered images shows up here. The helpers run the seed hash backwards to reach its one special
 * case.
 */
#include <gtest/gtest.h>

#include "sampling.hpp"

namespace corvane {
namespace {

TEST(RowSeed, MatchesTheWorkedExamples) {
    EXPECT_EQ(row_seed(0, 0), 3232319850u);
    EXPECT_EQ(row_seed(0, 1), 1607636983u);
    EXPECT_EQ(row_seed(1, 0), 1125925706u);
    EXPECT_EQ(row_seed(0, 1ull << 32), row_seed(0, 0)) << "only the low 32 bits of y count";
}

// Inverse of the seed hash, to find the one input that hashes to 0.
std::uint32_t undo_xorshift_right(std::uint32_t y, int s) {
    std::uint32_t x = y;
    // The top s bits are right from the start and each round settles s more: three rounds for s =
    // 15, nine for s = 4.
    for (int i = 0; i < 32 / s + 1; ++i) x = y ^ (x >> s);
    return x;
}
std::uint32_t inverse_odd(std::uint32_t a) {
    // Needs an odd a. The first guess is right in its low 3 bits, and each step doubles that: 6,
    // 12, 24, then all 32.
    std::uint32_t x = a;  // Newton's iteration for the inverse modulo 2^32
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
    // h is still 0 here and becomes 61, which the hash's first step turns back into 0.
    h = high | ((h ^ 61u ^ (high >> 16)) & 0xFFFFu);
    const std::uint64_t y = h * inverse_odd(0x85EBCA6Bu);  // with pass 0
    EXPECT_EQ(row_seed(0, y), 1u);
}

TEST(Rng, FirstDrawsFromTheFirstSeed) {
    Rng rng{row_seed(0, 0)};
    const float expected[] = {0.84783602f, 0.63985515f, 0.35512978f};
    const std::uint32_t states[] = {3641428136u, 2748156999u, 1525270981u};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(rng.next_f32(), expected[i]);
        EXPECT_EQ(rng.state, states[i]);
    }
    EXPECT_EQ(static_cast<float>(0xFFFFFFu) * 5.9604645e-8f, 0.99999994f) << "the largest draw stays below 1";
}

}  // namespace
}  // namespace corvane
