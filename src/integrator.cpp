// The path integrator: one sample per pixel of one row of one pass.
//
// The order of random draws is part of the image: every pixel continues the
// row's generator, so one draw more or less shifts every pixel to its right.
// Draws go into named locals, one per statement.
#include <algorithm>
#include <cmath>
#include <variant>

#include "corvane/integrator.hpp"
#include "corvane/renderer.hpp"
#include "corvane/sampling.hpp"
#include "packed_scene.hpp"

namespace corvane {

namespace {

constexpr int kMaxSegments = 10;
constexpr int kRouletteFromDepth = 3;
constexpr float kRayEpsilon = 1e-4f;  // t_min of every query and offset of every new origin
constexpr float kShadowGap = 0.001f;  // shadow rays stop this short of the light point
constexpr float kPi = 3.1415927f;

struct Path {
    Ray ray;
    Vec3 throughput{1.0f, 1.0f, 1.0f};
    Vec3 radiance{};
    bool count_emission = true;
};

// What one row call shares between its pixels.
struct RowContext {
    const Scene& scene;
    PackedScene packed;
    float light_area;  // of the scene's light quad, when there is one
    Rng rng;

    std::optional<Hit> closest_hit(const Ray& ray) const {
        if (packed.packed()) return packed.intersect(ray, kRayEpsilon, kNoLimit);
        return scene.intersect(ray, kRayEpsilon, kNoLimit);
    }

    bool occluded(const Ray& ray, float t_max) const {
        if (packed.packed()) return packed.occluded(ray, kRayEpsilon, t_max);
        return scene.occluded(ray, kRayEpsilon, t_max);
    }

    // Radiance from the area light reaching diffuse point p with normal n,
    // without the albedo. Always makes its two draws.
    Vec3 direct_light(const Light& light, Vec3 p, Vec3 n) {
        const float r1 = rng.next_f32();
        const float r2 = rng.next_f32();
        const Vec3 pl = light.quad.point_at(r1, r2);
        const Vec3 w = pl - p;
        const float dist2 = dot(w, w);
        const Vec3 l = w * (1.0f / std::sqrt(dist2));
        const float cos_s = dot(n, l);
        if (cos_s <= 0.0f) return {};
        const float cos_l = dot(l, Quad::normal(light.quad.axis));
        if (cos_l <= 0.0f) return {};  // the light shines only toward its negative side

        const Vec3 o = p + n * kRayEpsilon;
        const Vec3 to_light = pl - o;
        const float len = std::sqrt(dot(to_light, to_light));
        const Ray shadow{o, to_light * (1.0f / len)};
        if (occluded(shadow, len - kShadowGap)) return {};
        return light.emission * ((cos_s * cos_l * light_area) / (dist2 * kPi));
    }

    // The material steps. Each returns whether the path goes on.
    struct Scatter {
        RowContext& row;
        Path& path;
        const Hit& hit;

        bool operator()(const Diffuse& m) const { return diffuse(m.albedo); }
        bool operator()(const Checker& m) const { return diffuse(m.albedo_at(hit.point)); }

        bool diffuse(Vec3 albedo) const {
            const auto& light = row.scene.light;
            if (light) {
                const Vec3 direct = row.direct_light(*light, hit.point, hit.normal);
                path.radiance += (path.throughput * albedo) * direct;
            }
            path.throughput = path.throughput * albedo;
            const Vec3 dir = cosine_direction(hit.normal, row.rng);
            path.ray = {hit.point + hit.normal * kRayEpsilon, dir};
            // With a light, it was counted by the sample above; not again on the next hit.
            path.count_emission = !light;
            return true;
        }

        bool operator()(const Metal& m) const {
            const Vec3 fuzz = random_in_unit_sphere(row.rng);
            const Vec3 r = normalize(reflect(path.ray.dir, hit.normal) + fuzz * m.fuzz);
            if (dot(r, hit.normal) <= 0.0f) return false;  // absorbed
            path.throughput = path.throughput * m.albedo;
            path.ray = {hit.point + hit.normal * kRayEpsilon, r};
            path.count_emission = true;
            return true;
        }

        bool operator()(const Glass& m) const {
            const Vec3 d = path.ray.dir;
            const Vec3 n = hit.normal;
            const float eta = hit.front_face ? 1.0f / m.ior : m.ior;
            const float cos_theta = std::fmin(-dot(d, n), 1.0f);
            Vec3 dir = reflect(d, n);
            if (const auto refracted = refract(d, n, eta)) {
                const float r = row.rng.next_f32();
                if (r >= reflectance(cos_theta, eta)) dir = *refracted;
            }
            const Vec3 offset = n * kRayEpsilon;
            path.ray = {dot(dir, n) > 0.0f ? hit.point + offset : hit.point - offset, dir};
            path.count_emission = true;
            return true;
        }

        bool operator()(const Emissive& m) const {
            if (path.count_emission) path.radiance += path.throughput * m.emission;
            return false;
        }
    };

    // Survival with probability q = the largest throughput component, clamped.
    bool roulette(Path& path) {
        const float q = std::clamp(max_component(path.throughput), 0.05f, 0.95f);
        const float r = rng.next_f32();
        if (r >= q) return false;
        path.throughput = path.throughput * (1.0f / q);
        return true;
    }

    Vec3 sample(const Ray& primary) {
        Path path{primary};
        for (int depth = 0; depth < kMaxSegments; ++depth) {
            const auto hit = closest_hit(path.ray);
            if (!hit) {
                if (scene.sky) path.radiance += path.throughput * sky_colour(path.ray.dir);
                break;
            }
            if (!std::visit(Scatter{*this, path, *hit}, hit->material)) break;
            if (depth >= kRouletteFromDepth && !roulette(path)) break;
        }
        return path.radiance;
    }
};

}  // namespace

void Renderer::trace_row(std::uint64_t y, std::uint32_t pass, std::span<Vec3> row) const {
    if (row.empty()) return;
    RowContext context{scene_, PackedScene(scene_), scene_.light ? scene_.light->quad.area() : 0.0f,
                       Rng{row_seed(pass, y)}};
    const float w = static_cast<float>(width_);
    const float h = static_cast<float>(height_);
    const float row_from_bottom = static_cast<float>(height_ - 1 - y);
    for (std::size_t x = 0; x < row.size(); ++x) {
        const float r1 = context.rng.next_f32();
        const float r2 = context.rng.next_f32();
        const float u = (static_cast<float>(x) + r1) / w;
        const float v = (row_from_bottom + r2) / h;
        row[x] += clamp_sample(context.sample(camera_.ray_at(u, v)));
    }
}

}  // namespace corvane
