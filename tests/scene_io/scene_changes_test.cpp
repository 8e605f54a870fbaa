// A host's lighting changes on the scenes it loads: built-in scenes and
// models alike, the map read as a scene file's own, the floor placed from
// the scene's bounds, and every change that cannot be made refused by
// option.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "corvane/scene_changes.hpp"
#include "corvane/scene_file.hpp"
#include "core/triangle_test.hpp"
#include "images/environment_map.hpp"
#include "support/temp_folder.hpp"

namespace corvane {
namespace {

// Lighting options go in as a LightingChanges, load_named_scene applies them, and the resulting
// Scene is compared with the unchanged one, with a scene file's reading of the same values, or
// with a second load from recorded file contents. Small builders set just the settings they are
// named for, so a test can add further ones to the value they return. Refusals come in two kinds,
// SceneFileError when a file is at fault and std::invalid_argument when an option's value or
// combination is. The last test turns the same settings back into command line arguments and loads
// nothing.
const std::string kStudioMap = CORVANE_SOURCE_DIR "/examples/scenes/studio.hdr";
const std::string kBunny = CORVANE_SOURCE_DIR "/examples/models/bunny.obj";

// Both numbers are set here on purpose: a setting left alone is told apart from one that is given,
// so the argument list for this value spells out intensity and rotation as well as the map.
LightingChanges environment(float intensity, float rotation) {
    LightingChanges c;
    c.environment = kStudioMap;
    c.environment_intensity = intensity;
    c.environment_rotation = rotation;
    return c;
}

// The colour counts only with BackgroundChoice::colour. For black and sky it stays zero, and the
// argument list then shows just the word.
LightingChanges background(BackgroundChoice choice, Vec3 colour = {}) {
    LightingChanges c;
    c.background = choice;
    c.background_colour = colour;
    return c;
}

LightingChanges ground() {
    LightingChanges c;
    c.ground = true;
    return c;
}

// Exceptions pass straight through, which the refusal test relies on. Give read to collect the
// files the load went through; by default they are not recorded.
Scene changed(const std::string& scene, const LightingChanges& lighting, std::vector<SceneSource>* read = nullptr) {
    SceneChanges changes;
    changes.lighting = lighting;
    return load_named_scene(scene, changes, nullptr, {}, read);
}

// The map as a scene file with these keys reads it.
EnvironmentMap map_of_scene_file(const std::string& keys) {
    // The keys are pasted right after the path's closing quote, so they must be empty or begin
    // with a comma, as in , "intensity": 2.5.
    const Scene scene = parse_scene(R"({"corvane_scene": 1, "camera": {"look_at": [0, 0, 0], "distance": 3, "fov": 40},
        "background": {"environment": ")" + kStudioMap + "\"" + keys + R"(}, "objects": []})", "s.json");
    return *scene.environment;
}

// Only meshes count: spheres, quads and other shapes are skipped, so a scene without a mesh gives
// back the box as it was constructed.
Box bounds_of_meshes(const Scene& scene) {
    Box box;
    for (const Object& o : scene.objects) {
        if (const auto* mesh = std::get_if<Mesh>(&o.shape)) {
            for (const Vec3 p : mesh->positions) box.grow(p);
        }
    }
    return box;
}

TEST(SceneChanges, EachOptionOnABuiltinSceneAndAModel) {
    // Each check gets the plain scene as well as the changed one, so a row can say what must stay
    // the same and not only what must differ.
    const struct {
        const char* name;
        LightingChanges lighting;
        std::function<void(const Scene& plain, const Scene& changed)> check;
    } cases[] = {
        {"no changes", {}, [](const Scene& plain, const Scene& c) { EXPECT_EQ(c, plain); }},
        {"--env with intensity and rotation, as a scene file's keys give them", environment(2.5f, 30.0f),
         [](const Scene& plain, const Scene& c) {
             // ASSERT leaves only this lambda when it fails. That guards the dereference below,
             // and the loop still goes on to the next case.
             ASSERT_TRUE(c.environment);
             // Comparing with the map a scene file yields ties the options to the file's units:
             // 2.5 and 30 must mean the same in both places.
             EXPECT_EQ(*c.environment, map_of_scene_file(R"(, "intensity": 2.5, "rotation": 30)"));
             EXPECT_EQ(c.objects, plain.objects);
         }},
        {"--background black", background(BackgroundChoice::black),
         [](const Scene&, const Scene& c) {
             EXPECT_FALSE(c.sky);
             EXPECT_EQ(c.background, Vec3{});
             EXPECT_FALSE(c.environment);
         }},
        {"--background R,G,B", background(BackgroundChoice::colour, v3(0.2f, 0.3f, 0.4f)),
         [](const Scene&, const Scene& c) {
             EXPECT_FALSE(c.sky);
             EXPECT_EQ(c.background, v3(0.2f, 0.3f, 0.4f));
         }},
        {"--background sky", background(BackgroundChoice::sky), [](const Scene&, const Scene& c) { EXPECT_TRUE(c.sky); }},
        {"--ground", ground(),
         [](const Scene& plain, const Scene& c) {
             // The size must be right before end() - 1 is used below, since stepping back from the
             // end of an empty vector is undefined.
             ASSERT_EQ(c.objects.size(), plain.objects.size() + 1);
             EXPECT_EQ(std::vector<Object>(c.objects.begin(), c.objects.end() - 1), plain.objects) << "added last";
             ASSERT_TRUE(std::holds_alternative<Quad>(c.objects.back().shape));
             // Axis 1 is y, so the quad is horizontal: its offset is a height, and its a and b
             // ranges run along x and z.
             EXPECT_EQ(std::get<Quad>(c.objects.back().shape).axis, 1u) << "level";
             ASSERT_TRUE(std::holds_alternative<Diffuse>(c.objects.back().material));
             EXPECT_EQ(std::get<Diffuse>(c.objects.back().material).albedo, v3(0.5f, 0.5f, 0.5f));
         }},
    };
    // The braced list needs one element type to be deduced, so the bunny's path is passed as a C
    // string next to the two literals.
    for (const std::string scene : {"sky", "cornell", kBunny.c_str()}) {
        const Scene plain = load_named_scene(scene);
        for (const auto& c : cases) {
            SCOPED_TRACE(scene + ": " + c.name);
            c.check(plain, changed(scene, c.lighting));
        }
    }
}

// Under a model, the floor lies just below its lowest point and reaches far
// past the view, which is what makes it meet the horizon.
TEST(SceneChanges, TheGroundLiesJustUnderAModelAndReachesFarPastTheView) {
    const Scene plain = load_named_scene(kBunny);
    const Box box = bounds_of_meshes(plain);
    // The floor is found by position, as the last object. Were it some other shape, std::get would
    // throw and fail the test.
    const Quad floor = std::get<Quad>(changed(kBunny, ground()).objects.back().shape);
    // Half the box's diagonal, the radius of a sphere around the box, gives the size that the gap
    // below is measured against.
    const float radius = length(box.hi - box.lo) * 0.5f;
    EXPECT_LT(floor.offset, box.lo.y);
    EXPECT_GT(floor.offset, box.lo.y - radius * 1e-3f) << "no gap one could see";
    // With a radius of 1 and a camera distance of 3, reach is 4, and the floor must go more than
    // 200 past the box on each of its four sides.
    const float reach = radius + plain.distance;
    EXPECT_LT(floor.a_min, box.lo.x - 50.0f * reach);
    EXPECT_GT(floor.a_max, box.hi.x + 50.0f * reach);
    EXPECT_LT(floor.b_min, box.lo.z - 50.0f * reach);
    EXPECT_GT(floor.b_max, box.hi.z + 50.0f * reach);

    // Seen from a camera far from the scene, it reaches past the eye.
    const std::string far_camera = R"({"corvane_scene": 1, "camera": {"look_at": [0, 0, 0], "distance": 1000, "fov": 40},
        "materials": {"m": {"type": "diffuse", "albedo": [0.8, 0.8, 0.8]}},
        "objects": [{"type": "sphere", "center": [0, 2, 0], "radius": 1, "material": "m"}]})";
    testing_support::TempFolder folder;
    const std::string path = (folder.path() / "far.json").string();
    // The unnamed stream is destroyed at the end of this statement, so the text is flushed and
    // closed before the scene is loaded.
    std::ofstream(path) << far_camera;
    const Quad seen_from_afar = std::get<Quad>(changed(path, ground()).objects.back().shape);
    // The sphere's centre is at height 2 and its radius is 1, so its lowest point is at 1 and the
    // floor must lie between 0.999 and 1.
    EXPECT_LT(seen_from_afar.offset, 1.0f);
    EXPECT_GT(seen_from_afar.offset, 0.999f);
    // The eye is 1000 away from a sphere of radius 1. A floor sized by the objects alone would end
    // long before the eye; this one has to pass 50000.
    EXPECT_GT(seen_from_afar.a_max, 50.0f * 1000.0f);
}

// Another process builds the same scene from the files this one read,
// the map among them, and never from the disk.
TEST(SceneChanges, TheMapIsAmongTheFilesReadAndBuildsTheSameSceneElsewhere) {
    LightingChanges lighting = environment(1.5f, -90.0f);
    lighting.ground = true;
    for (const std::string scene : {"sky", kBunny.c_str()}) {
        SCOPED_TRACE(scene);
        std::vector<SceneSource> read;
        const Scene here = changed(scene, lighting, &read);
        // back() on an empty vector is undefined, so the test must stop here if nothing was
        // recorded.
        ASSERT_FALSE(read.empty());
        // The map has to be the last entry, because the check further down removes it by dropping
        // the last one.
        EXPECT_EQ(read.back().path, kStudioMap) << "its path as given";
        SceneChanges changes;
        // The recorded files carry contents only. The options are no part of them, so the second
        // load has to be given the same changes again.
        changes.lighting = lighting;
        EXPECT_EQ(load_named_scene_from(read, scene, changes), here);
        // The map still exists on disk, so a throw here shows that a file absent from the list is
        // not fetched from there.
        std::vector<SceneSource> without_map(read.begin(), read.end() - 1);
        EXPECT_THROW(load_named_scene_from(without_map, scene, changes), SceneFileError);
    }
}

// --env-intensity and --env-rotation alone change a scene's own map.
TEST(SceneChanges, IntensityOrRotationAloneChangeTheScenesOwnMap) {
    const std::string studio = CORVANE_SOURCE_DIR "/examples/scenes/studio.json";
    const Scene own = load_named_scene(studio);
    ASSERT_TRUE(own.environment);
    LightingChanges brighter;
    // Neither a map nor a rotation is named, so both must come from the scene. The same kind of
    // request on a scene without a map is refused in the next test.
    brighter.environment_intensity = 3.0f;
    const Scene changed_scene = changed(studio, brighter);
    EXPECT_EQ(changed_scene.environment->scale(), 3.0f);
    EXPECT_EQ(changed_scene.environment->rotation(), own.environment->rotation()) << "its own rotation kept";
    EXPECT_EQ(changed_scene.environment->texels(), own.environment->texels());
}

// The file_error flag says which exception type a row must end in, and each handler checks it, so
// a refusal of the wrong kind fails even when its text is right.
TEST(SceneChanges, ChangesThatCannotBeMadeAreRefusedByOption) {
    testing_support::TempFolder folder;
    const std::string bad_map = (folder.path() / "bad.hdr").string();
    std::ofstream(bad_map) << "not an image";
    const std::string empty_scene = (folder.path() / "empty.json").string();
    // This scene is valid in itself, as a file may have no objects. It is refused only once a
    // floor is asked for.
    std::ofstream(empty_scene) << R"({"corvane_scene": 1, "camera": {"look_at": [0, 0, 0], "distance": 3, "fov": 40},
        "objects": []})";
    const std::string missing = (folder.path() / "missing.hdr").string();

    LightingChanges missing_map;
    missing_map.environment = missing;
    LightingChanges not_a_map;
    not_a_map.environment = bad_map;
    LightingChanges alone;
    alone.environment_rotation = 10.0f;
    LightingChanges map_and_background = environment(1.0f, 0.0f);
    map_and_background.background = BackgroundChoice::black;
    const struct {
        const char* name;
        std::string scene;
        LightingChanges lighting;
        bool file_error;
        // For a file error this is only the message's ending, because the path before it depends
        // on the temporary folder. For the others it is the whole message.
        std::string says;
    } cases[] = {
        {"a missing map", "sky", missing_map, true, "missing.hdr': cannot read: No such file or directory"},
        {"a file that is no map", kBunny, not_a_map, true, "bad.hdr': is neither a Radiance HDR nor an OpenEXR image"},
        {"a negative intensity", "sky", environment(-1.0f, 0.0f), false,
         "--env-intensity: -1 is not a finite number, 0 or more"},
        {"a rotation without a map", "sky", alone, false,
         "--env-rotation: the scene has no environment map to change; name one with --env FILE"},
        {"a negative colour", "sky", background(BackgroundChoice::colour, v3(0.5f, -0.1f, 0.5f)), false,
         "--background: each of R, G and B must be a finite number from 0 to 1e+20"},
        {"a map and a background", "sky", map_and_background, false,
         "--background: --env gives the background already; give one of them"},
        {"a floor under nothing", empty_scene, ground(), false,
         "--ground: the scene has no objects, so no lowest point to put a floor under"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            changed(c.scene, c.lighting);
            ADD_FAILURE() << "not refused";
        } catch (const SceneFileError& e) {
            // Named by the option and the path as given (a long one shortened).
            EXPECT_TRUE(c.file_error) << e.what();
            EXPECT_TRUE(std::string(e.what()).starts_with("--env '")) << e.what();
            EXPECT_TRUE(std::string(e.what()).ends_with(c.says)) << e.what();
        } catch (const std::invalid_argument& e) {
            EXPECT_FALSE(c.file_error) << e.what();
            // One side is a std::string, so this compares the characters and not two pointers.
            EXPECT_EQ(e.what(), c.says);
        }
    }
}

// One spelling per setting: what files record and resumed renders compare.
TEST(SceneChanges, ArgumentsAreCanonical) {
    LightingChanges everything = environment(2.0f, 0.1f);
    everything.ground = true;
    LightingChanges colour = background(BackgroundChoice::colour, v3(0.2f, 1.0f, 0.0f));
    const struct {
        LightingChanges lighting;
        // Numbers take a short decimal form that names the float: 0.1f gives 0.1 and not
        // 0.100000001, 1000 stays 1000, and 1e-5f gives 1e-05. The order is fixed too, with the
        // map first and the floor last.
        std::vector<std::string> arguments;
    } cases[] = {
        {{}, {}},
        {everything, {"--env", kStudioMap, "--env-intensity", "2", "--env-rotation", "0.1", "--ground"}},
        {colour, {"--background", "0.2,1,0"}},
        {environment(1000.0f, 90.0f), {"--env", kStudioMap, "--env-intensity", "1000", "--env-rotation", "90"}},
        {environment(1e20f, 1e-5f), {"--env", kStudioMap, "--env-intensity", "1e+20", "--env-rotation", "1e-05"}},
        {environment(0.3f, 123456.7f), {"--env", kStudioMap, "--env-intensity", "0.3", "--env-rotation", "123456.7"}},
        {background(BackgroundChoice::black), {"--background", "black"}},
        {background(BackgroundChoice::sky), {"--background", "sky"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(lighting_arguments(c.lighting), c.arguments);
        SceneChanges changes;
        changes.lighting = c.lighting;
        EXPECT_EQ(scene_change_arguments(changes), c.arguments);
        // empty() must agree with the argument list: a change that prints nothing counts as no
        // change, and one that prints something does not.
        EXPECT_EQ(changes.empty(), c.arguments.empty());
    }
}

}  // namespace
}  // namespace corvane
