/*
 * Pins the camera's origin and image plane to known numbers for the two built-in scenes. Each test
 * builds its cameras through camera() and compares the corner, the edge vectors or the centre
 * direction from forward() with expected values. The box camera turns on the spot, while the sky
 * camera moves around its scene as the angles change.
 */
#include <gtest/gtest.h>

#include "corvane/camera.hpp"

namespace corvane {
namespace {

// Angles go through a volatile so that sinf/tanf run in the library, as in
// the renderer, instead of being folded by the compiler.
Camera camera(const Scene& scene, std::uint64_t w, std::uint64_t h, float yaw, float pitch) {
    volatile float y = yaw;
    volatile float p = pitch;
    return Camera(scene, w, h, y, p);
}

// Absolute tolerance on each component, which leaves room for float rounding.
void expect_near(Vec3 actual, Vec3 expected, const char* what) {
    EXPECT_NEAR(actual.x, expected.x, 1e-5f) << what;
    EXPECT_NEAR(actual.y, expected.y, 1e-5f) << what;
    EXPECT_NEAR(actual.z, expected.z, 1e-5f) << what;
}

// The direction of the ray through the image centre.
Vec3 forward(const Camera& c) {
    // The corner plus half of each edge is the middle of the image plane. For the box's start view
    // that is (0, 1, 2), and less the origin (0, 1, 3) it gives (0, 0, -1).
    return ((c.lower_left + c.horizontal * 0.5f) + c.vertical * 0.5f) - c.origin;
}

TEST(Camera, BoxAtStartView) {
    const Camera c = camera(Scene::cornell_box(), 320, 240, 0.0f, 0.0f);
    expect_near(c.origin, v3(0, 1, 3), "origin");
    expect_near(c.lower_left, v3(-0.485294f, 0.63603f, 2), "lower_left");
    expect_near(c.horizontal, v3(0.970587f, 0, 0), "horizontal");
    expect_near(c.vertical, v3(0, 0.72794f, 0), "vertical");
}

TEST(Camera, SkySceneOrbitsAboveTheGround) {
    const Camera c = camera(Scene::sky_scene(), 320, 240, 0.0f, 0.3f);
    expect_near(c.origin, v3(0, 1.85939f, 4.39455f), "origin");
    // A pitch of 0.3 looks down here: y is -sin 0.3 and z is -cos 0.3.
    expect_near(forward(c), v3(0, -0.29552f, -0.955336f), "forward");
    expect_near(c.lower_left, v3(-0.485294f, 1.21616f, 3.54677f), "lower_left");
    expect_near(c.vertical, v3(0, 0.695428f, -0.215121f), "vertical");

    const Camera turned = camera(Scene::sky_scene(), 16, 12, 0.3f, 0.1f);
    expect_near(turned.origin, v3(1.3526f, 0.959234f, 4.37259f), "origin");
    expect_near(turned.horizontal, v3(0.927237f, 0, -0.286828f), "horizontal");
    expect_near(turned.vertical, v3(-0.0214763f, 0.724304f, -0.069427f), "vertical");
}

TEST(Camera, BoxTurnsInPlace) {
    const Camera c = camera(Scene::cornell_box(), 320, 240, 0.3f, 0.1f);
    EXPECT_EQ(c.origin, v3(0, 1, 3));
    // In the box the same sign of pitch looks up: y is +sin 0.1.
    expect_near(forward(c), v3(0.294044f, 0.0998334f, -0.950564f), "forward");
}

TEST(Camera, OnlyTheAspectRatioOfTheSizeMatters) {
    const Camera reference = camera(Scene::sky_scene(), 320, 240, 0.3f, 0.1f);
    // 16 x 12, 32 x 24 and 64 x 48 are all 4:3, like the reference.
    for (const std::uint64_t scale : {1, 2, 4}) {
        const Camera c = camera(Scene::sky_scene(), 16 * scale, 12 * scale, 0.3f, 0.1f);
        expect_near(c.lower_left, reference.lower_left, "lower_left");
        expect_near(c.horizontal, reference.horizontal, "horizontal");
        expect_near(c.vertical, reference.vertical, "vertical");
    }
}

}  // namespace
}  // namespace corvane
