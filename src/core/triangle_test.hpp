// The watertight ray-triangle test and the ray-box test a BVH prunes with.
//
// One definition, inlined both into the readable closest-hit scan and into
// the integrator's traversal on every SIMD target, so that both find the
// same hit to the bit. Exact IEEE operations only, in the order written.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>

#include "corvane/math.hpp"
#include "corvane/shapes.hpp"

// Forced inline: these run inside each SIMD target's integrator and must be
// compiled with its instruction set. A call from AVX code into a shared
// copy compiled for the baseline mixes the two encodings, which some
// processors make pay on every switch.
#define CORVANE_LANE_INLINE inline __attribute__((always_inline))

namespace corvane {

// Direction components smaller than this are taken as this (keeping their
// sign) when the box test divides by them: inverses stay finite, so no
// 0 * inf ever makes a NaN that could drop a box.
inline constexpr float kTinyDirection = 0x1p-60f;

// What the two tests need of one ray, computed once per ray.
struct RayFrame {
    Vec3 origin;
    int kx = 0, ky = 1, kz = 2;  // kz: the direction's largest component; kx, ky keep the winding
    float sx = 0.0f, sy = 0.0f, sz = 0.0f;  // the shear that turns the direction into +kz
    Vec3 inverse;  // 1 / direction, components at least kTinyDirection in size
};

// A component by axis number 0, 1 or 2, chosen among the bit patterns
// (integer selects become conditional moves) rather than by a branch: the
// axes change from ray to ray, which no predictor follows.
CORVANE_LANE_INLINE float component(Vec3 v, int axis) {
    std::uint32_t x, y, z;
    std::memcpy(&x, &v.x, sizeof x);
    std::memcpy(&y, &v.y, sizeof y);
    std::memcpy(&z, &v.z, sizeof z);
    const std::uint32_t bits = axis == 0 ? x : axis == 1 ? y : z;
    float c;
    std::memcpy(&c, &bits, sizeof c);
    return c;
}

CORVANE_LANE_INLINE float inverse_component(float d) {
    return 1.0f / (std::fabs(d) < kTinyDirection ? std::copysign(kTinyDirection, d) : d);
}

// With the inverse direction already known (the lanes compute it together).
CORVANE_LANE_INLINE RayFrame ray_frame(const Ray& ray, Vec3 inverse) {
    RayFrame f;
    f.origin = ray.origin;
    const Vec3 d = ray.dir;
    const float ax = std::fabs(d.x), ay = std::fabs(d.y), az = std::fabs(d.z);
    f.kz = ay > ax ? (az > ay ? 2 : 1) : (az > ax ? 2 : 0);
    f.kx = f.kz == 2 ? 0 : f.kz + 1;
    f.ky = f.kx == 2 ? 0 : f.kx + 1;
    const float dz = component(d, f.kz);
    if (dz < 0.0f) std::swap(f.kx, f.ky);
    f.sz = 1.0f / dz;
    f.sx = component(d, f.kx) * f.sz;  // a multiplication rather than a second division
    f.sy = component(d, f.ky) * f.sz;
    f.inverse = inverse;
    return f;
}

CORVANE_LANE_INLINE RayFrame ray_frame(const Ray& ray) {
    const Vec3 d = ray.dir;
    return ray_frame(ray, v3(inverse_component(d.x), inverse_component(d.y), inverse_component(d.z)));
}

// An axis-aligned box.
struct Box {
    Vec3 lo{INFINITY, INFINITY, INFINITY};
    Vec3 hi{-INFINITY, -INFINITY, -INFINITY};

    void grow(Vec3 p) {
        lo = v3(std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z));
        hi = v3(std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z));
    }
};

// The stretch of the ray inside a box, widened by a few parts in 10^5.
// Widening is monotonic, so a box's stretch holds the stretch of every box
// inside it: the triangle test accepts only t inside its own box's stretch,
// hence inside every enclosing node's, and pruning by nodes never drops a
// hit the plain scan would find.
struct Stretch {
    float near;
    float far;
};

CORVANE_LANE_INLINE float widen_down(float t) { return t - std::fabs(t) * 0x1p-16f; }
CORVANE_LANE_INLINE float widen_up(float t) { return t + std::fabs(t) * 0x1p-16f; }

CORVANE_LANE_INLINE Stretch stretch_in(const RayFrame& r, Vec3 lo, Vec3 hi) {
    const float x0 = (lo.x - r.origin.x) * r.inverse.x, x1 = (hi.x - r.origin.x) * r.inverse.x;
    const float y0 = (lo.y - r.origin.y) * r.inverse.y, y1 = (hi.y - r.origin.y) * r.inverse.y;
    const float z0 = (lo.z - r.origin.z) * r.inverse.z, z1 = (hi.z - r.origin.z) * r.inverse.z;
    const float near = std::max(std::max(std::min(x0, x1), std::min(y0, y1)), std::min(z0, z1));
    const float far = std::min(std::min(std::max(x0, x1), std::max(y0, y1)), std::max(z0, z1));
    return {widen_down(near), widen_up(far)};
}

// Whether t lies in the stretch of the triangle's own box: the check that
// lets every enclosing node's box prune safely.
CORVANE_LANE_INLINE bool within_own_box(const RayFrame& r, Vec3 a, Vec3 b, Vec3 c, float t) {
    Box box;
    box.grow(a);
    box.grow(b);
    box.grow(c);
    const Stretch s = stretch_in(r, box.lo, box.hi);
    return s.near <= t && t <= s.far;
}

// a*b - c*d with the sign exactly right: redone in double (where the
// products are exact) when the float result is zero.
CORVANE_LANE_INLINE float edge_function(float a, float b, float c, float d) {
    const float e = a * b - c * d;
    if (e != 0.0f) return e;
    return static_cast<float>(static_cast<double>(a) * static_cast<double>(b) -
                              static_cast<double>(c) * static_cast<double>(d));
}

// The watertight test of Woop, Benthin and Wald (2013): the corners are
// sheared into the ray's frame and the ray's side of each edge is decided
// by an edge function that two triangles sharing the edge compute alike,
// so a ray through a shared edge or corner meets at least one of them.
// Both sides count. No range check on t beyond the triangle's own box.
CORVANE_LANE_INLINE std::optional<TriangleHit> hit_triangle(const RayFrame& r, Vec3 a, Vec3 b, Vec3 c) {
    const Vec3 pa = a - r.origin, pb = b - r.origin, pc = c - r.origin;
    const float az = component(pa, r.kz), bz = component(pb, r.kz), cz = component(pc, r.kz);
    const float ax = component(pa, r.kx) - r.sx * az, ay = component(pa, r.ky) - r.sy * az;
    const float bx = component(pb, r.kx) - r.sx * bz, by = component(pb, r.ky) - r.sy * bz;
    const float cx = component(pc, r.kx) - r.sx * cz, cy = component(pc, r.ky) - r.sy * cz;
    const float u = edge_function(cx, by, cy, bx);
    const float v = edge_function(ax, cy, ay, cx);
    const float w = edge_function(bx, ay, by, ax);
    // One branch, not six: the signs are as unpredictable as the rays.
    const bool below = (u < 0.0f) | (v < 0.0f) | (w < 0.0f);
    const bool above = (u > 0.0f) | (v > 0.0f) | (w > 0.0f);
    if (below & above) return std::nullopt;
    const float det = (u + v) + w;
    if (det == 0.0f) return std::nullopt;  // seen edge-on
    const float big_t = ((u * (r.sz * az)) + (v * (r.sz * bz))) + (w * (r.sz * cz));
    const float t = big_t / det;
    if (!within_own_box(r, a, b, c, t)) return std::nullopt;  // only ill-conditioned (grazing) hits
    return TriangleHit{t, u / det, v / det, w / det};
}

}  // namespace corvane
