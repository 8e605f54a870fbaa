/*
 * Checks how a set of optional camera changes rewrites a scene's view, and what the camera built
 * from that scene then shows. The changes are applied to a copy of a scene, a camera is made at
 * the copy's start angles, and its eye, direction and lens are held against values worked out by
 * hand. Refused changes must throw with an exact message and leave the scene equal to what it was.
 * The last tests cover the changes written out as command-line arguments and the distance at which
 * a framed sphere fills the image.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "corvane/camera.hpp"
#include "core/camera_fit.hpp"

namespace corvane {
namespace {

// The view a scene opens with, at its own start angles. The default size is wider than high, so
// the height is the smaller side.
Camera start_camera(const Scene& s, std::uint64_t w = 640, std::uint64_t h = 480) {
    volatile float yaw = s.start_yaw;  // sinf and tanf run in the library, as in the renderer
    volatile float pitch = s.start_pitch;
    return Camera(s, w, h, yaw, pitch);
}

// The corner plus half of each edge is the centre of the image plane, so the line to it from the
// eye is the direction of view, however far off the plane is or however the picture is rolled.
Vec3 forward_of(const Camera& c) { return normalize(((c.lower_left + c.horizontal * 0.5f) + c.vertical * 0.5f) - c.origin); }

// The tolerance is absolute and per component, which suits unit vectors and positions of a few
// units but not large coordinates.
void expect_near(Vec3 actual, Vec3 expected, const std::string& what) {
    EXPECT_NEAR(actual.x, expected.x, 1e-4f) << what;
    EXPECT_NEAR(actual.y, expected.y, 1e-4f) << what;
    EXPECT_NEAR(actual.z, expected.z, 1e-4f) << what;
}

// A model framed alone, as a model file gives it.
Scene framed() {
    Scene s = Scene::sky_scene();
    s.objects.clear();
    s.look_at = v3(1.0f, 2.0f, 3.0f);
    s.frame_radius = 2.0f;
    s.start_pitch = 0.2f;
    // Comes last because the distance is worked out from the radius set above. 1 by 1 asks for the
    // distance of a square image.
    s.distance = eye_distance(s, 1, 1);
    return s;
}

// Takes the scene by value, so the caller's original stays available to compare with.
Scene changed(Scene s, const CameraChanges& c) {
    apply_camera_changes(s, c);
    return s;
}

// Each option's effect on the eye, the point it looks at and the lens, for
// an orbiting view (sky), a turning one (the box) and a framed model.
TEST(CameraChanges, EachOptionMovesTheViewAsDocumented) {
    const Scene sky = Scene::sky_scene();
    const Scene box = Scene::cornell_box();
    const Vec3 sky_eye = start_camera(sky).origin;
    // Each set of changes names just the fields under test; the rest stay unset, which is
    // different from being set to 0.
    const auto fov = [] { CameraChanges c; c.fov = 30.0f; return c; }();
    const auto distance = [] { CameraChanges c; c.distance = 10.0f; return c; }();
    const auto look_at = [] { CameraChanges c; c.look_at = v3(1.0f, 0.0f, 0.0f); return c; }();
    const auto position = [] { CameraChanges c; c.position = v3(0.0f, 2.0f, 5.0f); return c; }();
    // Looking from (3, 1, 0) to (0, 1, 0), the line runs along x. The distance of 2 is measured
    // from look_at, so the eye ends at (2, 1, 0) and not at the position given.
    const auto placed = [] { CameraChanges c; c.position = v3(3.0f, 1.0f, 0.0f); c.look_at = v3(0.0f, 1.0f, 0.0f);
                             c.distance = 2.0f; return c; }();
    const auto up = [] { CameraChanges c; c.up = v3(1.0f, 0.0f, 0.0f); return c; }();
    const auto lens = [] { CameraChanges c; c.aperture = 0.1f; return c; }();
    const auto focus = [] { CameraChanges c; c.aperture = 0.1f; c.focus_distance = 2.0f; return c; }();

    const struct {
        const char* what;
        Scene scene;
        std::function<void(const Scene&, const Camera&)> check;
    } cases[] = {
        {"--fov keeps the eye", changed(sky, fov),
         [&](const Scene& s, const Camera& c) { EXPECT_EQ(s.fov, 30.0f); EXPECT_EQ(c.origin, sky_eye); }},
        {"--distance moves the eye along its line", changed(sky, distance),
         [&](const Scene& s, const Camera& c) {
             EXPECT_NEAR(length(c.origin - s.look_at), 10.0f, 1e-5f);
             expect_near(normalize(c.origin - s.look_at), normalize(sky_eye - sky.look_at), "direction");
         }},
        {"--look-at keeps the eye and turns to the point", changed(sky, look_at),
         [&](const Scene& s, const Camera& c) {
             expect_near(c.origin, sky_eye, "eye");
             expect_near(forward_of(c), normalize(v3(1.0f, 0.0f, 0.0f) - sky_eye), "forward");
             // With both start angles at 0, the direction checked above comes from the scene's
             // other fields alone.
             EXPECT_EQ(s.start_yaw, 0.0f);
             EXPECT_EQ(s.start_pitch, 0.0f);
         }},
        {"--position places the eye, still looking at look_at", changed(sky, position),
         [&](const Scene& s, const Camera& c) {
             expect_near(c.origin, v3(0.0f, 2.0f, 5.0f), "eye");
             expect_near(forward_of(c), normalize(sky.look_at - v3(0.0f, 2.0f, 5.0f)), "forward");
             EXPECT_TRUE(s.orbit);
         }},
        {"--distance with --position: on that line", changed(box, placed),
         [&](const Scene& s, const Camera& c) {
             expect_near(c.origin, v3(2.0f, 1.0f, 0.0f), "eye");
             expect_near(forward_of(c), v3(-1.0f, 0.0f, 0.0f), "forward");
             EXPECT_FALSE(s.orbit);
         }},
        {"--up turns the picture about the line of sight", changed(box, up),
         [&](const Scene&, const Camera& c) {
             expect_near(c.origin, v3(0.0f, 1.0f, 3.0f), "eye");
             // The vertical edge of the image follows the direction given, while the eye stays
             // where it was.
             expect_near(normalize(c.vertical), v3(1.0f, 0.0f, 0.0f), "up");
         }},
        {"--aperture on a pinhole focuses at look_at", changed(box, lens),
         [&](const Scene& s, const Camera& c) {
             EXPECT_EQ(s.aperture, 0.1f);
             // No focus distance was given, so the lens focuses at the scene's own distance.
             EXPECT_EQ(c.focus, box.distance);
         }},
        {"--focus-distance", changed(box, focus), [&](const Scene&, const Camera& c) { EXPECT_EQ(c.focus, 2.0f); }},
        {"a framed model keeps its framing under --fov", changed(framed(), fov),
         [&](const Scene& s, const Camera& c) {
             EXPECT_EQ(s.frame_radius, 2.0f);
             // The radius is kept, so a narrower field of view has to be made up for by moving the
             // eye back.
             EXPECT_GT(length(c.origin - s.look_at), length(start_camera(framed()).origin - s.look_at));
         }},
        {"and under --aperture, focused at its centre", changed(framed(), lens),
         [&](const Scene& s, const Camera& c) { EXPECT_NEAR(c.focus, length(c.origin - s.look_at), 1e-5f); }},
        {"--distance ends the framing", changed(framed(), distance),
         [&](const Scene& s, const Camera& c) {
             // A radius of 0 means the scene is no longer framed; otherwise the radius and the
             // image's shape would place the eye, not the 10 asked for.
             EXPECT_EQ(s.frame_radius, 0.0f);
             EXPECT_NEAR(length(c.origin - s.look_at), 10.0f, 1e-5f);
         }},
        {"--look-at on a framed model keeps the framed eye", changed(framed(), look_at),
         [&](const Scene&, const Camera& c) { expect_near(c.origin, start_camera(framed()).origin, "eye"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Camera camera = start_camera(c.scene);
        // Stops the test before the checks run on a camera whose rays are not finite.
        ASSERT_TRUE(gives_finite_rays(camera));
        c.check(c.scene, camera);
    }
}

TEST(CameraChanges, NoChangesLeaveTheSceneAsItIs) {
    for (const Scene& s : {Scene::sky_scene(), Scene::cornell_box(), framed()}) EXPECT_EQ(changed(s, {}), s);
}

// Each refusal is one line naming the option and its value, and leaves the
// scene untouched.
TEST(CameraChanges, ViewsThatCannotBeUsedAreRefused) {
    // Returns the message of the refusal, or "(accepted)" when nothing was thrown, so a missing
    // refusal shows up as a plain text mismatch.
    const auto refusal = [](Scene scene, const std::function<void(CameraChanges&)>& set) {
        CameraChanges c;
        set(c);
        const Scene before = scene;
        try {
            apply_camera_changes(scene, c);
        } catch (const std::invalid_argument& e) {
            // Changes must be checked before the scene is written to: a field already set when the
            // exception is thrown would fail here.
            EXPECT_EQ(scene, before);
            return std::string(e.what());
        }
        return std::string("(accepted)");
    };
    const Scene sky = Scene::sky_scene();
    const Scene box = Scene::cornell_box();
    // Straight above look_at the view is parallel to the default up, so --up is asked for; an --up
    // of 0,2,0 is parallel too and is then blamed itself. 1e30 and 3e38 are finite, but their
    // squares overflow a float. Near 1e9 floats are 64 apart, so the eye in the --look-at case
    // stands just two steps from its target.
    const struct {
        Scene scene;
        std::function<void(CameraChanges&)> set;
        const char* message;
    } cases[] = {
        {sky, [](CameraChanges& c) { c.fov = 0.0f; }, "--fov: '0' is not above 0 and below 180 degrees"},
        {sky, [](CameraChanges& c) { c.fov = 180.0f; }, "--fov: '180' is not above 0 and below 180 degrees"},
        {sky, [](CameraChanges& c) { c.distance = -1.0f; }, "--distance: '-1' is not a positive finite distance"},
        {sky, [](CameraChanges& c) { c.aperture = -0.5f; }, "--aperture: '-0.5' is not a finite diameter, 0 or more"},
        {sky, [](CameraChanges& c) { c.focus_distance = 0.0f; },
         "--focus-distance: '0' is not a positive finite distance"},
        {sky, [](CameraChanges& c) { c.up = v3(0.0f, 0.0f, 0.0f); },
         "--up: '0,0,0' is not a direction: give three finite numbers, not all 0"},
        {sky, [](CameraChanges& c) { c.position = v3(0.0f, 0.5f, 0.0f); },
         "--position: '0,0.5,0' is look_at: the eye must stand away from it"},
        {box, [](CameraChanges& c) { c.look_at = v3(0.0f, 1.0f, 3.0f); },
         "--look-at: '0,1,3' is where the eye stands: give --position too"},
        {sky, [](CameraChanges& c) { c.position = v3(0.0f, 5.0f, 0.0f); },
         "--position: '0,5,0' makes the view straight up or down: give --up too"},
        {sky, [](CameraChanges& c) { c.position = v3(0.0f, 5.0f, 0.0f); c.up = v3(0.0f, 2.0f, 0.0f); },
         "--up: '0,2,0' points along the view: the picture has no up side"},
        {sky, [](CameraChanges& c) { c.distance = 1e30f; },
         "--distance: '1e+30' puts the eye too near look_at or too far from it for the view to be computed in floats"},
        {sky, [](CameraChanges& c) { c.position = v3(3e38f, 0.0f, 0.0f); },
         "--position: '3e+38,0,0' puts the eye too near look_at or too far from it for the view to be computed in floats"},
        {sky, [](CameraChanges& c) { c.look_at = v3(1e9f, 1e9f, 1e9f); c.position = v3(1e9f, 1e9f, 1.000000128e9f); },
         "--look-at: '1e+09,1e+09,1e+09' is too far out for the eye to be told from its image plane in floats"},
        {framed(), [](CameraChanges& c) { c.fov = NAN; }, "--fov: 'nan' is not above 0 and below 180 degrees"},
    };
    for (const auto& c : cases) EXPECT_EQ(refusal(c.scene, c.set), c.message);
}

TEST(CameraChanges, ArgumentsAreCanonicalAndReadBackAsTheSameFloats) {
    EXPECT_TRUE(camera_arguments({}).empty());
    // The fields are set in another order than they are expected in, so the output order cannot
    // depend on the caller.
    CameraChanges c;
    c.focus_distance = 2.5f;
    c.fov = 0.1f;
    c.up = v3(0.0f, -0.0f, 1e-7f);
    // Numbers are written with just enough digits to read back as the same float: a third becomes
    // 0.33333334. The sign of -0 is kept as well.
    c.look_at = v3(1.0f / 3.0f, 2.0f, 3.0f);
    // An aperture of 0 is still written out, because being set decides and not the value.
    c.aperture = 0.0f;
    c.distance = 1e20f;
    c.position = v3(-1.5f, 0.0f, 123456792.0f);
    const std::vector<std::string> expected = {
        "--fov", "0.1", "--distance", "1e+20", "--look-at", "0.33333334,2,3", "--position", "-1.5,0,123456792",
        "--up", "0,-0,1e-07", "--aperture", "0", "--focus-distance", "2.5"};
    EXPECT_EQ(camera_arguments(c), expected);
}

// The framing: the sphere's outline spans kFrameFill of the smaller field
// of view, for wide, tall and square images, with the eye as far as the
// scene's distance says for a square one.
TEST(CameraChanges, AFramedSphereFillsTheSmallerFieldOfView) {
    const Scene s = framed();
    const float tan_half = std::tan(radians_of(s.fov) * 0.5f);
    // The scene's field of view spans the height. For an image narrower than high, the tangent
    // across the width is smaller by width / height: 480 / 640 = 0.75 and 100 / 1000 = 0.1.
    const struct {
        std::uint64_t w, h;
        float smaller_tan;
    } sizes[] = {{640, 480, tan_half}, {480, 640, tan_half * 0.75f}, {300, 300, tan_half}, {100, 1000, tan_half * 0.1f}};
    for (const auto& size : sizes) {
        const Camera c = start_camera(s, size.w, size.h);
        const float d = length(c.origin - s.look_at);
        // The lines of sight that touch a sphere of radius r from distance d make an angle of
        // asin(r / d) with the axis, slightly more than atan(r / d), so the outline is larger than
        // the radius alone suggests.
        const float outline = std::tan(std::asin(s.frame_radius / d));
        EXPECT_NEAR(outline / size.smaller_tan, kFrameFill, 1e-4f) << size.w << "x" << size.h;
        EXPECT_NEAR(c.focus, d, 1e-4f * d);
    }
    // With the height as the smaller side, a wide image needs the same distance as a square one.
    EXPECT_EQ(eye_distance(s, 640, 480), s.distance);
}

}  // namespace
}  // namespace corvane
