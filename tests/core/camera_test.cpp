/*
 * Checks the view frame a Camera derives from a scene, an image size and two angles, and which
 * scenes and views are rejected as numerically unusable. The frame is an eye point plus an image
 * plane given by its lower left corner and two edge vectors. Tests go through one helper to build
 * a camera and compare these vectors with fixed numbers. The later tests cover the refusal by
 * Renderer's constructor, with its exact message, and gives_finite_rays, which judges a finished
 * camera.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <stdexcept>
#include <string>

#include "corvane/camera.hpp"
#include "corvane/renderer.hpp"

namespace corvane {
namespace {

// Angles go through a volatile so that sinf/tanf run in the library, as in
// the renderer, instead of being folded by the compiler.
Camera camera(const Scene& scene, std::uint64_t w, std::uint64_t h, float yaw, float pitch) {
    volatile float y = yaw;
    volatile float p = pitch;
    return Camera(scene, w, h, y, p);
}

// The tolerance is absolute, per component, and a NaN component fails it as well. EXPECT rather
// than ASSERT lets one run report every component that is off.
void expect_near(Vec3 actual, Vec3 expected, const char* what) {
    EXPECT_NEAR(actual.x, expected.x, 1e-5f) << what;
    EXPECT_NEAR(actual.y, expected.y, 1e-5f) << what;
    EXPECT_NEAR(actual.z, expected.z, 1e-5f) << what;
}

// The direction of the ray through the image centre.
Vec3 forward(const Camera& c) {
    // With the numbers of BoxAtStartView the plane's centre is (0, 1, 2) and the eye (0, 1, 3),
    // which gives (0, 0, -1). The plane lies one unit from the eye, so the result has length 1
    // without being normalized.
    return ((c.lower_left + c.horizontal * 0.5f) + c.vertical * 0.5f) - c.origin;
}

TEST(Camera, BoxAtStartView) {
    const Camera c = camera(Scene::cornell_box(), 320, 240, 0.0f, 0.0f);
    expect_near(c.origin, v3(0, 1, 3), "origin");
    // The vertical edge is 2 * tan(20 degrees) = 0.72794 and the horizontal one 4/3 of that,
    // 0.970587. The corner is the plane's centre (0, 1, 2) minus half of each edge.
    expect_near(c.lower_left, v3(-0.485294f, 0.63603f, 2), "lower_left");
    expect_near(c.horizontal, v3(0.970587f, 0, 0), "horizontal");
    expect_near(c.vertical, v3(0, 0.72794f, 0), "vertical");
}

TEST(Camera, SkySceneOrbitsAboveTheGround) {
    const Camera c = camera(Scene::sky_scene(), 320, 240, 0.0f, 0.3f);
    // The eye circles (0, 0.5, 0) at distance 4.6: y = 0.5 + 4.6 * sin(0.3) = 1.85939 and z = 4.6
    // * cos(0.3) = 4.39455. A positive pitch lifts the eye, so the view points down.
    expect_near(c.origin, v3(0, 1.85939f, 4.39455f), "origin");
    expect_near(forward(c), v3(0, -0.29552f, -0.955336f), "forward");
    expect_near(c.lower_left, v3(-0.485294f, 1.21616f, 3.54677f), "lower_left");
    expect_near(c.vertical, v3(0, 0.695428f, -0.215121f), "vertical");

    const Camera turned = camera(Scene::sky_scene(), 16, 12, 0.3f, 0.1f);
    // Yaw swings the eye towards +x: 4.6 * sin(0.3) * cos(0.1) = 1.3526. The horizontal edge keeps
    // y = 0, so turning never tilts the horizon.
    expect_near(turned.origin, v3(1.3526f, 0.959234f, 4.37259f), "origin");
    expect_near(turned.horizontal, v3(0.927237f, 0, -0.286828f), "horizontal");
    expect_near(turned.vertical, v3(-0.0214763f, 0.724304f, -0.069427f), "vertical");
}

TEST(Camera, BoxTurnsInPlace) {
    const Camera c = camera(Scene::cornell_box(), 320, 240, 0.3f, 0.1f);
    // Without orbit the angles must leave the eye untouched, hence the exact comparison. Here a
    // positive pitch looks up and a positive yaw looks towards +x, the reverse of the orbiting
    // view's direction.
    EXPECT_EQ(c.origin, v3(0, 1, 3));
    expect_near(forward(c), v3(0.294044f, 0.0998334f, -0.950564f), "forward");
}

TEST(Camera, OnlyTheAspectRatioOfTheSizeMatters) {
    const Camera reference = camera(Scene::sky_scene(), 320, 240, 0.3f, 0.1f);
    // 16x12, 32x24 and 64x48 share the 4:3 ratio of the 320x240 reference, so the same frame must
    // come out.
    for (const std::uint64_t scale : {1, 2, 4}) {
        const Camera c = camera(Scene::sky_scene(), 16 * scale, 12 * scale, 0.3f, 0.1f);
        expect_near(c.lower_left, reference.lower_left, "lower_left");
        expect_near(c.horizontal, reference.horizontal, "horizontal");
        expect_near(c.vertical, reference.vertical, "vertical");
    }
}

// Scenes built in code (hosts, Python) meet the rule scene files meet: a
// view or value that cannot give finite samples is refused by the renderer
// instead of drawn as a NaN or black picture.
TEST(Camera, RenderersRefuseScenesThatCannotGiveFiniteSamples) {
    // Returns the message of the refusal, or "(accepted)" if construction succeeds. Each call
    // changes a fresh sky scene, so no case sees another's damage. An exception of another type is
    // not caught here and fails the test.
    const auto refusal = [](const std::function<void(Scene&)>& change, std::uint64_t w = 8, std::uint64_t h = 8) {
        Scene scene = Scene::sky_scene();
        change(scene);
        try {
            Renderer(w, h, scene);
        } catch (const std::invalid_argument& e) {
            return std::string(e.what());
        }
        return std::string("(accepted)");
    };
    // Some of these values are finite themselves but leave float range when squared: 2e19 gives
    // 4e38, above the largest float of about 3.4e38, and 1e-30 gives 1e-60, which becomes 0.
    // Comparing the whole message proves that the intended check fired, and with the right object
    // index.
    const struct {
        const char* what;
        std::function<void(Scene&)> change;
        const char* message;
    } cases[] = {
        {"far eye", [](Scene& s) { s.distance = 2e19f; },
         "the scene's distance puts the eye too near look_at or too far from it for the view to be computed in floats"},
        {"far look_at", [](Scene& s) { s.look_at = v3(3e38f, 3e38f, 3e38f); },
         "the scene's look_at is too far out for the eye to be told from its image plane in floats"},
        {"tiny up", [](Scene& s) { s.up = v3(0.0f, 1e-30f, 0.0f); },
         "the scene's up gives no direction in floats: it is zero, too short or too long"},
        {"NaN back", [](Scene& s) { s.back = v3(NAN, 0.0f, 1.0f); },
         "the scene's back gives no direction in floats: it is zero, too short or too long"},
        {"fov", [](Scene& s) { s.fov = 180.0f; }, "the scene's fov must be above 0 and below 180 degrees"},
        {"albedo", [](Scene& s) { s.objects[1].material = Diffuse{v3(1e10f, 0.0f, 0.0f)}; },
         "object 1's albedo must have every component from 0 to 10"},
        {"emission", [](Scene& s) { s.objects[0].material = Emissive{v3(0.0f, INFINITY, 0.0f)}; },
         "object 0's emission must have every component from 0 to 1e+20"},
        {"fuzz", [](Scene& s) { s.objects[0].material = Metal{v3(0.5f, 0.5f, 0.5f), NAN}; },
         "object 0's fuzz must be a finite number, not negative"},
        {"ior", [](Scene& s) { s.objects[0].material = Glass{0.0f}; }, "object 0's ior must be a positive finite number"},
    };
    for (const auto& c : cases) EXPECT_EQ(refusal(c.change), c.message) << c.what;
    // The control: the unchanged scene must pass, even at one pixel, or the refusals above would
    // prove nothing.
    EXPECT_EQ(refusal([](Scene&) {}), "(accepted)");
    EXPECT_EQ(refusal([](Scene&) {}, 1, 1), "(accepted)");
}

// The rays a camera makes: finite for the built-in views and any lens, not
// where the eye and its image plane are one float apart or the frame folds.
TEST(Camera, FiniteRaysAreToldFromDegenerateViews) {
    // Floats near 1e9 are 64 apart, so a step of one unit is lost.
    Scene far = Scene::cornell_box();
    far.look_at = v3(1e9f, 1e9f, 1e9f);  // the plane one unit away rounds onto the eye
    Scene pole = Scene::sky_scene();
    // The cosine of this pitch is about -4.4e-8, so the eye's sideways offset is about 2e-7. Added
    // to 100, where floats are about 7.6e-6 apart, it vanishes and the eye stands exactly above
    // look_at, with the view along the pole. Around 0 the offset would survive.
    pole.look_at = v3(100.0f, 0.0f, 100.0f);
    Scene lens = Scene::cornell_box();
    lens.aperture = 3e38f;
    // Huge but finite angles count as valid, since their sine and cosine stay between -1 and 1; a
    // NaN angle does not.
    const struct {
        const char* what;
        Camera camera;
        bool finite;
    } cases[] = {
        {"box", camera(Scene::cornell_box(), 16, 12, 0.0f, 0.0f), true},
        {"sky, turned", camera(Scene::sky_scene(), 16, 12, 1e30f, -3e38f), true},
        {"a huge lens", camera(lens, 16, 12, 0.0f, 0.0f), true},
        {"far out", camera(far, 16, 12, 0.0f, 0.0f), false},
        {"orbit onto the pole", camera(pole, 16, 12, 0.0f, 1.5707964f), false},
        {"NaN angle", camera(Scene::sky_scene(), 16, 12, NAN, 0.0f), false},
    };
    for (const auto& c : cases) EXPECT_EQ(gives_finite_rays(c.camera), c.finite) << c.what;
}

}  // namespace
}  // namespace corvane
