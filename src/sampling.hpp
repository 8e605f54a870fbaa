// Per-row random numbers and the sampling routines that consume them.
//
// A generator is seeded from (pass, row) alone and runs on from pixel to
// pixel, which is what makes frames independent of threads and row order.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "corvane/math.hpp"

namespace corvane {

// Initial state for a row of a pass: a multiplicative mix of both, then
// Thomas Wang's 32-bit hash. Never zero, the one state xorshift cannot leave.
constexpr std::uint32_t row_seed(std::uint32_t pass, std::uint64_t y) {
    std::uint32_t h = (pass * 0x9E3779B9u) ^ (static_cast<std::uint32_t>(y) * 0x85EBCA6Bu);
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

// A point strictly inside the unit ball, by rejection; three draws per attempt.
inline Vec3 random_in_unit_sphere(Rng& rng) {
    for (;;) {
        const float x = rng.next_f32() * 2.0f - 1.0f;
        const float y = rng.next_f32() * 2.0f - 1.0f;
        const float z = rng.next_f32() * 2.0f - 1.0f;
        if (x * x + y * y + z * z < 1.0f) return {x, y, z};
    }
}

// Unit direction about unit n for the fractions r1, r2 in [0, 1): with r1 = 0
// it is n itself; with r1 near 1 it turns from the tangent u (r2 = 0) toward
// v (r2 = 0.25), where u = normalize(cross(a, n)), v = cross(n, u) and a is
// the y axis when |n.x| > 0.9, else the x axis.
Vec3 cosine_direction(Vec3 n, float r1, float r2);

// Unit direction about unit n with density cos(theta) / pi; two draws.
inline Vec3 cosine_direction(Vec3 n, Rng& rng) {
    const float r1 = rng.next_f32();
    const float r2 = rng.next_f32();
    return cosine_direction(n, r1, r2);
}

// Schlick's approximation of the Fresnel reflectance.
inline float reflectance(float cosine, float eta) {
    float r0 = (1.0f - eta) / (1.0f + eta);
    r0 = r0 * r0;
    const float m = 1.0f - cosine;
    const float m5 = ((m * m) * (m * m)) * m;
    return m5 * (1.0f - r0) + r0;
}

}  // namespace corvane
