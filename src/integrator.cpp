// The row integrator: one sample per pixel of one row of one pass. It is
// the reference the packet integrator (integrator_packet.cpp) must equal.
#include <algorithm>
#include <cmath>
#include <variant>

#include "integrator.hpp"
#include "corvane/renderer.hpp"
#include "sampling.hpp"
#include "packed_scene.hpp"
#include "path_steps.hpp"

namespace corvane {

namespace {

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

        bool operator()(const Metal& m) const { return metal_step(m, path, hit.point, hit.normal, row.rng); }
        bool operator()(const Glass& m) const {
            return glass_step(m, path, hit.point, hit.normal, hit.front_face, row.rng);
        }
        bool operator()(const Emissive& m) const { return emissive_step(m, path); }
    };

    Vec3 sample(const Ray& primary) {
        Path path{primary};
        for (int depth = 0; depth < kMaxSegments; ++depth) {
            const auto hit = closest_hit(path.ray);
            if (!hit) {
                if (scene.sky) path.radiance += path.throughput * sky_colour(path.ray.dir);
                break;
            }
            if (!std::visit(Scatter{*this, path, *hit}, hit->material)) break;
            if (depth >= kRouletteFromDepth && !roulette(path, rng)) break;
        }
        return path.radiance;
    }
};

}  // namespace

void Renderer::trace_row(std::uint64_t y, std::uint32_t pass, std::span<Vec3> row) const {
    if (row.empty()) return;
    RowContext context{scene_, PackedScene(scene_), scene_.light ? scene_.light->quad.area() : 0.0f,
                       Rng{row_seed(pass, y)}};
    const float w = static_cast<float>(width());
    const float h = static_cast<float>(height());
    const float row_from_bottom = static_cast<float>(height() - 1 - y);
    for (std::size_t x = 0; x < row.size(); ++x) {
        const float r1 = context.rng.next_f32();
        const float r2 = context.rng.next_f32();
        const float u = (static_cast<float>(x) + r1) / w;
        const float v = (row_from_bottom + r2) / h;
        row[x] += clamp_sample(context.sample(camera_.ray_at(u, v)));
    }
}

}  // namespace corvane
