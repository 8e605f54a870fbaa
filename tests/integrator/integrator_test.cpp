// Path steps seen through the integrator's entry point, on scenes small
// enough that the sample a pixel gets is known.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "corvane/renderer.hpp"
#include "integrator/integrator.hpp"

namespace corvane {
namespace {

// One pass of a width x 1 image of `scene` seen at `pitch`.
std::vector<Vec3> one_row(const Scene& scene, std::uint64_t width, float pitch, std::uint32_t pass = 0) {
    const Camera camera(scene, width, 1, 0.0f, pitch);
    std::vector<Vec3> sums(width);
    trace_rows({FlatScene(scene), camera, width, 1, {}, pass, sums});
    return sums;
}

// Nothing but an emitting wall filling the view, and no light to sample.
Scene wall(Vec3 emission) {
    Scene scene;
    scene.objects = {{Quad{2, -100.0f, 100.0f, -100.0f, 100.0f, -1.0f}, Emissive{emission}}};
    scene.distance = 3.0f;
    scene.fov = 40.0f;
    return scene;
}

// The features one pass gives a width x 1 image of `scene` looking straight
// along its view.
std::vector<FeatureSums> one_row_features(Scene scene, std::uint64_t width) {
    scene.fov = 1e-6f;
    const Camera camera(scene, width, 1, 0.0f, 0.0f);
    std::vector<Vec3> sums(width);
    std::vector<FeatureSums> features(width);
    trace_rows({FlatScene(scene), camera, width, 1, {}, 1, sums, 0, features});
    for (std::size_t x = 0; x < width; ++x) EXPECT_EQ(features[x].odd, sums[x]) << "pass 1 is odd";
    return features;
}

TEST(Integrator, FeaturesOfTheFirstNonSpecularHit) {
    Scene diffuse = wall({});
    diffuse.objects[0].material = Diffuse{v3(0.8f, 0.5f, 0.2f)};
    Scene mirror = diffuse;  // the wall behind the camera, seen in a mirror 4 in front of it
    mirror.objects = {{Quad{2, -100.0f, 100.0f, -100.0f, 100.0f, -1.0f}, Metal{v3(0.5f, 0.5f, 0.5f), 0.0f}},
                      {Quad{2, -100.0f, 100.0f, -100.0f, 100.0f, 5.0f}, Diffuse{v3(0.8f, 0.8f, 0.8f)}}};
    Scene sky;
    sky.sky = true;
    sky.distance = 1.0f;
    struct Case {
        const char* name;
        Scene scene;
        Vec3 albedo;
        Vec3 normal;
        float distance;  // 0: escaped
    } cases[] = {
        {"diffuse wall", diffuse, v3(0.8f, 0.5f, 0.2f), v3(0, 0, 1), 4.0f},
        {"bright emitter", wall(v3(2.0f, 0.5f, 0.25f)), v3(1.0f, 0.5f, 0.25f), v3(0, 0, 1), 4.0f},
        {"mirror", mirror, v3(0.4f, 0.4f, 0.4f), v3(0, 0, -1), 10.0f},
        {"sky", sky, v3(0.725f, 0.825f, 1.0f), {}, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const FeatureSums& f : one_row_features(c.scene, 3)) {
            EXPECT_NEAR(f.albedo.x, c.albedo.x, 1e-6f);
            EXPECT_NEAR(f.albedo.y, c.albedo.y, 1e-6f);
            EXPECT_NEAR(f.albedo.z, c.albedo.z, 1e-6f);
            EXPECT_EQ(f.normal, c.normal);
            EXPECT_NEAR(f.inverse_distance, c.distance == 0.0f ? 0.0f : 1.0f / c.distance, 1e-6f);
        }
    }
}

TEST(Integrator, SamplesAboveTheLimitKeepTheirHue) {
    struct Case {
        Vec3 emission;
        Vec3 sample;
    } cases[] = {
        {v3(17, 13, 8), v3(12.0f, 9.176471f, 5.647059f)},
        {v3(12, 3, 1), v3(12, 3, 1)},  // exactly the limit is left alone
        {v3(0.5f, 0, 2), v3(0.5f, 0, 2)},
    };
    for (const Case& c : cases) {
        for (const Vec3& s : one_row(wall(c.emission), 3, 0.0f)) EXPECT_EQ(s, c.sample);
    }
    // A NaN component is passed over by the maximum.
    for (const Vec3& s : one_row(wall(v3(NAN, 24, 6)), 3, 0.0f)) EXPECT_EQ(s.y, 12.0f);
}

TEST(Integrator, SkyGradientFromTheHorizonUp) {
    Scene sky;
    sky.sky = true;
    sky.distance = 1.0f;
    sky.fov = 1e-6f;  // every ray along the view
    struct Case {
        float pitch;
        Vec3 colour;
    } cases[] = {
        {0.0f, v3(0.725f, 0.825f, 1.0f)},
        {1.5707963f, v3(0.45f, 0.65f, 1.0f)},  // straight up
        {-1.5707963f, v3(1, 1, 1)},            // straight down: white below the horizon
    };
    for (const Case& c : cases) {
        for (const Vec3& s : one_row(sky, 2, c.pitch)) EXPECT_EQ(s, c.colour) << c.pitch;
    }
}

TEST(Integrator, CameraRayOntoTheLightGivesTheClampedEmission) {
    // A one-pixel camera with a narrow field of view aimed at the ceiling light.
    Scene scene = Scene::cornell_box();
    scene.fov = 0.5f;
    for (std::uint32_t pass = 0; pass < 4; ++pass) {
        EXPECT_EQ(one_row(scene, 1, std::atan2(0.98f, 3.0f), pass)[0], v3(12.0f, 9.176471f, 5.647059f));
    }
}

TEST(Integrator, EscapingRaysSeeBlackInTheBoxAndSkyOutside) {
    Scene empty_box = Scene::cornell_box();
    empty_box.objects.clear();
    Renderer box(6, 4, empty_box);
    box.render_pass();
    for (const Vec3& s : box.film().sums()) EXPECT_EQ(s, Vec3{});

    Scene empty_sky = Scene::sky_scene();
    empty_sky.objects.clear();
    Renderer sky(6, 4, empty_sky);
    sky.render_pass();
    for (const Vec3& s : sky.film().sums()) {
        EXPECT_EQ(s.z, 1.0f);
        EXPECT_GT(s.x, 0.45f);
        EXPECT_LT(s.x, 1.0f);
    }
}

TEST(Integrator, PixelSumsStayFiniteAndBoundedByTheClamp) {
    for (const bool sky : {false, true}) {
        Renderer r(32, 24, sky ? Scene::sky_scene() : Scene::cornell_box());
        r.render_pass();
        for (const Vec3& s : r.film().sums()) {
            EXPECT_TRUE(std::isfinite(s.x) && std::isfinite(s.y) && std::isfinite(s.z));
            EXPECT_LE(std::fmax(std::fmax(s.x, s.y), s.z), kSampleLimit);
            EXPECT_GE(std::fmin(std::fmin(s.x, s.y), s.z), 0.0f);
        }
    }
}

TEST(Integrator, ScenesItCannotDrawAreRefusedBeforeAnyPass) {
    Scene bad_axis = Scene::cornell_box();
    std::get<Quad>(bad_axis.objects[0].shape).axis = 3;
    EXPECT_THROW(Renderer(4, 4, bad_axis), std::out_of_range);

    Scene bad_index = Scene::cornell_box();
    bad_index.objects.push_back({Mesh{{v3(0, 0, 0), v3(1, 0, 0), v3(0, 1, 0)}, {{0, 1, 3}}, {}, {}}, Diffuse{}});
    EXPECT_THROW(Renderer(4, 4, bad_index), std::out_of_range);

    Scene bad_corner = Scene::cornell_box();
    bad_corner.objects.push_back({Triangle{v3(0, 0, 0), v3(NAN, 0, 0), v3(0, 1, 0)}, Diffuse{}});
    EXPECT_THROW(Renderer(4, 4, bad_corner), std::invalid_argument);
}

}  // namespace
}  // namespace corvane
