// The parts of a path that the row integrator and the packet integrator share
// verbatim: the constants, the path state and the material steps that the
// packet integrator runs lane by lane.
//
// The order of random draws is part of the image: every pixel continues the
// row's generator, so one draw more or less shifts every pixel to its right.
// Draws go into named locals, one per statement.
#pragma once

#include <algorithm>
#include <cmath>

#include "integrator.hpp"
#include "corvane/math.hpp"
#include "sampling.hpp"
#include "corvane/scene.hpp"

namespace corvane {

inline constexpr int kMaxSegments = 10;
inline constexpr int kRouletteFromDepth = 3;
inline constexpr float kRayEpsilon = 1e-4f;  // t_min of every query and offset of every new origin
inline constexpr float kShadowGap = 0.001f;  // shadow rays stop this short of the light point
inline constexpr float kPi = 3.1415927f;

struct Path {
    Ray ray;
    Vec3 throughput{1.0f, 1.0f, 1.0f};
    Vec3 radiance{};
    bool count_emission = true;
};

// Each step returns whether the path goes on.

inline bool metal_step(const Metal& m, Path& path, Vec3 point, Vec3 normal, Rng& rng) {
    const Vec3 fuzz = random_in_unit_sphere(rng);
    const Vec3 r = normalize(reflect(path.ray.dir, normal) + fuzz * m.fuzz);
    if (dot(r, normal) <= 0.0f) return false;  // absorbed
    path.throughput = path.throughput * m.albedo;
    path.ray = {point + normal * kRayEpsilon, r};
    path.count_emission = true;
    return true;
}

inline bool glass_step(const Glass& m, Path& path, Vec3 point, Vec3 normal, bool front_face, Rng& rng) {
    const Vec3 d = path.ray.dir;
    const Vec3 n = normal;
    const float eta = front_face ? 1.0f / m.ior : m.ior;
    const float cos_theta = std::fmin(-dot(d, n), 1.0f);
    Vec3 dir = reflect(d, n);
    if (const auto refracted = refract(d, n, eta)) {
        const float r = rng.next_f32();
        if (r >= reflectance(cos_theta, eta)) dir = *refracted;
    }
    const Vec3 offset = n * kRayEpsilon;
    path.ray = {dot(dir, n) > 0.0f ? point + offset : point - offset, dir};
    path.count_emission = true;
    return true;
}

inline bool emissive_step(const Emissive& m, Path& path) {
    if (path.count_emission) path.radiance += path.throughput * m.emission;
    return false;
}

// Survival with probability q = the largest throughput component, clamped.
inline bool roulette(Path& path, Rng& rng) {
    const float q = std::clamp(max_component(path.throughput), 0.05f, 0.95f);
    const float r = rng.next_f32();
    if (r >= q) return false;
    path.throughput = path.throughput * (1.0f / q);
    return true;
}

}  // namespace corvane
