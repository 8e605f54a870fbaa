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
#include "corvane/scene_file.hpp"
#include "images/environment_map.hpp"
#include "integrator/integrator.hpp"
#include "support/generated_meshes.hpp"

namespace corvane {
namespace {

constexpr std::uint64_t kWidth = 24;
constexpr std::uint64_t kHeight = 16;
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

// Transmitting objects under the same lamps: a rough thin-walled pane, a
// rough solid ball of tinted glass (a closed mesh, entered and left) and a
// smooth clear one on a sphere, so that paths pass through surfaces both
// ways and meet lamps behind them.
Scene glass_room() {
    Scene s = glossy_room(false);
    const auto glass = [](float roughness, float thickness) {
        Pbr m;
        m.metallic = 0.0f;
        m.roughness = roughness;
        m.transmission = 1.0f;
        m.thickness = thickness;
        return m;
    };
    Pbr tinted = glass(0.3f, 0.6f);
    tinted.attenuation_color = v3(0.9f, 0.6f, 0.3f);
    tinted.attenuation_distance = 0.5f;
    s.objects[1].material = glass(0.0f, 0.7f);
    s.objects[2].material = tinted;
    s.objects.push_back({Parallelogram{v3(-1.0f, 0.0f, 0.6f), v3(2.0f, 0.0f, 0.0f), v3(0.0f, 1.4f, 0.0f)}, glass(0.4f, 0.0f)});
    return s;
}

struct BlockMeans {
    std::vector<double> mean;      // per block and channel
    std::vector<double> variance;  // of the mean
};

// The means of side x side blocks of the image over `passes` passes and
// their variances from the spread between passes.
BlockMeans render(const Scene& scene, FlatScene::Estimators estimators, int passes, std::uint64_t side = 2) {
    const std::uint64_t blocks = side * side;
    const Renderer r(kWidth, kHeight, scene);
    FlatScene flat(r.scene());
    flat.estimators = estimators;
    std::vector<double> sum(blocks * 3), square(blocks * 3);
    for (int pass = 0; pass < passes; ++pass) {
        std::vector<Vec3> sums(kWidth * kHeight);
        trace_rows({flat, r.camera(), kWidth, kHeight, {}, static_cast<std::uint32_t>(pass), sums});
        std::vector<double> block(blocks * 3);
        for (std::uint64_t y = 0; y < kHeight; ++y) {
            for (std::uint64_t x = 0; x < kWidth; ++x) {
                const std::size_t b = (y * side / kHeight) * side + x * side / kWidth;
                const Vec3 v = sums[y * kWidth + x];
                block[3 * b] += v.x;
                block[3 * b + 1] += v.y;
                block[3 * b + 2] += v.z;
            }
        }
        for (std::size_t k = 0; k < block.size(); ++k) {
            const double m = block[k] / static_cast<double>(kWidth * kHeight / blocks);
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
        SCOPED_TRACE(with_map ? "with the map" : "the lamps");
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

// Through glass, light sampling (which looks above each surface only) and
// the bounces still agree: what a transmitted bounce meets counts in full.
TEST(Estimators, AgreeThroughTransmittingSurfaces) {
    const Scene scene = glass_room();
    const BlockMeans both = render(scene, FlatScene::Estimators::both, kPasses);
    const BlockMeans lights = render(scene, FlatScene::Estimators::lights_only, kPasses);
    const BlockMeans bounces = render(scene, FlatScene::Estimators::bounces_only, kPasses);
    for (std::size_t k = 0; k < both.mean.size(); ++k) {
        for (const BlockMeans* other : {&lights, &bounces}) {
            EXPECT_LE(std::abs(both.mean[k] - other->mean[k]), 5.0 * std::sqrt(both.variance[k] + other->variance[k]))
                << "block value " << k << ": " << both.mean[k] << " against " << other->mean[k]
                << (other == &lights ? " (light sampling)" : " (bounces)");
        }
        EXPECT_GT(both.mean[k], 0.01 * kDim) << "block value " << k << ": the scene must be lit there";
    }
}

// A smooth solid metallic-roughness glass of the built-in glass's index is
// the built-in glass: two scene files, the same view, the same block means
// within their noise (4 x 4 blocks: a roughness of 0.25, an index of 1.4
// or a thin wall shows).
TEST(Estimators, SmoothPbrGlassIsTheBuiltInGlass) {
    const std::string folder = CORVANE_SOURCE_DIR "/tests/data/glass/";
    const BlockMeans builtin =
        render(load_scene_file(folder + "glass_sphere_builtin.json"), FlatScene::Estimators::both, 1000, 4);
    const BlockMeans pbr = render(load_scene_file(folder + "glass_sphere_pbr.json"), FlatScene::Estimators::both, 1000, 4);
    for (std::size_t k = 0; k < builtin.mean.size(); ++k) {
        EXPECT_LE(std::abs(builtin.mean[k] - pbr.mean[k]), 5.0 * std::sqrt(builtin.variance[k] + pbr.variance[k]) + 1e-3 * builtin.mean[k])
            << "block value " << k << ": the built-in glass's " << builtin.mean[k] << " against " << pbr.mean[k];
    }
}

// Beer-Lambert: a unit cube of smooth tinted glass seen head-on in a white
// world passes e = exp(-sigma d) per channel, sigma = -ln(attenuation
// colour) / attenuation distance, through its two faces, and each
// reflection inside crosses it once more before it leaves (by either
// face, into the same white): R + T^2 e / (1 - R e), R = 0.04, T = 1 - R.
TEST(Estimators, ATintedCubeAbsorbsByBeerLambert) {
    Scene s;
    s.name = "absorption";
    s.distance = 3.0f;
    s.fov = 7.0f;  // every pixel looks through the front face and out of the back
    s.background = v3(1.0f, 1.0f, 1.0f);
    Mesh cube;
    for (int i = 0; i < 8; ++i) cube.positions.push_back(v3(i & 1 ? 0.5f : -0.5f, i & 2 ? 0.5f : -0.5f, i & 4 ? 0.5f : -0.5f));
    // Two outward-facing triangles per face.
    cube.triangles = {{0, 2, 1}, {1, 2, 3}, {4, 5, 6}, {5, 7, 6}, {0, 1, 4}, {1, 5, 4},
                      {2, 6, 3}, {3, 6, 7}, {0, 4, 2}, {2, 4, 6}, {1, 3, 5}, {3, 7, 5}};
    Pbr tinted;
    tinted.metallic = 0.0f;
    tinted.roughness = 0.0f;
    tinted.transmission = 1.0f;
    tinted.thickness = 1.0f;
    tinted.attenuation_color = v3(0.5f, 0.25f, 1.0f);
    tinted.attenuation_distance = 2.0f;  // a unit length keeps the colour's square root
    s.objects.push_back({cube, tinted});
    const BlockMeans through = render(s, FlatScene::Estimators::both, 200);
    const auto kept = [](double e) { return 0.04 + (0.96 * 0.96 * e) / (1.0 - 0.04 * e); };
    const double expected[3] = {kept(std::sqrt(0.5)), kept(0.5), kept(1.0)};
    for (std::size_t k = 0; k < through.mean.size(); ++k) {
        // The corners' rays run a little longer than the axis.
        EXPECT_NEAR(through.mean[k], expected[k % 3], 5.0 * std::sqrt(through.variance[k]) + 0.006 * expected[k % 3])
            << "block value " << k;
    }
}

// A camera ray was drawn by no BSDF: an emitter it meets counts in full,
// whatever path the lane traced before. Inside a closed box of coloured
// walls every wall path ends by roulette or the depth bound just after a
// sampled bounce, and the lane's next pixel may look straight at the lamp;
// its one sample must then be the lamp's radiance, never a weighed share of
// it (which the walls' colour would not give).
TEST(Estimators, ACameraRayCountsTheEmitterItMeetsInFull) {
    Scene s;
    s.name = "closed box";
    s.look_at = v3(0.0f, 0.0f, -0.9f);
    s.distance = 1.7f;
    s.fov = 40.0f;
    Pbr wall;
    wall.base_color = v3(0.9f, 0.5f, 0.3f);
    wall.metallic = 0.0f;
    wall.roughness = 0.5f;
    for (const std::uint64_t axis : {0u, 1u, 2u}) {
        for (const float offset : {-1.0f, 1.0f}) s.objects.push_back({Quad{axis, -1.0f, 1.0f, -1.0f, 1.0f, offset}, wall});
    }
    const Vec3 emission = v3(0.25f, 0.5f, 0.75f);
    s.objects.push_back({Quad{2, -0.5f, 0.5f, -0.5f, 0.5f, -0.9f}, Emissive{emission}});
    const Renderer r(kWidth, kHeight, s);
    const FlatScene flat(r.scene());
    std::size_t lamp_samples = 0;
    for (std::uint32_t pass = 0; pass < 20; ++pass) {
        std::vector<Vec3> sums(kWidth * kHeight);
        trace_rows({flat, r.camera(), kWidth, kHeight, {}, pass, sums});
        for (const Vec3 v : sums) {
            const float share = v.z / emission.z;
            const bool lamp_alone = v.x == share * emission.x && v.y == share * emission.y;
            if (!lamp_alone || !(share > 0.0f)) continue;
            ++lamp_samples;
            ASSERT_EQ(v, emission) << "pass " << pass << ": a lamp seen directly counts " << share << " of itself";
        }
    }
    EXPECT_GT(lamp_samples, kWidth * kHeight * 20 / 4) << "the lamp fills much of the view";
}

}  // namespace
}  // namespace corvane
