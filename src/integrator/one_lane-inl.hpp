// The parts of a path done one lane at a time: the queries on the BVH
// (each lane's ray takes its own way down the tree) and the sampling of a
// light chosen among many.
//
// Included once per SIMD target from a file that includes foreach_target.h,
// or once for the static target (tests do, hence inline).
#if defined(CORVANE_ONE_LANE_INL_HPP_) == defined(HWY_TARGET_TOGGLE)
#ifdef CORVANE_ONE_LANE_INL_HPP_
#undef CORVANE_ONE_LANE_INL_HPP_
#else
#define CORVANE_ONE_LANE_INL_HPP_
#endif

#include <hwy/highway.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <optional>

#include "accel/bvh_walk-inl.hpp"
#include "accel/flat_scene.hpp"
#include "core/texture_coordinates.hpp"
#include "integrator/integrator.hpp"
#include "libm/libm_functions.hpp"
#include "core/alpha_coverage.hpp"
#include "core/triangle_test.hpp"
#include "integrator/materials/sampled.hpp"

HWY_BEFORE_NAMESPACE();
namespace corvane {
namespace HWY_NAMESPACE {

// The closest triangle hit that beats the lane scan's (t, object): its
// object, geometric normal (the triangle's own side), shading normal, and
// on a textured diffuse object its albedo there.
struct TriangleLaneHit {
    float t;
    std::int32_t object;
    Vec3 normal;
    Vec3 shading;
    bool textured;  // a textured diffuse or a sampled material: `albedo` and below are its values there
    Vec3 albedo;
    std::array<float, kSampledParameters> parameters{};
    Vec3 emission;
    std::uint32_t primitive = 0;
};

// The scene's coverage test as the walks ask it.
struct CoverageOf {
    const FlatScene& scene;
    bool operator()(std::uint32_t triangle, const TriangleHit& on) const { return scene.covers(triangle, on); }
};

// Whether a triangle that covers lies strictly inside (t_min, t_max): the
// plain walk when nothing in the scene is cut out.
HWY_INLINE bool AnyTriangle(const FlatScene& scene, const RayFrame& ray, float t_min, float t_max) {
    return scene.cut_outs ? AnyInTree(scene.bvh, ray, t_min, t_max, CoverageOf{scene})
                          : AnyInTree(scene.bvh, ray, t_min, t_max);
}

HWY_INLINE std::optional<TriangleLaneHit> closest_triangle(const FlatScene& scene, const RayFrame& ray, float t,
                                                                     std::int32_t object) {
    // A tie at t goes to the earlier primitive; with no lane hit, t is the
    // query's own exclusive bound.
    const std::uint32_t order_max = object >= 0 ? scene.first_order[static_cast<std::size_t>(object)] : 0;
    const auto hit = scene.cut_outs ? ClosestInTree(scene.bvh, ray, kRayEpsilon, t, order_max, CoverageOf{scene})
                                    : ClosestInTree(scene.bvh, ray, kRayEpsilon, t, order_max);
    if (!hit) return std::nullopt;
    const BvhTriangle tri = scene.bvh.triangles()[hit->triangle];
    const Vec3 normal = Triangle{tri.a, tri.b, tri.c}.normal();
    Vec3 shading = normal;
    const FlatObject& o = scene.objects[tri.object];
    const std::size_t within = tri.order - scene.first_order[tri.object];
    if (const Mesh* mesh = o.mesh) {
        const auto& [a, b, c] = mesh->triangles[within];
        shading = normalize((mesh->normals[a] * hit->hit.wa + mesh->normals[b] * hit->hit.wb) +
                            mesh->normals[c] * hit->hit.wc);
    }
    TriangleLaneHit lane;
    lane.t = hit->hit.t;
    lane.object = static_cast<std::int32_t>(tri.object);
    lane.normal = normal;
    lane.shading = shading;
    lane.textured = false;
    lane.primitive = tri.order;
    if (o.texture != nullptr) {
        // Diffuse::albedo_at at Hit::u, Hit::v.
        const auto uv = texture_coordinates(*o.textured_shape, within, hit->hit);
        lane.textured = true;
        lane.albedo = o.texture->sample(uv[0], uv[1]) * o.albedo;
    }
    if (o.sampled != nullptr) {
        const SampledValues at = sampled_values(*o.sampled, *o.textured_shape, within, hit->hit, shading);
        lane.textured = true;
        lane.albedo = at.colour;
        lane.parameters = at.parameters;
        lane.emission = at.emission;
        lane.shading = at.shading_normal;
    }
    return lane;
}

// Scene::occluded for one ray.
HWY_INLINE bool occluded(const FlatScene& scene, const Ray& ray, float t_min, float t_max) {
    for (const FlatObject& o : scene.analytic) {
        const bool hit = o.shape == FlatObject::kSphere
                             ? Sphere{v3(o.cx, o.cy, o.cz), o.radius}.intersect(ray, t_min, t_max).has_value()
                             : Quad{static_cast<std::uint64_t>(o.axis), o.a_min, o.a_max, o.b_min, o.b_max, o.offset}
                                   .intersect(ray, t_min, t_max)
                                   .has_value();
        if (hit) return true;
    }
    return AnyTriangle(scene, ray_frame(ray), t_min, t_max);
}

// A point on light `l` from two draws, and the cosine at the light of the
// direction `toward` it (unit, from the lit point): positive where it shines.
struct LightPoint {
    Vec3 point;
    Vec3 normal;  // the side it shines to, or the quad's axis (it shines against it)
};

HWY_INLINE LightPoint point_on(const FlatLight& l, float r1, float r2) {
    switch (l.kind) {
    case FlatLight::kQuad: return {l.quad.point_at(r1, r2), -l.normal};
    case FlatLight::kTriangle: {
        const bool fold = r1 + r2 > 1.0f;  // the far half of the square, folded onto the triangle
        const float u = fold ? 1.0f - r1 : r1;
        const float v = fold ? 1.0f - r2 : r2;
        return {(l.a + l.ab * u) + l.ac * v, l.normal};
    }
    case FlatLight::kSphere: {
        const float z = 1.0f - 2.0f * r1;
        const float rho = std::sqrt(std::max(0.0f, 1.0f - z * z));
        const auto [s, c] = libm_sincosf(r2 * 6.2831855f);
        const Vec3 n = v3(rho * c, rho * s, z);
        return {n * l.radius + l.center, n};
    }
    case FlatLight::kEnvironment: break;  // sampled by direction, in direct_light
    case FlatLight::kPoint:
    case FlatLight::kSpot:
    case FlatLight::kSun: break;  // no surface: lamp_arrival
    }
    return {};
}

// The emission of light `l` at point `at`: its own, or its material's
// texture there.
HWY_INLINE Vec3 emission_at(const FlatLight& l, Vec3 at) {
    if (l.sampled == nullptr && l.cut_out == nullptr) return l.emission;
    // `at` is a + ab u + ac v: corner weights 1 - u - v, u, v.
    const Vec3 w = at - l.a;
    const float d00 = dot(l.ab, l.ab);
    const float d01 = dot(l.ab, l.ac);
    const float d11 = dot(l.ac, l.ac);
    const float d20 = dot(w, l.ab);
    const float d21 = dot(w, l.ac);
    const float denominator = d00 * d11 - d01 * d01;
    const float u = (d11 * d20 - d01 * d21) / denominator;
    const float v = (d00 * d21 - d01 * d20) / denominator;
    const TriangleHit on{0.0f, (1.0f - u) - v, u, v};
    // Where the surface is cut away there is nothing to shine.
    if (l.cut_out != nullptr && !covers(*l.cut_out, *l.shape, l.object, l.triangle, on)) return {};
    if (l.sampled == nullptr) return l.emission;
    return sampled_values(*l.sampled, *l.shape, l.triangle, on, l.normal).emission;
}

// Whether the shadow ray from `o` reaches `point` on a light, stopping
// kShadowGap short of it. Logs the query.
HWY_INLINE bool reaches(const FlatScene& scene, Vec3 o, Vec3 point, QueryLog* log) {
    const Vec3 to_light = point - o;
    const float len = std::sqrt(dot(to_light, to_light));
    const Ray shadow{o, to_light * (1.0f / len)};
    const float t_max = len - kShadowGap;
    const bool blocked = occluded(scene, shadow, kRayEpsilon, t_max);
    if (log != nullptr) log->shadows.push_back({shadow, t_max, blocked});
    return !blocked;
}

// Whether the shadow ray from `o` along unit `dir` runs to infinity
// unblocked, as toward a map or the sun. Logs the query.
HWY_INLINE bool escapes(const FlatScene& scene, Vec3 o, Vec3 dir, QueryLog* log) {
    const Ray shadow{o, dir};
    const bool blocked = occluded(scene, shadow, kRayEpsilon, kNoLimit);
    if (log != nullptr) log->shadows.push_back({shadow, kNoLimit, blocked});
    return !blocked;
}

// What a lamp sends to point p (geometric normal n) when nothing blocks it:
// the unit direction toward it and what arrives on a surface facing it
// (intensity / r^2 with a spot's falloff, the sun's irradiance). Zero when
// it lies under the surface, outside a spot's cone or is blocked. Logs the
// shadow query.
struct LampArrival {
    Vec3 wi;
    Vec3 irradiance;
};

// A direction uniform in the cone of cosine `cos_max` about unit d.
HWY_INLINE Vec3 cone_direction(Vec3 d, float cos_max, float r1, float r2) {
    const float cos_t = (1.0f - r1) + r1 * cos_max;
    const float sin_t = std::sqrt(std::max(0.0f, 1.0f - cos_t * cos_t));
    const auto [s, c] = libm_sincosf(r2 * 6.2831855f);
    const Vec3 a = std::fabs(d.x) > 0.9f ? v3(0.0f, 1.0f, 0.0f) : v3(1.0f, 0.0f, 0.0f);
    const Vec3 u = normalize(cross(a, d));
    const Vec3 v = cross(d, u);
    return normalize((u * (sin_t * c) + v * (sin_t * s)) + d * cos_t);
}

HWY_INLINE LampArrival lamp_arrival(const FlatScene& scene, const FlatLight& light, float r1, float r2, Vec3 p, Vec3 n,
                                    QueryLog* log) {
    const Vec3 o = p + n * kRayEpsilon;
    if (light.kind == FlatLight::kSun) {
        const Vec3 toward = -light.normal;
        const Vec3 wi = light.sun_cos < 1.0f ? cone_direction(toward, light.sun_cos, r1, r2) : toward;
        if (!(dot(n, wi) > 0.0f)) return {};
        if (!escapes(scene, o, wi, log)) return {};
        return {wi, light.emission};
    }
    const Vec3 w = light.center - p;
    const float dist2 = dot(w, w);
    const Vec3 wi = w * (1.0f / std::sqrt(dist2));
    if (!(dot(n, wi) > 0.0f)) return {};
    float falloff = 1.0f;
    if (light.kind == FlatLight::kSpot) {
        const float ramp = std::clamp(-dot(wi, light.normal) * light.spot_scale + light.spot_offset, 0.0f, 1.0f);
        falloff = ramp * ramp;
        if (!(falloff > 0.0f)) return {};
    }
    const float factor = falloff / dist2;
    if (!std::isfinite(factor) || !reaches(scene, o, light.center, log)) return {};
    return {wi, light.emission * factor};
}

// Radiance from a light chosen by `choose` reaching point p (geometric
// normal n, shading normal ns) through a shadow ray, without the albedo;
// zero where the light faces away or is blocked. Logs the shadow query.
HWY_INLINE Vec3 direct_light(const FlatScene& scene, float choose, float r1, float r2, Vec3 p, Vec3 n, Vec3 ns,
                         QueryLog* log) {
    const FlatLight& light = scene.lights[scene.lights.size() > 1 ? scene.light_for(choose) : 0];
    if (light.kind == FlatLight::kEnvironment) {
        // A direction from the map by its brightness; the shadow ray runs to
        // infinity. Directions under the geometric surface would pass
        // through it unseen.
        const EnvironmentSample e = scene.environment->sample(r1, r2);
        if (!(e.pdf > 0.0f)) return {};
        const float cos_s = dot(ns, e.dir);
        if (!(cos_s > 0.0f) || !(dot(n, e.dir) > 0.0f)) return {};
        if (!escapes(scene, p + n * kRayEpsilon, e.dir, log)) return {};
        return e.radiance * ((cos_s / (kPi * e.pdf)) * light.weight);
    }
    if (is_lamp(light)) {
        const LampArrival a = lamp_arrival(scene, light, r1, r2, p, n, log);
        const float cos_s = dot(ns, a.wi);
        if (!(cos_s > 0.0f)) return {};
        return a.irradiance * ((cos_s / kPi) * light.weight);
    }
    const LightPoint lp = point_on(light, r1, r2);
    const Vec3 w = lp.point - p;
    const float dist2 = dot(w, w);
    const Vec3 l = w * (1.0f / std::sqrt(dist2));
    const float cos_s = dot(ns, l);
    const float facing = -dot(l, lp.normal);
    const float cos_l = light.two_sided ? std::fabs(facing) : facing;
    if (cos_s <= 0.0f || cos_l <= 0.0f || !(cos_s == cos_s) || !(cos_l == cos_l)) return {};
    const Vec3 o = p + n * kRayEpsilon;
    if (!reaches(scene, o, lp.point, log)) return {};
    const float factor = (((cos_s * cos_l) * light.area) / (dist2 * kPi)) * light.weight;
    return emission_at(light, lp.point) * factor;
}

// The light sampling every sampled BSDF shares: a light chosen by
// `choose`, a point or direction on it from r1, r2, seen from p (geometric
// normal n). The radiance arriving is zero where the light faces away, lies
// under the surface or is blocked; pdf is the density of wi per unit solid
// angle, the choice of the light included. A lamp has no density: its
// sample is `delta`, what arrives is its irradiance there and pdf is the
// chance of choosing it alone; no bounce can meet it, so it weighs 1.
struct LightSample {
    Vec3 wi;
    Vec3 radiance;
    float pdf = 0.0f;  // 0: nothing arrives
    bool delta = false;
};

HWY_INLINE LightSample sample_light(const FlatScene& scene, float choose, float r1, float r2, Vec3 p, Vec3 n,
                                    QueryLog* log) {
    const FlatLight& light = scene.lights[scene.lights.size() > 1 ? scene.light_for(choose) : 0];
    const Vec3 o = p + n * kRayEpsilon;
    if (light.kind == FlatLight::kEnvironment) {
        const EnvironmentSample e = scene.environment->sample(r1, r2);
        if (!(e.pdf > 0.0f) || !(dot(n, e.dir) > 0.0f)) return {};
        if (!escapes(scene, o, e.dir, log)) return {};
        return {e.dir, e.radiance, e.pdf / light.weight};
    }
    if (is_lamp(light)) {
        const LampArrival a = lamp_arrival(scene, light, r1, r2, p, n, log);
        if (a.irradiance == Vec3{}) return {};
        return {a.wi, a.irradiance, 1.0f / light.weight, true};
    }
    const LightPoint lp = point_on(light, r1, r2);
    const Vec3 w = lp.point - p;
    const float dist2 = dot(w, w);
    const Vec3 l = w * (1.0f / std::sqrt(dist2));
    const float facing = -dot(l, lp.normal);
    const float cos_l = light.two_sided ? std::fabs(facing) : facing;
    if (!(cos_l > 0.0f) || !(dot(n, l) > 0.0f)) return {};
    if (!reaches(scene, o, lp.point, log)) return {};
    const float pdf = (dist2 / (cos_l * light.area)) / light.weight;
    if (!(pdf > 0.0f) || !std::isfinite(pdf)) return {};
    return {l, emission_at(light, lp.point), pdf, false};
}

// The weight of what a sampled bounce met, drawn with density `drawn`,
// against light sampling's density `light` for the same direction: the
// power heuristic, or all or nothing when one estimator runs alone.
HWY_INLINE float bounce_weight(const FlatScene& scene, float drawn, float light) {
    if (scene.estimators == FlatScene::Estimators::lights_only) return light > 0.0f ? 0.0f : 1.0f;
    const float a = drawn * drawn;
    return a / (a + light * light);
}

// What light sampling's density would have been for a ray from `origin`
// along unit `dir` that met primitive `primitive` at `point`, geometric
// normal `normal` (against the ray): 0 where no light is there.
HWY_INLINE float light_pdf_at(const FlatScene& scene, std::int32_t primitive, Vec3 origin, Vec3 dir, Vec3 point,
                              Vec3 normal) {
    if (primitive < 0 || static_cast<std::size_t>(primitive) >= scene.light_of.size()) return 0.0f;
    const std::int32_t index = scene.light_of[static_cast<std::size_t>(primitive)];
    if (index < 0) return 0.0f;
    const FlatLight& light = scene.lights[static_cast<std::size_t>(index)];
    const Vec3 w = point - origin;
    const float cos_l = -dot(dir, normal);
    if (!(cos_l > 0.0f)) return 0.0f;
    return (dot(w, w) / (cos_l * light.area)) / light.weight;
}

// The same for an escaping ray: the environment map's density, if it is a light.
HWY_INLINE float environment_pdf_of(const FlatScene& scene, Vec3 dir) {
    if (scene.environment == nullptr || scene.lights.empty()) return 0.0f;
    return scene.environment->pdf(dir) / scene.lights[0].weight;
}

}  // namespace HWY_NAMESPACE
}  // namespace corvane
HWY_AFTER_NAMESPACE();

#endif
