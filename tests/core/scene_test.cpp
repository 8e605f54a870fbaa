/*
 * Tests how a Scene finds the nearest surface along a ray, what the hit reports, and what the
 * checker pattern, the built-in scenes and the scene fingerprint hold to. Small scenes built from
 * a floor quad or a ball isolate the rules for ties, normals and limits. Rays through the built-in
 * scenes then check the same path against known walls, light and glass. The fingerprint tests
 * change one property of a copy at a time and compare hashes.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

#include "corvane/scene.hpp"
#include "images/texture.hpp"

namespace corvane {
namespace {

// Two materials that compare unequal, so a hit's material tells which of two coinciding objects
// was chosen.
const Material kRed = Diffuse{v3(1, 0, 0)};
const Material kBlue = Diffuse{v3(0, 0, 1)};
// The square from -1 to 1 in x and z at height y = 0; its geometric normal is +y.
const Quad kFloor{1, -1.0f, 1.0f, -1.0f, 1.0f, 0.0f};

Scene scene_of(std::vector<Object> objects) {
    Scene scene;
    scene.objects = std::move(objects);
    return scene;
}

TEST(SceneIntersect, EmptySceneHitsNothing) {
    // The two numbers bound the hit distance: the small lower one excludes hits at the ray's own
    // start, and kNoLimit leaves the far end open.
    EXPECT_FALSE(Scene{}.intersect({v3(0, 0, 0), v3(0, 0, -1)}, 1e-4f, kNoLimit));
    EXPECT_FALSE(Scene{}.occluded({v3(0, 0, 0), v3(0, 0, -1)}, 1e-4f, kNoLimit));
}

TEST(SceneIntersect, EqualDistanceGoesToTheEarlierObject) {
    // Both floors are hit at distance 1, so only their order in the list can decide.
    const Scene scene = scene_of({{kFloor, kRed}, {kFloor, kBlue}});
    const auto hit = scene.intersect({v3(0, 1, 0), v3(0, -1, 0)}, 1e-4f, kNoLimit);
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->material, kRed);
}

TEST(SceneIntersect, NormalFacesTheRayAndFrontFaceFollowsTheGeometricNormal) {
    const Scene floor = scene_of({{kFloor, kRed}});
    const auto above = floor.intersect({v3(0, 1, 0), v3(0, -1, 0)}, 1e-4f, kNoLimit);
    ASSERT_TRUE(above);
    EXPECT_EQ(above->normal, v3(0, 1, 0));
    EXPECT_TRUE(above->front_face);
    // From below, the geometric normal +y points along the ray, so the reported normal is flipped
    // and front_face is false.
    const auto below = floor.intersect({v3(0, -1, 0), v3(0, 1, 0)}, 1e-4f, kNoLimit);
    ASSERT_TRUE(below);
    EXPECT_EQ(below->normal, v3(0, -1, 0));
    EXPECT_FALSE(below->front_face);

    const Scene ball = scene_of({{Sphere{v3(0, 0, -5), 1.0f}, kRed}});
    const auto outside = ball.intersect({v3(0, 0, 0), v3(0, 0, -1)}, 1e-4f, kNoLimit);
    ASSERT_TRUE(outside);
    EXPECT_EQ(outside->point, v3(0, 0, -4));
    EXPECT_EQ(outside->normal, v3(0, 0, 1));
    EXPECT_TRUE(outside->front_face);
    // Starting at the centre, the ray leaves at (1, 0, -5), where the outward normal is (1, 0, 0).
    // It points along the ray and is flipped as for the floor.
    const auto inside = ball.intersect({v3(0, 0, -5), v3(1, 0, 0)}, 1e-4f, kNoLimit);
    ASSERT_TRUE(inside);
    EXPECT_EQ(inside->normal, v3(-1, 0, 0)) << "toward the centre";
    EXPECT_FALSE(inside->front_face);
}

// The floor lies at distance exactly 1, so a limit of 1 must miss and 1.5 must hit. Both intersect
// and occluded have to agree on this, or a shadow test up to a surface could count that surface as
// its own blocker.
TEST(SceneIntersect, UpperLimitIsExclusive) {
    const Scene floor = scene_of({{kFloor, kRed}});
    const Ray down{v3(0, 1, 0), v3(0, -1, 0)};
    EXPECT_FALSE(floor.intersect(down, 1e-4f, 0.5f));
    EXPECT_FALSE(floor.intersect(down, 1e-4f, 1.0f));
    EXPECT_FALSE(floor.occluded(down, 1e-4f, 1.0f));
    EXPECT_TRUE(floor.occluded(down, 1e-4f, 1.5f));
}

TEST(Checker, ParityOfTheCellSumPicksTheAlbedo) {
    const Checker checker{v3(1, 1, 1), v3(0, 0, 0), 0.5f};
    const float inf = std::numeric_limits<float>::infinity();
    // With cells 0.5 wide, x = 0.75 falls in cell 1 and x = -0.25 in cell -1, as the division
    // rounds down and not towards zero. The differing y values show that height plays no part.
    struct Case {
        Vec3 point;
        bool odd;
    } cases[] = {
        {v3(0.25f, 7, 0.25f), false},     // 0 + 0
        {v3(-0.25f, -3, 0.25f), true},    // -1 + 0: -1 is odd
        {v3(-0.25f, 0, -0.25f), false},   // -1 + -1
        {v3(0.75f, 0, 0.25f), true},      // 1 + 0
        {v3(3e9f, 0, 0), true},           // saturates to INT32_MAX, odd
        {v3(-3e9f, 0, 0), false},         // saturates to INT32_MIN, even
        {v3(inf, 0, 0), true},
        {v3(NAN, 0, 0), false},           // NaN converts to 0
    };
    for (const auto& c : cases) {
        EXPECT_EQ(checker.albedo_at(c.point), c.odd ? checker.odd : checker.even)
            << c.point.x << ", " << c.point.z;
    }
}

TEST(BuiltInScenes, HaveTheirObjectsLightAndCameraSettings) {
    const Scene box = Scene::cornell_box();
    EXPECT_EQ(box.objects.size(), 10u);
    // Tests here rely on object positions: index 6 is the light, and the fingerprint tests take
    // index 9 for a ball. std::get throws if the object holds another kind of material.
    EXPECT_EQ(std::get<Emissive>(box.objects[6].material).emission, v3(17, 13, 8)) << "the light";
    EXPECT_FALSE(box.sky);
    EXPECT_FALSE(box.orbit);
    EXPECT_EQ(box.start_pitch, 0.0f);

    const Scene sky = Scene::sky_scene();
    EXPECT_EQ(sky.objects.size(), 6u);
    EXPECT_TRUE(sky.sky);
    EXPECT_TRUE(sky.orbit);
    EXPECT_EQ(sky.start_pitch, 0.3f);
    for (const Scene* scene : {&box, &sky}) {
        for (const Object& object : scene->objects) {
            // Shapes other than spheres are passed over. Equality of height and radius puts a
            // ball's lowest point at y = 0 exactly.
            if (const auto* ball = std::get_if<Sphere>(&object.shape)) {
                EXPECT_EQ(ball->center.y, ball->radius) << "rests on the floor";
            }
        }
    }
}

TEST(BuiltInScenes, ExampleRaysMeetTheExpectedSurfaces) {
    const Scene box = Scene::cornell_box();
    const Scene sky = Scene::sky_scene();
    // The cases refer to the two scenes instead of copying them, so both must outlive the table. A
    // quad's geometric normal points along its positive axis, whatever side faces the room: the
    // red wall is met from the front, but the green wall and the light from behind, with
    // front_face false.
    struct Case {
        const char* name;
        const Scene& scene;
        Ray ray;
        Material material;
        Vec3 point;
        Vec3 normal;
        bool front_face;
    } cases[] = {
        {"back wall", box, {v3(0, 1, 3), v3(0, 0, -1)}, Diffuse{v3(0.73f, 0.73f, 0.73f)}, v3(0, 1, -1),
         v3(0, 0, 1), true},
        {"light before ceiling", box, {v3(0, 1, 0), v3(0, 1, 0)}, Emissive{v3(17, 13, 8)}, v3(0, 1.98f, 0),
         v3(0, -1, 0), false},
        {"red wall", box, {v3(0, 1, 3), v3(-1, 0, 0)}, Diffuse{v3(0.65f, 0.05f, 0.05f)}, v3(-1, 1, 3),
         v3(1, 0, 0), true},
        {"green wall", box, {v3(0, 1, 3), v3(1, 0, 0)}, Diffuse{v3(0.12f, 0.45f, 0.15f)}, v3(1, 1, 3),
         v3(-1, 0, 0), false},
        {"glass ball from above", sky, {v3(0, 5, 0), v3(0, -1, 0)}, Glass{1.5f}, v3(0, 1.2f, 0), v3(0, 1, 0),
         true},
    };
    for (const auto& c : cases) {
        const auto hit = c.scene.intersect(c.ray, 1e-4f, kNoLimit);
        // ASSERT leaves the test on a miss, before the empty hit is read below.
        ASSERT_TRUE(hit) << c.name;
        EXPECT_EQ(hit->material, c.material) << c.name;
        EXPECT_NEAR(hit->point.x, c.point.x, 1e-5f) << c.name;
        EXPECT_NEAR(hit->point.y, c.point.y, 1e-5f) << c.name;
        EXPECT_NEAR(hit->point.z, c.point.z, 1e-5f) << c.name;
        EXPECT_NEAR(hit->normal.x, c.normal.x, 1e-5f) << c.name;
        EXPECT_NEAR(hit->normal.y, c.normal.y, 1e-5f) << c.name;
        EXPECT_NEAR(hit->normal.z, c.normal.z, 1e-5f) << c.name;
        EXPECT_EQ(hit->front_face, c.front_face) << c.name;
    }
    EXPECT_FALSE(sky.intersect({v3(0, 3, 0), v3(0, 1, 0)}, 1e-4f, kNoLimit)) << "straight up sees the sky";
}

}  // namespace
}  // namespace corvane

namespace corvane {
namespace {

// The name is left out of the fingerprint, while geometry counts down to a tiny shift or the order
// of a triangle's corners.
TEST(SceneFingerprint, FollowsWhatShapesTheImageAndNothingElse) {
    const Scene box = Scene::cornell_box();
    Scene renamed = box;
    renamed.name = "another name";
    EXPECT_EQ(scene_fingerprint(box), scene_fingerprint(renamed));
    Scene moved = box;
    // Floats near 1 are about 1.2e-7 apart, so a step of 1e-6 still changes the stored coordinate
    // in this box, whose walls stand at x = -1 and 1.
    std::get<Sphere>(moved.objects[9].shape).center.x += 1e-6f;
    Scene mesh = box;
    mesh.objects.push_back({Mesh{{v3(0, 0, 0), v3(1, 0, 0), v3(0, 1, 0)}, {{0, 1, 2}}, {}, {}}, Diffuse{}});
    Scene other_mesh = mesh;
    // Same vertices, opposite winding: only the index order differs from the first mesh.
    std::get<Mesh>(other_mesh.objects.back().shape).triangles[0] = {0, 2, 1};
    for (const Scene* s : {&moved, &mesh, &other_mesh}) EXPECT_NE(scene_fingerprint(*s), scene_fingerprint(box));
    EXPECT_NE(scene_fingerprint(mesh), scene_fingerprint(other_mesh));
}

TEST(SceneFingerprint, FollowsThePbrDielectricLayerAndTransmission) {
    Scene plain = Scene::cornell_box();
    plain.objects[9].material = Pbr{};
    // Works on a copy of the plain scene, so each fingerprint reflects one change alone. The new
    // value must differ from the Pbr default, or the fingerprint would not move.
    const auto with = [&](auto change) {
        Scene s = plain;
        change(std::get<Pbr>(s.objects[9].material));
        return scene_fingerprint(s);
    };
    const auto texture = std::make_shared<const Texture>(Texture{1, 1, {v3(1, 1, 1)}, Wrap::repeat});
    const std::uint64_t changed[] = {
        with([](Pbr& m) { m.ior = 1.25f; }),
        with([](Pbr& m) { m.specular = 0.5f; }),
        with([](Pbr& m) { m.specular_color = v3(1, 0.5f, 1); }),
        with([&](Pbr& m) { m.specular_texture.image = texture; }),
        with([&](Pbr& m) { m.specular_color_texture.image = texture; }),
        with([](Pbr& m) { m.transmission = 0.5f; }),
        with([&](Pbr& m) { m.transmission_texture.image = texture; }),
        with([](Pbr& m) { m.thickness = 1.0f; }),
        with([](Pbr& m) { m.attenuation_color = v3(1, 0.5f, 1); }),
        with([](Pbr& m) { m.attenuation_distance = 2.0f; }),
    };
    for (const std::uint64_t f : changed) EXPECT_NE(f, scene_fingerprint(plain));
    // Entries 3, 4 and 6 put the same image into different slots, so hashing the image without its
    // slot would make them equal.
    EXPECT_NE(changed[3], changed[4]) << "which texture it is";
    EXPECT_NE(changed[6], changed[4]) << "which texture it is";
}

}  // namespace
}  // namespace corvane
