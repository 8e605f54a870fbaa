/*
 * Checks colour clamping and the sky gradient directly, then ray tracing through Renderer, by
 * single rows and by whole passes. Tests that need a special view or an empty scene change the
 * renderer's scene through RendererAccess before they trace.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "integrator.hpp"
#include "corvane/renderer.hpp"
#include "renderer_access.hpp"

namespace corvane {
namespace {

TEST(Integrator, SamplesAboveTheLimitKeepTheirHue) {
    // The largest component, 17, is brought to 12 and the others follow by the same factor: 13 *
    // 12 / 17 = 9.176471.
    EXPECT_EQ(clamp_sample(v3(17, 13, 8)), v3(12.0f, 9.176471f, 5.647059f));
    EXPECT_EQ(clamp_sample(v3(12, 3, 1)), v3(12, 3, 1)) << "exactly 12 is left alone";
    EXPECT_EQ(clamp_sample(v3(NAN, 24, 6)).y, 12.0f) << "NaN is passed over by the maximum";
}

TEST(Integrator, SkyGradient) {
    EXPECT_EQ(sky_colour(v3(0, 1, 0)), v3(0.45f, 0.65f, 1.0f));
    // A level direction gets the midpoint of the two end colours: (1 + 0.45) / 2 = 0.725.
    EXPECT_EQ(sky_colour(v3(1, 0, 0)), v3(0.725f, 0.825f, 1.0f));
    EXPECT_EQ(sky_colour(v3(0, -1, 0)), v3(1, 1, 1));
}

TEST(Integrator, EmptySpanAddsNothing) {
    const Renderer r(4, 4, Scene::cornell_box());
    // There is no expectation: the test passes when the call returns normally.
    r.trace_row(0, 0, {});
}

TEST(Integrator, CameraRayOntoTheLightGivesTheClampedEmission) {
    // A one-pixel camera with a narrow field of view aimed at the ceiling light.
    Renderer r(1, 1, Scene::cornell_box());
    RendererAccess::scene(r).fov = 0.5f;
    r.set_camera(0.0f, std::atan2(0.98f, 3.0f));
    for (std::uint32_t pass = 0; pass < 4; ++pass) {
        // A fresh zero sum for each pass, so the value compared below is one pass's contribution.
        Vec3 sum{};
        r.trace_row(0, pass, {&sum, 1});
        EXPECT_EQ(sum, v3(12.0f, 9.176471f, 5.647059f));
    }
}

TEST(Integrator, EscapingRaysSeeBlackInTheBoxAndSkyOutside) {
    Renderer box(6, 4, Scene::cornell_box());
    RendererAccess::scene(box).objects.clear();
    box.render_pass();
    for (const Vec3& s : box.film().sums()) EXPECT_EQ(s, Vec3{});

    Renderer sky(6, 4, Scene::sky_scene());
    RendererAccess::scene(sky).objects.clear();
    sky.render_pass();
    for (const Vec3& s : sky.film().sums()) {
        // Blue is 1 at both ends of the gradient and so exact; red lies strictly between its ends
        // unless a ray points straight up or down.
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
            EXPECT_LE(max_component(s), kSampleLimit);
            EXPECT_GE(std::fmin(std::fmin(s.x, s.y), s.z), 0.0f);
        }
    }
}

}  // namespace
}  // namespace corvane
