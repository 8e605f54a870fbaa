// A sampled BSDF's two estimators, light sampling through its eval and
// its own bounces, and their weighed sum must converge to the same image:
// each is unbiased alone, so a fault in a pdf, a weight or a light's
// density shows as one of them drifting from the others.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

#include "corvane/renderer.hpp"
#include "images/environment_map.hpp"
#include "integrator/integrator.hpp"
#include "support/generated_meshes.hpp"

namespace corvane {
namespace {

constexpr std::uint64_t kWidth = 24;
constexpr std::uint64_t kHeight = 16;
constexpr int kBlocks = 4;  // 2 x 2 blocks of the image, each compared by its mean
constexpr int kPasses = 600;

// Rough and glossy metallic-roughness objects under a large lamp, a small
// lamp of each shape and a map, all dimmed by kDim: light sampling alone
// sees a glossy lobe with samples hundreds of times the mean, which the
// sample clamp would cut; dimmed, no sample comes near it.
constexpr float kDim = 1.0f / 64.0f;
Scene glossy_room(bool with_map) {
    Scene s;
    s.name = "estimators";
    s.look_at = v3(0.0f, 0.4f, 0.0f);
    s.distance = 2.6f;
    s.fov = 40.0f;
    const auto pbr = [](Vec3 base, float metallic, float roughness) {
        Pbr m;
        m.base_color = base;
        m.metallic = metallic;
        m.roughness = roughness;
        return m;
    };
    s.objects.push_back({Quad{1, -3.0f, 3.0f, -3.0f, 3.0f, 0.0f}, pbr(v3(0.7f, 0.7f, 0.7f), 0.0f, 0.7f)});
    s.objects.push_back({Sphere{v3(-0.45f, 0.35f, 0.0f), 0.35f}, pbr(v3(0.9f, 0.7f, 0.4f), 1.0f, 0.35f)});
    s.objects.push_back({uv_sphere(v3(0.45f, 0.3f, 0.1f), 0.3f, 10, 14, true), pbr(v3(0.3f, 0.5f, 0.8f), 0.0f, 0.25f)});
    s.objects.push_back({Quad{1, -1.5f, 1.5f, -1.5f, 1.5f, 2.5f}, Emissive{v3(0.8f, 0.8f, 0.8f) * kDim}});
    s.objects.push_back({Sphere{v3(1.0f, 1.0f, 0.8f), 0.15f}, Emissive{v3(2.0f, 1.5f, 1.0f) * kDim}});
    Pbr glowing = pbr(v3(0.5f, 0.5f, 0.5f), 0.0f, 0.5f);
    glowing.emission = v3(1.0f, 2.0f, 1.5f) * kDim;
    s.objects.push_back({Triangle{v3(-1.2f, 0.2f, -0.6f), v3(-0.6f, 0.2f, -0.9f), v3(-0.9f, 1.0f, -0.8f)}, glowing});
    if (with_map) {
        std::vector<Vec3> texels(8 * 4, v3(0.2f, 0.25f, 0.3f) * kDim);
        texels[9] = v3(2.0f, 1.5f, 1.0f) * kDim;
        s.environment = std::make_shared<const EnvironmentMap>(8, 4, std::move(texels), 1.0f, 0.3f);
    }
    return s;
}

struct BlockMeans {
    std::vector<double> mean;      // per block and channel
    std::vector<double> variance;  // of the mean
};

// The block means over `passes` passes and their variances from the spread
// between passes.
BlockMeans render(const Scene& scene, FlatScene::Estimators estimators, int passes) {
    const Renderer r(kWidth, kHeight, scene);
    FlatScene flat(r.scene());
    flat.estimators = estimators;
    std::vector<double> sum(kBlocks * 3), square(kBlocks * 3);
    for (int pass = 0; pass < passes; ++pass) {
        std::vector<Vec3> sums(kWidth * kHeight);
        trace_rows({flat, r.camera(), kWidth, kHeight, {}, static_cast<std::uint32_t>(pass), sums});
        std::vector<double> block(kBlocks * 3);
        for (std::uint64_t y = 0; y < kHeight; ++y) {
            for (std::uint64_t x = 0; x < kWidth; ++x) {
                const std::size_t b = (y * 2 / kHeight) * 2 + x * 2 / kWidth;
                const Vec3 v = sums[y * kWidth + x];
                block[3 * b] += v.x;
                block[3 * b + 1] += v.y;
                block[3 * b + 2] += v.z;
            }
        }
        for (std::size_t k = 0; k < block.size(); ++k) {
            const double m = block[k] / static_cast<double>(kWidth * kHeight / kBlocks);
            sum[k] += m;
            square[k] += m * m;
        }
    }
    BlockMeans out;
    for (std::size_t k = 0; k < sum.size(); ++k) {
        const double m = sum[k] / passes;
        out.mean.push_back(m);
        out.variance.push_back((square[k] / passes - m * m) / (passes - 1));
    }
    return out;
}

TEST(Estimators, LightSamplingBouncesAndTheirWeighedSumAgree) {
    for (const bool with_map : {false, true}) {
        const Scene scene = glossy_room(with_map);
        const BlockMeans both = render(scene, FlatScene::Estimators::both, kPasses);
        const BlockMeans lights = render(scene, FlatScene::Estimators::lights_only, kPasses);
        const BlockMeans bounces = render(scene, FlatScene::Estimators::bounces_only, kPasses);
        for (std::size_t k = 0; k < both.mean.size(); ++k) {
            // Five standard deviations of the difference: 24 comparisons
            // per scene stay far from a false alarm.
            const auto agree = [&](const BlockMeans& a, const BlockMeans& b) {
                return std::abs(a.mean[k] - b.mean[k]) <= 5.0 * std::sqrt(a.variance[k] + b.variance[k]);
            };
            EXPECT_TRUE(agree(both, lights)) << "block value " << k << (with_map ? " with the map" : "") << ": "
                                             << both.mean[k] << " against light sampling's " << lights.mean[k];
            EXPECT_TRUE(agree(both, bounces)) << "block value " << k << (with_map ? " with the map" : "") << ": "
                                              << both.mean[k] << " against the bounces' " << bounces.mean[k];
            EXPECT_GT(both.mean[k], 0.01 * kDim) << "block value " << k << ": the scene must be lit there";
        }
        // Weighing must not cost variance against either estimator alone.
        double v_both = 0.0, v_lights = 0.0, v_bounces = 0.0;
        for (std::size_t k = 0; k < both.mean.size(); ++k) {
            v_both += both.variance[k];
            v_lights += lights.variance[k];
            v_bounces += bounces.variance[k];
        }
        EXPECT_LE(v_both, 1.1 * std::min(v_lights, v_bounces)) << (with_map ? "with the map" : "");
    }
}

}  // namespace
}  // namespace corvane
