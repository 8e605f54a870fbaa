// Per-row random numbers. The sampling routines that consume them run on
// lanes (sampling-inl.hpp).
//
// A generator is seeded from (pass, row, the render's seed) alone and runs
// on from pixel to pixel, which is what makes frames independent of threads
// and row order.
#pragma once

#include <cstdint>

namespace corvane {

// The render's seed, scrambled so that nearby seeds share no row's
// generator with each other by a simple shift of pass or row; seed 0 gives 0,
// so the default image is the one it always was (MurmurHash3's finaliser).
constexpr std::uint32_t scrambled_seed(std::uint32_t seed) {
    seed ^= seed >> 16;
    seed *= 0x85EBCA6Bu;
    seed ^= seed >> 13;
    seed *= 0xC2B2AE35u;
    return seed ^ (seed >> 16);
}

// Initial state for a row of a pass under a seed: a multiplicative mix of
// the three, then Thomas Wang's 32-bit hash. Never zero, the one state
// xorshift cannot leave.
constexpr std::uint32_t row_seed(std::uint32_t pass, std::uint64_t y, std::uint32_t seed = 0) {
    std::uint32_t h = (pass * 0x9E3779B9u) ^ (static_cast<std::uint32_t>(y) * 0x85EBCA6Bu) ^ scrambled_seed(seed);
    h = (h ^ 61u) ^ (h >> 16);
    h = h * 9u;
    h = h ^ (h >> 4);
    h = h * 0x27D4EB2Du;
    h = h ^ (h >> 15);
    return h == 0 ? 1u : h;
}

// Marsaglia's xorshift32 (13, 17, 5).
struct Rng {
    std::uint32_t state = 1;

    // Advances first; results never repeat the seed.
    std::uint32_t next_u32() {
        std::uint32_t x = state;
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        state = x;
        return x;
    }

    // Multiples of 2^-24 in [0, 1 - 2^-24].
    float next_f32() { return static_cast<float>(next_u32() >> 8) * 5.9604645e-8f; }
};

}  // namespace corvane
