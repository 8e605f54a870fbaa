// Lamps with no surface (points, spots, suns): what they give a surface
// must be the radiometry's own number, through both the built-in diffuse
// step and the sampled BSDFs' estimator; they join the other lights by
// power without changing what each gives; no bounce ever meets them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

#include "corvane/renderer.hpp"
#include "integrator/integrator.hpp"
#include "support/generated_meshes.hpp"

namespace corvane {
namespace {

constexpr double kPi = 3.14159265358979323846;

PunctualLight point_lamp(Vec3 at, Vec3 intensity) {
    PunctualLight l;
    l.position = at;
    l.intensity = intensity;
    return l;
}

PunctualLight spot_lamp(Vec3 at, Vec3 direction, Vec3 intensity, float inner, float outer) {
    PunctualLight l = point_lamp(at, intensity);
    l.type = PunctualLight::Type::spot;
    l.direction = normalize(direction);
    l.inner_angle = inner;
    l.outer_angle = outer;
    return l;
}

PunctualLight sun_lamp(Vec3 direction, Vec3 irradiance, float diameter) {
    PunctualLight l;
    l.type = PunctualLight::Type::sun;
    l.direction = normalize(direction);
    l.intensity = irradiance;
    l.angular_diameter = diameter;
    return l;
}

// A diffuse surface of albedo 0.5 as the built-in material and as the
// sampled one (a Pbr base with no specular layer): the two paths a lamp
// reaches a surface by.
std::vector<Material> matte_materials() {
    Pbr pbr;
    pbr.base_color = v3(0.5f, 0.5f, 0.5f);
    pbr.metallic = 0.0f;
    pbr.specular = 0.0f;
    return {Diffuse{v3(0.5f, 0.5f, 0.5f)}, pbr};
}

// The floor y = 0 of `material` alone under black, seen from `back`.
Scene floor_scene(const Material& material, Vec3 look_at, Vec3 back = v3(0.0f, 1.0f, 0.0f)) {
    Scene s;
    s.name = "floor";
    s.objects.push_back({Quad{1, -20.0f, 20.0f, -20.0f, 20.0f, 0.0f}, material});
    s.look_at = look_at;
    s.distance = 3.0f;
    s.fov = 0.05f;  // a patch a few thousandths across: the lamp's light is one number over it
    s.back = normalize(back);
    s.up = std::fabs(s.back.y) > 0.9f ? v3(0.0f, 0.0f, -1.0f) : v3(0.0f, 1.0f, 0.0f);
    return s;
}

// The mean radiance over a 2x2 image and `passes` passes, and its standard error.
struct Mean {
    Vec3 value;
    double error = 0.0;  // of the green channel's mean
};

Mean mean_radiance(const Scene& scene, int passes, FlatScene::Estimators estimators = FlatScene::Estimators::both) {
    constexpr std::uint64_t kSide = 2;
    const Renderer r(kSide, kSide, scene);
    FlatScene flat(r.scene());
    flat.estimators = estimators;
    double sum[3] = {}, square = 0.0;
    const double samples = static_cast<double>(passes * kSide * kSide);
    for (int pass = 0; pass < passes; ++pass) {
        std::vector<Vec3> sums(kSide * kSide);
        trace_rows({flat, r.camera(), kSide, kSide, {}, static_cast<std::uint32_t>(pass), sums});
        for (const Vec3 v : sums) {
            sum[0] += v.x;
            sum[1] += v.y;
            sum[2] += v.z;
            square += static_cast<double>(v.y) * v.y;
        }
    }
    const double g = sum[1] / samples;
    return {v3(static_cast<float>(sum[0] / samples), static_cast<float>(g), static_cast<float>(sum[2] / samples)),
            std::sqrt(std::max(0.0, square / samples - g * g) / samples)};
}

// albedo / pi times what arrives at floor point p from a lamp at `lamp`:
// intensity cos / r^2, times `falloff`.
double point_radiance(Vec3 lamp, Vec3 p, double intensity, double falloff = 1.0) {
    const double dx = lamp.x - p.x, dy = lamp.y - p.y, dz = lamp.z - p.z;
    const double r2 = dx * dx + dy * dy + dz * dz;
    return 0.5 / kPi * intensity * falloff * (dy / std::sqrt(r2)) / r2;
}

TEST(Lamps, APointLightGivesAFloorTheAnalyticRadiance) {
    const Vec3 lamp = v3(0.2f, 1.0f, -0.1f);
    const Vec3 intensity = v3(1.0f, 0.5f, 0.25f);
    const Vec3 points[] = {v3(0.0f, 0.0f, 0.0f), v3(0.8f, 0.0f, 0.0f), v3(0.0f, 0.0f, 1.5f), v3(-1.2f, 0.0f, 0.7f)};
    for (const Material& material : matte_materials()) {
        for (const Vec3 p : points) {
            SCOPED_TRACE(::testing::Message() << "material " << material.index() << " at " << p.x << ", " << p.z);
            Scene s = floor_scene(material, p);
            s.lights = {point_lamp(lamp, intensity)};
            const Mean m = mean_radiance(s, 4);
            EXPECT_NEAR(m.value.x, point_radiance(lamp, p, intensity.x), 0.01 * m.value.x);
            EXPECT_NEAR(m.value.y, point_radiance(lamp, p, intensity.y), 0.01 * m.value.y);
            EXPECT_NEAR(m.value.z, point_radiance(lamp, p, intensity.z), 0.01 * m.value.z);
        }
    }
}

// glTF's spot falloff at angle `angle` off the axis.
double spot_falloff(double angle, double inner, double outer) {
    const double scale = 1.0 / std::max(0.001, std::cos(inner) - std::cos(outer));
    const double ramp = std::clamp(std::cos(angle) * scale - std::cos(outer) * scale, 0.0, 1.0);
    return ramp * ramp;
}

TEST(Lamps, ASpotFallsOffAsGltfSays) {
    const float inner = 0.2f, outer = 0.4f;
    const Vec3 lamp = v3(0.0f, 1.0f, 0.0f);
    for (const Material& material : matte_materials()) {
        // Full inside the inner cone, the ramp between, nothing past the outer.
        for (const float angle : {0.0f, 0.15f, 0.25f, 0.3f, 0.35f, 0.37f, 0.45f}) {
            SCOPED_TRACE(::testing::Message() << "material " << material.index() << " at " << angle << " rad");
            const Vec3 p = v3(std::tan(angle), 0.0f, 0.0f);
            Scene s = floor_scene(material, p);
            s.lights = {spot_lamp(lamp, v3(0.0f, -1.0f, 0.0f), v3(2.0f, 2.0f, 2.0f), inner, outer)};
            const double expected = point_radiance(lamp, p, 2.0, spot_falloff(angle, inner, outer));
            EXPECT_NEAR(mean_radiance(s, 4).value.y, expected, 0.01 * expected + 1e-7);
        }
    }
}

TEST(Lamps, ASunGivesItsIrradianceTimesTheCosine) {
    const Vec3 toward = normalize(v3(0.3f, -1.0f, 0.2f));
    for (const Material& material : matte_materials()) {
        for (const float diameter : {0.0f, 0.05f}) {
            SCOPED_TRACE(::testing::Message() << "material " << material.index() << ", diameter " << diameter);
            Scene s = floor_scene(material, v3(0.3f, 0.0f, -0.4f));
            s.lights = {sun_lamp(toward, v3(0.7f, 0.7f, 0.7f), diameter)};
            // A disc of directions averages the cosine over it: within a
            // part in a thousand of the centre's for this width.
            const double expected = 0.5 / kPi * 0.7 * -toward.y;
            EXPECT_NEAR(mean_radiance(s, 64).value.y, expected, 0.002 * expected);
        }
    }
}

TEST(Lamps, ASoftSunsPenumbraIsAsWideAsItsAngle) {
    // A black roof over x < 0 at height 1, the sun straight above: the
    // shadow's edge is spread over |x| < tan(diameter / 2), half lit at 0.
    const float diameter = 0.2f;
    const double spread = std::tan(0.1);
    const double full = 0.5 * (1.0 + std::cos(0.1));  // the cosine's mean over the disc
    for (const Material& material : matte_materials()) {
        const auto lit_share = [&](float x, float d) {
            Scene s = floor_scene(material, v3(x, 0.0f, 0.0f), v3(1.0f, 1.0f, 0.0f));
            s.objects.push_back({Quad{1, -10.0f, 0.0f, -10.0f, 10.0f, 1.0f}, Diffuse{Vec3{}}});
            s.lights = {sun_lamp(v3(0.0f, -1.0f, 0.0f), v3(1.0f, 1.0f, 1.0f), d)};
            const Mean m = mean_radiance(s, 400);
            return std::pair{m.value.y / (0.5 / kPi), m.error / (0.5 / kPi)};
        };
        SCOPED_TRACE(::testing::Message() << "material " << material.index());
        EXPECT_EQ(lit_share(static_cast<float>(-1.5 * spread), diameter).first, 0.0);
        EXPECT_NEAR(lit_share(static_cast<float>(1.5 * spread), diameter).first, full, 2e-4);
        const auto [half, error] = lit_share(0.0f, diameter);
        EXPECT_NEAR(half, 0.5 * full, 5.0 * error);
        // Inside the penumbra a hard sun is all or nothing, a soft one partly.
        const float inside = static_cast<float>(0.5 * spread);
        EXPECT_NEAR(lit_share(inside, diameter).first, 0.5 + 0.5 * (2.0 / kPi) * (std::asin(0.5) + 0.5 * std::sqrt(0.75)), 0.05);
        EXPECT_NEAR(lit_share(inside, 0.0f).first, 1.0, 1e-5);
        EXPECT_EQ(lit_share(-inside, 0.0f).first, 0.0);
    }
}

// A box of floor, walls and objects, glossy and matte, for the tests that
// need light to bounce.
Scene room() {
    Scene s;
    s.name = "room";
    s.look_at = v3(0.0f, 0.5f, 0.0f);
    s.distance = 2.5f;
    s.fov = 50.0f;
    Pbr glossy;
    glossy.base_color = v3(0.8f, 0.6f, 0.4f);
    glossy.metallic = 1.0f;
    glossy.roughness = 0.3f;
    s.objects.push_back({Quad{1, -2.0f, 2.0f, -2.0f, 2.0f, 0.0f}, Diffuse{v3(0.6f, 0.6f, 0.6f)}});
    s.objects.push_back({Quad{2, -2.0f, 2.0f, 0.0f, 2.0f, -1.0f}, Diffuse{v3(0.7f, 0.3f, 0.3f)}});
    s.objects.push_back({Sphere{v3(-0.4f, 0.35f, 0.0f), 0.35f}, glossy});
    s.objects.push_back({uv_sphere(v3(0.45f, 0.3f, 0.1f), 0.3f, 8, 10, true), matte_materials()[1]});
    return s;
}

struct Blocks {
    std::vector<double> mean;      // 2 x 2 blocks, 3 channels
    std::vector<double> variance;  // of each mean
};

Blocks block_means(const Scene& scene, int passes, FlatScene::Estimators estimators = FlatScene::Estimators::both) {
    constexpr std::uint64_t kSide = 8;
    const Renderer r(kSide, kSide, scene);
    FlatScene flat(r.scene());
    flat.estimators = estimators;
    std::vector<double> sum(12), square(12);
    for (int pass = 0; pass < passes; ++pass) {
        std::vector<Vec3> sums(kSide * kSide);
        trace_rows({flat, r.camera(), kSide, kSide, {}, static_cast<std::uint32_t>(pass), sums});
        std::vector<double> block(12);
        for (std::uint64_t i = 0; i < sums.size(); ++i) {
            const std::size_t b = ((i / kSide) * 2 / kSide) * 2 + (i % kSide) * 2 / kSide;
            for (int c = 0; c < 3; ++c) block[3 * b + c] += (c == 0 ? sums[i].x : c == 1 ? sums[i].y : sums[i].z) / 16.0;
        }
        for (std::size_t k = 0; k < 12; ++k) {
            sum[k] += block[k];
            square[k] += block[k] * block[k];
        }
    }
    Blocks out;
    for (std::size_t k = 0; k < 12; ++k) {
        const double m = sum[k] / passes;
        out.mean.push_back(m);
        out.variance.push_back((square[k] / passes - m * m) / (passes - 1));
    }
    return out;
}

TEST(Lamps, LightsChosenByPowerGiveTheSumOfEachAlone) {
    const PunctualLight point = point_lamp(v3(0.5f, 1.5f, 0.8f), v3(0.8f, 0.8f, 0.8f));
    const PunctualLight spot = spot_lamp(v3(-0.8f, 1.6f, 0.9f), v3(0.4f, -1.0f, -0.5f), v3(3.0f, 2.0f, 1.0f), 0.2f, 0.6f);
    const PunctualLight sun = sun_lamp(v3(0.3f, -1.0f, -0.6f), v3(0.3f, 0.3f, 0.4f), 0.05f);
    Scene both = room();
    both.lights = {point, spot, sun};
    both.objects.push_back({Sphere{v3(0.9f, 1.4f, -0.5f), 0.1f}, Emissive{v3(3.0f, 3.0f, 3.0f)}});  // a surface lamp too
    const Blocks all = block_means(both, 400);
    std::vector<double> summed(12), variance(all.variance);
    for (std::size_t alone = 0; alone < 4; ++alone) {
        Scene one = room();
        if (alone < 3) one.lights = {both.lights[alone]};
        else one.objects.push_back(both.objects.back());
        const Blocks b = block_means(one, 400);
        for (std::size_t k = 0; k < 12; ++k) {
            summed[k] += b.mean[k];
            variance[k] += b.variance[k];
        }
    }
    for (std::size_t k = 0; k < 12; ++k) {
        EXPECT_NEAR(all.mean[k], summed[k], 5.0 * std::sqrt(variance[k])) << "block value " << k;
        EXPECT_GT(all.mean[k], 0.01) << "block value " << k << " must be lit";
    }
}

TEST(Lamps, NoBounceEverMeetsALamp) {
    // A near mirror sees the lamps' highlights only through light sampling:
    // the bounces alone find nothing at all, and weighing them with the
    // light samples gives light sampling's own image.
    Scene s = room();
    Pbr mirror;
    mirror.roughness = 0.05f;
    s.objects[0].material = matte_materials()[1];  // the built-in diffuse step samples lights whatever the estimators
    s.objects[1].material = mirror;
    s.lights = {point_lamp(v3(0.0f, 1.2f, 1.0f), v3(1.0f, 1.0f, 1.0f)),
                sun_lamp(v3(0.0f, -0.5f, -1.0f), v3(1.0f, 1.0f, 1.0f), 0.1f)};
    const Blocks bounces = block_means(s, 20, FlatScene::Estimators::bounces_only);
    for (const double m : bounces.mean) EXPECT_EQ(m, 0.0);
    const Blocks weighed = block_means(s, 300);
    const Blocks lights = block_means(s, 300, FlatScene::Estimators::lights_only);
    for (std::size_t k = 0; k < 12; ++k) {
        EXPECT_NEAR(weighed.mean[k], lights.mean[k], 5.0 * std::sqrt(weighed.variance[k] + lights.variance[k]))
            << "block value " << k;
    }
}

TEST(Lamps, ASceneLitByLampsAloneIsLitAndNeverTheBoxsOneLamp) {
    Scene s = room();
    s.lights = {point_lamp(v3(0.0f, 1.0f, 0.0f), v3(1.0f, 1.0f, 1.0f))};
    const FlatScene alone(s);
    EXPECT_TRUE(alone.lit);
    EXPECT_FALSE(alone.one_lamp);
    Scene box = Scene::cornell_box();
    box.lights = s.lights;
    const FlatScene with_box_lamp(box);
    EXPECT_EQ(with_box_lamp.lights.size(), 2u);
    EXPECT_FALSE(with_box_lamp.one_lamp);
    // A lamp that gives nothing is never chosen.
    box.lights[0].intensity = Vec3{};
    EXPECT_TRUE(FlatScene(box).one_lamp);
}

}  // namespace
}  // namespace corvane
