// Scene files read into scenes: the shipped files are the built-in scenes,
// and every kind of mistake is refused with one line naming its place.
#include <gtest/gtest.h>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#include <stb/stb_image_write.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <limits>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "corvane/camera.hpp"
#include "corvane/renderer.hpp"
#include "corvane/scene_file.hpp"
#include "images/texture.hpp"
#include "scene_io/material_values.hpp"
#include "scene_io/model_file.hpp"
#include "support/temp_folder.hpp"

namespace corvane {
namespace {

// Scene texts and files are turned into Scene values here, and either the fields or the exact
// error messages are checked. parse_scene takes text, load_scene_file reads from disk, and
// load_scene_from builds a scene from contents recorded by an earlier load. Most tests are tables:
// scene_text wraps a fragment in an otherwise valid file so that one thing is wrong at a time, and
// error_of turns the outcome into a string to compare. PbrScenes adds a folder with tiny images
// for materials that name textures. Messages are mostly compared whole, so rewording one, or
// adding a key to a list of known keys, means changing the tables too.
const std::string kShipped = CORVANE_SOURCE_DIR "/examples/scenes/";

TEST(SceneFile, ShippedFilesAreTheBuiltinScenes) {
    // The first element spells out std::pair to fix the list's element type; the second can then
    // be plain braces.
    for (const auto& [file, builtin] : {std::pair{"cornell.json", Scene::cornell_box()}, {"sky.json", Scene::sky_scene()}}) {
        Scene loaded = load_scene_file(kShipped + file);
        EXPECT_EQ(loaded.name, kShipped + file) << "named by the path as given";
        // A loaded scene is named by its path and a built-in one by its own name. With that evened
        // out, the comparison covers everything else, so a change to a built-in scene must be made
        // in its file as well.
        loaded.name = builtin.name;
        EXPECT_EQ(loaded, builtin) << file;
    }
}

TEST(SceneFile, EveryShippedExampleLoadsWithoutWarningsAndRenders) {
    // The two files compared with built-in scenes above are left out here. These four have no
    // built-in twin, so they are checked by loading without a warning and by getting through a
    // render pass.
    for (const char* file : {"bunny.json", "depth.json", "studio.json", "pbr.json"}) {
        std::vector<std::string> warnings;
        const Scene scene = load_scene_file(kShipped + file, &warnings);
        EXPECT_TRUE(warnings.empty()) << file << ": " << (warnings.empty() ? "" : warnings[0]);
        // A picture of 8 by 6 pixels and a single pass keep this cheap. It shows that the renderer
        // accepts the scene and counts the pass, and says nothing about how the picture looks.
        Renderer r(8, 6, scene);
        r.render_pass();
        EXPECT_EQ(r.samples(), 1u) << file;
    }
    std::vector<std::string> warnings;
    const Scene glb = load_scene_file(CORVANE_SOURCE_DIR "/examples/models/bunny.glb", &warnings);
    EXPECT_TRUE(warnings.empty());
    EXPECT_FALSE(glb.orbit) << "seen through its own camera";
    // Scene::fov is in degrees while a glTF camera gives radians: 0.6 radians is about 34.4
    // degrees. Exact equality holds only if the loader multiplies by the same constant, as a
    // float.
    EXPECT_EQ(glb.fov, 0.6f * 57.29578f);
}

// A valid file around the given materials and objects.
std::string scene_text(const std::string& materials, const std::string& objects, const std::string& more = "") {
    return R"({"corvane_scene": 1,
 "camera": {"look_at": [0, 1, 0], "distance": 3, "fov": 40, "mode": "turn", "yaw": 0, "pitch": 0},
 "background": "black", )" + more + R"("materials": {)" + materials + R"(},
 "objects": [)" + objects + "]}";
}

// These fragments fit together by name: the ball is made of "white", so a scene that holds it must
// also declare this material or be refused for the missing name.
const std::string kWhite = R"("white": {"type": "diffuse", "albedo": [0.5, 0.5, 0.5]})";
const std::string kLamp = R"("lamp": {"type": "emissive", "emission": [4, 4, 4]})";
const std::string kBall = R"({"type": "sphere", "center": [0, 1, 0], "radius": 0.5, "material": "white"})";
const std::string kLampQuad = R"({"type": "quad", "axis": "y", "a": [-1, 1], "b": [-1, 1], "offset": 2, "material": "lamp"})";

// Only SceneFileError is turned into text. Any other exception escapes and fails the test that
// called this. The word "(accepted)" lets a test expect success in the same way as it expects a
// message.
std::string error_of(const std::string& text) {
    try {
        parse_scene(text, "scene.json");
    } catch (const SceneFileError& e) {
        return e.what();
    }
    return "(accepted)";
}

TEST(SceneFile, MistakesAreRefusedNamingTheirPlace) {
    // Two forms of place appear. Text that is not valid JSON is located by line and column: in
    // {"corvane_scene": 1,} the stray brace is character 21. Valid JSON with a wrong value is
    // located by a JSON Pointer, where a slash inside a name is written ~1, so material "a/b"
    // shows as a~1b. Numbers can fail either way: 1e999 is refused while the text is parsed,
    // whereas 1e39, which a double can still hold, is refused at its key.
    const struct {
        std::string text;
        std::string message;
    } cases[] = {
        {"{\n  \"corvane_scene\": 1,\n  \"camera\" {}\n}",
         "scene.json:3:12: unexpected '{'; expected ':' (in object separator)"},
        {R"({"corvane_scene": 1,})", "scene.json:1:21: unexpected '}'; expected string literal (in object key)"},
        {"", "scene.json:1:1: unexpected end of input; expected '[', '{', or a literal (in value)"},
        {R"({"corvane_scene": 1, "corvane_scene": 1})",
         R"(scene.json: the key "corvane_scene" appears twice in one object)"},
        {"[]", "scene.json: /: must be an object holding the scene"},
        {R"({"corvane_scene": 2, "lights": []})",
         "scene.json: /corvane_scene: format version 2, but this version of corvane reads version 1"},
        {R"({"camera": {}})", R"(scene.json: /: missing key "corvane_scene" (the format version))"},
        {scene_text(kWhite, kBall, R"("colour": "red", )"),
         "scene.json: /colour: unknown key (keys here: corvane_scene, camera, objects, background, materials)"},
        {scene_text(kWhite, R"({"type": "sphere", "center": [0, 1, 0], "radus": 0.5, "material": "white"})"),
         "scene.json: /objects/0/radus: unknown key (keys here: type, center, radius, material)"},
        {scene_text(R"("white": {"type": "diffuse", "albedo": [1, 1, 1], "fuzz": 0})", kBall),
         "scene.json: /materials/white/fuzz: unknown key (keys here: type, albedo, texture, wrap)"},
        {scene_text(kWhite, R"({"type": "sphere", "center": [0, 1, 0], "material": "white"})"),
         R"(scene.json: /objects/0: missing key "radius")"},
        {scene_text(kWhite, R"({"type": "sphere", "center": [0, 1, 0], "radius": 0.5, "material": "whte"})"),
         R"(scene.json: /objects/0/material: no material is named "whte")"},
        {scene_text(kWhite, R"({"type": "sphere", "center": [0, 1, 0], "radius": 1e999, "material": "white"})"),
         "scene.json:4:64: the number 1e999 is beyond the range of a float"},
        {scene_text(kWhite, R"({"type": "sphere", "center": [0, 1, 0], "radius": 1e39, "material": "white"})"),
         "scene.json: /objects/0/radius: must be a positive finite number"},
        {scene_text(kWhite, R"({"type": "sphere", "center": [0, 1, 0], "radius": -0.5, "material": "white"})"),
         "scene.json: /objects/0/radius: must be a positive finite number"},
        {scene_text(kWhite, R"({"type": "sphere", "center": [0, "1", 0], "radius": 0.5, "material": "white"})"),
         "scene.json: /objects/0/center/1: must be a finite number"},
        {scene_text(kWhite, R"({"type": "sphere", "center": [0, 1], "radius": 0.5, "material": "white"})"),
         "scene.json: /objects/0/center: must be an array of 3 numbers"},
        {scene_text(kWhite, R"({"type": "quad", "axis": "w", "a": [0, 1], "b": [0, 1], "offset": 0, "material": "white"})"),
         R"(scene.json: /objects/0/axis: must be one of "x", "y", "z")"},
        {scene_text(kWhite, R"({"type": "quad", "axis": "x", "a": [1, 0], "b": [0, 1], "offset": 0, "material": "white"})"),
         "scene.json: /objects/0/a: must be [min, max] with min below max"},
        {scene_text(kWhite, R"({"type": "cube", "material": "white"})"),
         R"(scene.json: /objects/0/type: must be one of "sphere", "quad", "parallelogram", "triangle", "mesh", "point", "spot", "sun")"},
        {scene_text(R"("a/b": {"type": "glass", "ior": 0})", ""), "scene.json: /materials/a~1b/ior: must be a positive finite number"},
        {scene_text(R"("dim": {"type": "emissive", "emission": [1, -1, 1]})", ""),
         "scene.json: /materials/dim/emission: must have no negative component"},
    };
    for (const auto& c : cases) EXPECT_EQ(error_of(c.text), c.message) << c.text;
}

// The parser would end the text at a NUL and drop the rest unseen; names
// in messages are escaped (a NUL would cut the message) and shortened.
TEST(SceneFile, NulBytesAndUnprintableOrLongNamesInMessages) {
    using namespace std::string_literals;
    // The text stops right before the material's name. Each case has to supply the quoted name and
    // the closing brace.
    const std::string sphere_of = R"({"type": "sphere", "center": [0, 1, 0], "radius": 0.5, "material": )";
    // About a million characters, so a message that repeated the name in full would be unusable.
    const std::string key(1 << 20, 'k');
    // A shortened name is 80 characters: the first 56, three dots and the last 21. The long number
    // in the last case is cut the same way, as 1e and 54 nines make up its first 56.
    const std::string shown_key = std::string(56, 'k') + "..." + std::string(21, 'k');
    // The s suffix on the literals matters: built from a plain C string, the text would end at its
    // first NUL. Columns count the NUL itself, so after the 35 characters of the first text it is
    // at 36. The first problem in the text wins: in the fourth case the missing colon at 18 is
    // reported, and not the NUL at 20.
    const struct {
        std::string text;
        std::string message;
    } cases[] = {
        {R"({"corvane_scene": 1, "objects": []})"s + "\0garbage"s, "scene.json:1:36: unexpected NUL byte"},
        {"{\"corvane_scene\": 1,\n \"objects\": [\0]}"s, "scene.json:2:14: unexpected NUL byte"},
        {"{\"corvane_scene\": 1, \"a\0b\": 1}"s, "scene.json:1:24: unexpected NUL byte"},
        {"{\"corvane_scene\" 1}\0"s, "scene.json:1:18: unexpected number literal; expected ':' (in object separator)"},
        {scene_text(kWhite, sphere_of + R"("bl\u0000ue\n"})"),
         R"(scene.json: /objects/0/material: no material is named "bl\x00ue\n")"},
        {scene_text(kWhite, sphere_of + R"("say \"hi\" \\ \u001b[2J"})"),
         R"(scene.json: /objects/0/material: no material is named "say \"hi\" \\ \x1b[2J")"},
        {scene_text(kWhite, R"({"type": "sphere", "ra\u0000d": 1})"),
         R"(scene.json: /objects/0/ra\x00d: unknown key (keys here: type, center, radius, material))"},
        {scene_text(kWhite, R"({"type": "sphere", ")" + key + R"(": 1})"),
         "scene.json: /objects/0/" + shown_key + ": unknown key (keys here: type, center, radius, material)"},
        {R"({"corvane_scene": 1, ")" + key + R"(": 1, ")" + key + R"(": 2})",
         "scene.json: the key \"" + shown_key + "\" appears twice in one object"},
        {scene_text(kWhite, sphere_of + "\"" + key + "\"}"),
         "scene.json: /objects/0/material: no material is named \"" + shown_key + "\""},
        {R"({"corvane_scene": 1e)" + std::string(1000, '9') + "}",
         "scene.json:1:19: the number 1e" + std::string(54, '9') + "..." + std::string(21, '9') +
             " is beyond the range of a float"},
    };
    // The printed text is cut to 200 characters, or a failure would fill the log with a million.
    for (const auto& c : cases) EXPECT_EQ(error_of(c.text), c.message) << c.text.substr(0, 200);
}

TEST(SceneFile, CameraAndBackgroundAreRead) {
    std::string text = scene_text("", "");
    // The lengths 6 and 7 include the quotes around turn and black. Should scene_text stop
    // containing these words, find would return npos and replace would throw, so the test cannot
    // pass on an unedited text.
    text.replace(text.find("\"turn\""), 6, "\"orbit\"");
    text.replace(text.find("\"black\""), 7, "\"sky\"");
    const Scene scene = parse_scene(text, "scene.json");
    EXPECT_TRUE(scene.objects.empty()) << "an empty scene shows the background";
    EXPECT_TRUE(scene.orbit);
    EXPECT_TRUE(scene.sky);
    EXPECT_EQ(scene.look_at, v3(0, 1, 0));
}

TEST(SceneFile, OptionalKeysTakeTheirNaturalValues) {
    // The camera gives only what it must, and nothing is said of mode, yaw, background or
    // aperture. The glass has no "ior" either, and the file must still be accepted.
    const Scene scene = parse_scene(R"({"corvane_scene": 1, "camera": {"look_at": [0, 0, 0], "distance": 2, "fov": 50},
        "materials": {"m": {"type": "metal", "albedo": [1, 1, 1]}, "g": {"type": "glass"},
                      "c": {"type": "checker", "even": [1, 1, 1], "odd": [0, 0, 0]}},
        "objects": []})",
                                    "scene.json");
    EXPECT_TRUE(scene.orbit) << "mode";
    EXPECT_EQ(scene.start_yaw, 0.0f);
    EXPECT_FALSE(scene.sky) << "black background";
    EXPECT_EQ(scene.background, Vec3{});
    EXPECT_EQ(scene.aperture, 0.0f) << "a pinhole";
    // Here the "materials" key itself is absent, which differs from an empty list of materials.
    // With no object to name a material, nothing is missing.
    const Scene empty = parse_scene(R"({"corvane_scene": 1, "camera": {"look_at": [0, 0, 0], "distance": 2, "fov": 50},
        "objects": []})",
                                    "scene.json");
    EXPECT_EQ(empty.objects.size(), 0u) << "no materials at all";
}

TEST(SceneFile, ObjectsOfEveryKindBackgroundColourAndTheLookAtCamera) {
    // This camera is given by position, not by distance and angles, so the loader has to work out
    // the distance, the frame and the start angles. The "up" of length 2 is deliberate and shows
    // that only its direction counts.
    const Scene scene = parse_scene(R"({"corvane_scene": 1,
        "camera": {"position": [278, 273, -800], "look_at": [278, 273, 0], "up": [0, 2, 0], "fov": 40,
                   "aperture": 2, "focus_distance": 790},
        "background": {"color": [0.1, 0.2, 0.3]},
        "materials": {"w": {"type": "diffuse", "albedo": [0.7, 0.7, 0.7]}},
        "objects": [
          {"type": "parallelogram", "corner": [0, 0, 0], "u": [555, 0, 0], "v": [0, 0, 555], "material": "w"},
          {"type": "triangle", "vertices": [[0, 0, 0], [1, 0, 0], [0, 1, 0]], "material": "w"}]})",
                                    "scene.json");
    EXPECT_EQ(std::get<Parallelogram>(scene.objects[0].shape),
              (Parallelogram{v3(0, 0, 0), v3(555, 0, 0), v3(0, 0, 555)}));
    EXPECT_EQ(std::get<Triangle>(scene.objects[1].shape), (Triangle{v3(0, 0, 0), v3(1, 0, 0), v3(0, 1, 0)}));
    EXPECT_EQ(scene.background, v3(0.1f, 0.2f, 0.3f));
    EXPECT_EQ(scene.look_at, v3(278, 273, 0));
    // The eye is at z = -800 and looks at z = 0 with x and y equal, so the distance is exactly
    // 800. The back vector points from the target to the eye, which is why it is (0, 0, -1) and
    // not (0, 0, 1).
    EXPECT_EQ(scene.distance, 800.0f);
    EXPECT_EQ(scene.back, v3(0, 0, -1));
    EXPECT_EQ(scene.up, v3(0, 1, 0)) << "made unit";
    EXPECT_EQ(scene.aperture, 2.0f);
    EXPECT_EQ(scene.focus_distance, 790.0f);

    // At the start view the eye stands at the position and looks at look_at.
    const Camera c(scene, 64, 48, scene.start_yaw, scene.start_pitch);
    // The start yaw and pitch must lead back to the very position in the file. The comparison is
    // exact, so even a rounding error in rebuilding the eye would fail.
    EXPECT_EQ(c.origin, v3(278, 273, -800));
    // Lower left corner plus half of each edge is the middle of the image plane, and taking away
    // the eye leaves the viewing direction. It must run along +z, from -800 towards 0, with
    // nothing sideways beyond rounding.
    const Vec3 centre = ((c.lower_left + c.horizontal * 0.5f) + c.vertical * 0.5f) - c.origin;
    EXPECT_NEAR(centre.x, 0.0f, 1e-6f);
    EXPECT_NEAR(centre.y, 0.0f, 1e-6f);
    EXPECT_GT(centre.z, 0.0f);
    EXPECT_GT(c.vertical.y, 0.0f) << "upright";
    EXPECT_EQ(length(c.lens_right), 1.0f);
}

TEST(SceneFile, LampsAreReadWithTheirDefaultsAndTheirMistakesNamed) {
    // The ball comes first, so the lamp is the second entry of the file's objects but the first of
    // the scene's lights. One object left in the scene proves that the lamp went to the other
    // list, and at(0) throws if it went nowhere.
    const auto lamp_of = [](const std::string& object) {
        const Scene scene = parse_scene(scene_text(kWhite, kBall + ", " + object), "scene.json");
        EXPECT_EQ(scene.objects.size(), 1u) << "a lamp is no object";
        return scene.lights.at(0);
    };
    const PunctualLight point = lamp_of(R"({"type": "point", "position": [1, 2, 3], "intensity": 2, "color": [1, 0.5, 0]})");
    EXPECT_EQ(point.type, PunctualLight::Type::point);
    EXPECT_EQ(point.position, v3(1, 2, 3));
    // The number and the colour are stored as one product: 2 times (1, 0.5, 0) is (2, 1, 0).
    EXPECT_EQ(point.intensity, v3(2, 1, 0));
    const PunctualLight spot = lamp_of(
        R"({"type": "spot", "position": [0, 2, 0], "direction": [0, -2, 0], "intensity": 3, "inner_angle": "10deg", "outer_angle": 0.5})");
    EXPECT_EQ(spot.direction, v3(0, -1, 0)) << "made unit";
    EXPECT_EQ(spot.intensity, v3(3, 3, 3)) << "white by default";
    // Angles may be written in either unit: "10deg" as a string is converted, while the bare 0.5
    // of the outer angle is already in radians.
    EXPECT_EQ(spot.inner_angle, radians_of(10.0f));
    EXPECT_EQ(spot.outer_angle, 0.5f);
    // No angles are given here, so the outer one falls back to pi/4, or 45 degrees.
    EXPECT_EQ(lamp_of(R"({"type": "spot", "position": [0, 2, 0], "direction": [0, -1, 0], "intensity": 1})").outer_angle,
              0.7853982f) << "glTF's default cone";
    const PunctualLight sun = lamp_of(R"({"type": "sun", "direction": [1, -1, 0], "intensity": 0.5, "angular_diameter": "0.5deg"})");
    EXPECT_EQ(sun.direction, normalize(v3(1, -1, 0)));
    EXPECT_EQ(sun.angular_diameter, radians_of(0.5f));
    // Without an angular diameter the sun is a point at infinity, all its light coming from one
    // direction.
    EXPECT_EQ(lamp_of(R"({"type": "sun", "direction": [0, -1, 0], "intensity": 1})").angular_diameter, 0.0f);

    // The faulty lamp follows the ball, hence /objects/1 in the messages. Values are also checked
    // together: an intensity of 1e30 and a colour of 1e30 are each finite floats, but their
    // product is far beyond what a float holds, and it is refused at the colour. An inner angle of
    // 0.6 is wrong only because the outer one is 0.5.
    const struct {
        std::string object;
        std::string message;
    } cases[] = {
        {R"({"type": "point", "intensity": 1})", R"(scene.json: /objects/1: missing key "position")"},
        {R"({"type": "point", "position": [0, 1, 0], "intensity": 1, "direction": [0, -1, 0]})",
         "scene.json: /objects/1/direction: unknown key (keys here: type, position, intensity, color)"},
        {R"({"type": "point", "position": [0, 1, 0], "intensity": -1})",
         "scene.json: /objects/1/intensity: must be a finite number, not negative"},
        {R"({"type": "point", "position": [0, 1, 0], "intensity": 1, "color": [1, -1, 1]})",
         "scene.json: /objects/1/color: must have no negative component"},
        {R"({"type": "point", "position": [0, 1, 0], "intensity": 1e30, "color": [1e30, 1, 1]})",
         "scene.json: /objects/1/color: must have every component from 0 to 1e+20"},
        {R"({"type": "spot", "position": [0, 1, 0], "direction": [0, 0, 0], "intensity": 1})",
         "scene.json: /objects/1/direction: must not be the zero vector"},
        {R"({"type": "spot", "position": [0, 1, 0], "direction": [0, -1, 0], "intensity": 1, "inner_angle": 0.6, "outer_angle": 0.5})",
         "scene.json: /objects/1/inner_angle: must be from 0 up to, not including, the outer angle"},
        {R"({"type": "spot", "position": [0, 1, 0], "direction": [0, -1, 0], "intensity": 1, "outer_angle": "100deg"})",
         "scene.json: /objects/1/outer_angle: must be above 0 and at most pi/2 radians (90 degrees)"},
        {R"({"type": "sun", "direction": [0, -1, 0], "intensity": 1, "angular_diameter": "half"})",
         R"(scene.json: /objects/1/angular_diameter: must be a finite number of radians, or degrees as "30deg")"},
        {R"({"type": "sun", "direction": [0, -1, 0], "intensity": 1, "angular_diameter": -0.1})",
         "scene.json: /objects/1/angular_diameter: must be from 0 up to, not including, pi radians (180 degrees)"},
        {R"({"type": "sun", "position": [0, 1, 0], "direction": [0, -1, 0], "intensity": 1})",
         "scene.json: /objects/1/position: unknown key (keys here: type, direction, intensity, color, angular_diameter)"},
    };
    for (const auto& c : cases) EXPECT_EQ(error_of(scene_text(kWhite, kBall + ", " + c.object)), c.message) << c.object;
}

// A folder holding a scene file's images: "c.png" (2 x 1, red then
// blue) and "n.png" (1 x 1, a flat normal).
class PbrScenes : public ::testing::Test {
protected:
    // The images are written anew before each test that uses this fixture. ASSERT is used because
    // googletest skips the test body after a fatal failure in SetUp, so no test runs without its
    // images.
    void SetUp() override {
        const unsigned char colour[] = {255, 0, 0, 0, 0, 255};
        const unsigned char normal[] = {128, 128, 255};
        // The arguments after the path are width, height, channels, pixels and bytes per row: two
        // pixels of three bytes make a row of 6. The function returns 0 when it fails.
        ASSERT_NE(stbi_write_png((folder_.path() / "c.png").c_str(), 2, 1, 3, colour, 6), 0);
        ASSERT_NE(stbi_write_png((folder_.path() / "n.png").c_str(), 1, 1, 3, normal, 3), 0);
    }

    // The material "p" of a scene that declares it and draws it on a triangle.
    Material read(const std::string& material) const {
        // The folder is the base for relative names, so "c.png" in a material is found among the
        // images written in SetUp. The triangle is the scene's only object, so its material is the
        // one under test.
        const Scene scene = parse_scene(scene_text(R"("p": )" + material, kTriangleP), "scene.json", folder_.path());
        return scene.objects.at(0).material;
    }
    // Inside the fixture's tests this hides the free error_of. That one takes a whole scene text,
    // this one only the value of material "p" and, if need be, another object to carry it.
    std::string error_of(const std::string& material, const std::string& object = kTriangleP) const {
        try {
            parse_scene(scene_text(R"("p": )" + material, object), "scene.json", folder_.path());
        } catch (const SceneFileError& e) {
            return e.what();
        }
        return "(accepted)";
    }

    // A triangle is the default carrier because it has texture coordinates of its own, so a
    // material with textures is not refused for the shape it is on. Being static, it can serve as
    // a default argument.
    static inline const std::string kTriangleP =
        R"({"type": "triangle", "vertices": [[0, 0, 0], [1, 0, 0], [0, 1, 0]], "material": "p"})";
    // googletest builds a new fixture object for each test, so each one has its own folder and no
    // file left by another.
    testing_support::TempFolder folder_;
};

TEST_F(PbrScenes, KeysAndTheirDefaults) {
    // A Pbr made in code starts from glTF's values, so the two that differ in a scene file must be
    // set before comparing. Comparing whole materials checks the defaults of all the other keys as
    // well.
    Pbr plastic;  // what a scene file's "pbr" means without keys: a plastic, not glTF's metal
    plastic.metallic = 0.0f;
    plastic.roughness = 0.5f;
    EXPECT_EQ(read(R"({"type": "pbr"})"), Material(plastic));

    const Material full = read(R"({"type": "pbr", "base_color": [0.5, 0.25, 1], "alpha": 0.75, "metallic": 1,
        "roughness": 0.125, "emission": [2, 3, 4], "normal_scale": -0.5, "alpha_mode": "mask", "alpha_cutoff": 0.25,
        "double_sided": true, "base_color_texture": "c.png",
        "metallic_roughness_texture": {"file": "c.png", "wrap": "clamp"},
        "normal_texture": {"file": "n.png", "uv_set": 0}, "emissive_texture": {"file": "c.png", "wrap": "mirror"}})");
    // This is a reference into full, which therefore has to stay alive. It is used down to the end
    // of the test, where it also stands for a material that leaves out the later groups of keys.
    const Pbr& p = std::get<Pbr>(full);
    EXPECT_EQ(p.base_color, v3(0.5f, 0.25f, 1.0f));
    EXPECT_EQ(p.alpha, 0.75f);
    EXPECT_EQ(p.metallic, 1.0f);
    EXPECT_EQ(p.roughness, 0.125f);
    EXPECT_EQ(p.emission, v3(2, 3, 4));
    EXPECT_EQ(p.normal_scale, -0.5f);
    EXPECT_EQ(p.alpha_mode, AlphaMode::mask);
    EXPECT_EQ(p.alpha_cutoff, 0.25f);
    EXPECT_TRUE(p.double_sided);
    // The checks below go through the image pointers, so the test must end here if any of the four
    // textures is absent.
    ASSERT_TRUE(p.base_color_texture && p.metallic_roughness_texture && p.normal_texture && p.emissive_texture);
    EXPECT_EQ(p.base_color_texture.image->width, 2u);
    // Texel 0 is the left one of the top row. The file holds red and then blue, so red here shows
    // that the columns are not swapped.
    EXPECT_EQ(p.base_color_texture.image->texels[0], v3(1, 0, 0)) << "row 0 left: red";
    EXPECT_EQ(p.base_color_texture.image->wrap, Wrap::repeat) << "a file name alone repeats";
    EXPECT_EQ(p.metallic_roughness_texture.image->wrap, Wrap::clamp);
    EXPECT_EQ(p.emissive_texture.image->wrap, Wrap::mirror);
    EXPECT_EQ(p.normal_texture.image->width, 1u);
    EXPECT_EQ(p.base_color_texture.uv_transform, MaterialTexture{}.uv_transform) << "none: the identity";

    // A texture's transform means what glTF's KHR_texture_transform does;
    // its rotation in radians or degrees.
    const Material moved = read(R"({"type": "pbr", "base_color_texture": {"file": "c.png", "offset": [0.5, 0.25],
        "rotation": "90deg", "scale": [2, 3]}, "normal_texture": {"file": "n.png", "rotation": 1.5707964}})");
    const Pbr& q = std::get<Pbr>(moved);
    // The three values go in as offset, rotation and scale. The rotation "90deg" must give the
    // same matrix as its value in radians.
    EXPECT_EQ(q.base_color_texture.uv_transform, texture_transform({0.5f, 0.25f}, radians_of(90.0f), {2.0f, 3.0f}));
    // Keys left out count as no offset and a scale of 1, so a rotation may stand alone.
    EXPECT_EQ(q.normal_texture.uv_transform, texture_transform({0.0f, 0.0f}, 1.5707964f, {1.0f, 1.0f}));

    EXPECT_EQ(p.ior, 1.5f) << "glTF's defaults for the dielectric layer";
    EXPECT_EQ(p.specular, 1.0f);
    EXPECT_EQ(p.specular_color, v3(1, 1, 1));

    // The Pbr is copied out, not referred to, because the Material that read returns is gone at
    // the end of the statement.
    const Pbr layered = std::get<Pbr>(read(R"({"type": "pbr", "ior": 0, "specular": 0.25, "specular_color": [20, 0.5, 0],
        "specular_texture": "c.png", "specular_color_texture": {"file": "c.png", "wrap": "clamp"}})"));
    // Zero is accepted for "ior", although a glass material refuses it: the message there asks for
    // a positive number, the one here only for one that is not negative.
    EXPECT_EQ(layered.ior, 0.0f);
    EXPECT_EQ(layered.specular, 0.25f);
    EXPECT_EQ(layered.specular_color, v3(20.0f, 0.5f, 0.0f)) << "a tint above 1 is the file's: F0 is clamped after it";
    ASSERT_TRUE(layered.specular_texture && layered.specular_color_texture);
    EXPECT_EQ(layered.specular_color_texture.image->wrap, Wrap::clamp);
    EXPECT_EQ(layered.specular_color_texture.image->texels[0], v3(1, 0, 0)) << "read as colour";

    EXPECT_EQ(p.transmission, 0.0f) << "opaque, and a thin wall with nothing to absorb, unless the file says";
    EXPECT_EQ(p.thickness, 0.0f);
    // The distance is infinite when left out, so light can cross the inside without losing
    // anything, whatever the attenuation colour is.
    EXPECT_EQ(p.attenuation_distance, std::numeric_limits<float>::infinity());
    const Pbr glass = std::get<Pbr>(read(R"({"type": "pbr", "transmission": 0.5, "thickness": 2,
        "attenuation_color": [0.5, 1, 0.25], "attenuation_distance": 3, "transmission_texture": "c.png"})"));
    EXPECT_EQ(glass.transmission, 0.5f);
    EXPECT_EQ(glass.thickness, 2.0f);
    EXPECT_EQ(glass.attenuation_color, v3(0.5f, 1.0f, 0.25f));
    EXPECT_EQ(glass.attenuation_distance, 3.0f);
    ASSERT_TRUE(glass.transmission_texture);
    EXPECT_EQ(glass.transmission_texture.image->texels[0].x, 1.0f) << "read as data";
    // p gives no clearcoat or sheen key, so it has to report neither layer. The next material sets
    // every one of these keys to show that each is read into its own field.
    EXPECT_FALSE(p.coated() || p.sheened()) << "glTF's defaults: no coat, a black sheen";
    const Pbr coated = std::get<Pbr>(read(R"({"type": "pbr", "clearcoat": 1, "clearcoat_roughness": 0.25,
        "clearcoat_normal_scale": 0.5, "clearcoat_texture": "c.png", "clearcoat_roughness_texture": "c.png",
        "clearcoat_normal_texture": "n.png", "sheen_color": [1, 0.5, 0], "sheen_roughness": 0.75,
        "sheen_color_texture": "c.png", "sheen_roughness_texture": "c.png"})"));
    EXPECT_EQ(coated.clearcoat, 1.0f);
    EXPECT_EQ(coated.clearcoat_roughness, 0.25f);
    EXPECT_EQ(coated.clearcoat_normal_scale, 0.5f);
    EXPECT_EQ(coated.sheen_color, v3(1.0f, 0.5f, 0.0f));
    EXPECT_EQ(coated.sheen_roughness, 0.75f);
    ASSERT_TRUE(coated.clearcoat_texture && coated.clearcoat_roughness_texture && coated.clearcoat_normal_texture &&
                coated.sheen_color_texture && coated.sheen_roughness_texture);
    EXPECT_EQ(coated.sheen_color_texture.image->texels[0], v3(1, 0, 0)) << "read as colour";
}

TEST_F(PbrScenes, MistakesAreRefusedAtTheirKey) {
    // Each message begins with this pointer to material "p", so the table shows only the key and
    // the complaint.
    const std::string at = "scene.json: /materials/p/";
    // The place is as exact as the way the texture was written: a missing file given as a plain
    // name is reported at the texture's key, one given in an object at its "file" key. "uv_set"
    // must be exactly 0 or 1, so 0.5 is refused and not rounded. Among the keys that take a range
    // the limits differ: 0 to 1 for factors, up to 10 for the base colour.
    const struct {
        std::string material;
        std::string message;
    } cases[] = {
        {R"({"type": "pbr", "metallic": 1.5})", at + "metallic: must be a number from 0 to 1"},
        {R"({"type": "pbr", "clearcoat": 1.5})", at + "clearcoat: must be a number from 0 to 1"},
        {R"({"type": "pbr", "clearcoat_roughness": -1})", at + "clearcoat_roughness: must be a number from 0 to 1"},
        {R"({"type": "pbr", "sheen_color": [1, 2, 0]})", at + "sheen_color: must have every component from 0 to 1"},
        {R"({"type": "pbr", "sheen_roughness": 2})", at + "sheen_roughness: must be a number from 0 to 1"},
        {R"({"type": "pbr", "roughness": -0.25})", at + "roughness: must be a number from 0 to 1"},
        {R"({"type": "pbr", "alpha": 2})", at + "alpha: must be a number from 0 to 1"},
        {R"({"type": "pbr", "alpha_cutoff": 1.5})", at + "alpha_cutoff: must be a number from 0 to 1"},
        {R"({"type": "pbr", "base_color": [11, 1, 1]})", at + "base_color: must have every component from 0 to 10"},
        {R"({"type": "pbr", "emission": [1, -1, 1]})", at + "emission: must have no negative component"},
        {R"({"type": "pbr", "normal_scale": "1"})", at + "normal_scale: must be a finite number"},
        {R"({"type": "pbr", "alpha_mode": "cutout"})", at + R"(alpha_mode: must be one of "opaque", "mask", "blend")"},
        {R"({"type": "pbr", "double_sided": 1})", at + "double_sided: must be true or false"},
        {R"({"type": "pbr", "metalness": 1})",
         at + "metalness: unknown key (keys here: type, base_color, alpha, metallic, roughness, emission, normal_scale, "
              "alpha_mode, alpha_cutoff, double_sided, ior, specular, specular_color, transmission, thickness, "
              "attenuation_color, attenuation_distance, clearcoat, clearcoat_roughness, clearcoat_normal_scale, "
              "sheen_color, sheen_roughness, base_color_texture, metallic_roughness_texture, normal_texture, "
              "emissive_texture, specular_texture, specular_color_texture, transmission_texture, clearcoat_texture, "
              "clearcoat_roughness_texture, clearcoat_normal_texture, sheen_color_texture, sheen_roughness_texture)"},
        {R"({"type": "pbr", "ior": -1})", at + "ior: must be a finite number, not negative"},
        {R"({"type": "pbr", "specular": 1.5})", at + "specular: must be a number from 0 to 1"},
        {R"({"type": "pbr", "specular_color": [1, -1, 1]})", at + "specular_color: must have no negative component"},
        {R"({"type": "pbr", "specular_texture": {"file": "n.png", "uv_set": 3}})", at + "specular_texture/uv_set: must be 0 or 1"},
        {R"({"type": "pbr", "transmission": 1.5})", at + "transmission: must be a number from 0 to 1"},
        {R"({"type": "pbr", "thickness": -1})", at + "thickness: must be a finite number, not negative"},
        {R"({"type": "pbr", "attenuation_color": [1, 1.5, 1]})", at + "attenuation_color: must have every component from 0 to 1"},
        {R"({"type": "pbr", "attenuation_distance": 0})", at + "attenuation_distance: must be a number above 0 (or infinite)"},
        {R"({"type": "pbr", "base_color_texture": "gone.png"})",
         at + "base_color_texture: 'gone.png': cannot read: No such file or directory"},
        {R"({"type": "pbr", "normal_texture": {"file": "gone.png"}})",
         at + "normal_texture/file: 'gone.png': cannot read: No such file or directory"},
        {R"({"type": "pbr", "normal_texture": {"file": "n.png", "uv_set": 2}})", at + "normal_texture/uv_set: must be 0 or 1"},
        {R"({"type": "pbr", "normal_texture": {"file": "n.png", "uv_set": 0.5}})", at + "normal_texture/uv_set: must be 0 or 1"},
        {R"({"type": "pbr", "emissive_texture": {"file": "c.png", "wrap": "tile"}})",
         at + R"(emissive_texture/wrap: must be one of "repeat", "clamp", "mirror")"},
        {R"({"type": "pbr", "emissive_texture": {"wrap": "clamp"}})", at + R"(emissive_texture: missing key "file")"},
        {R"({"type": "pbr", "emissive_texture": {"file": "c.png", "uv": 1}})",
         at + "emissive_texture/uv: unknown key (keys here: file, wrap, uv_set, offset, rotation, scale)"},
        {R"({"type": "pbr", "emissive_texture": {"file": "c.png", "offset": [1]}})",
         at + "emissive_texture/offset: must be an array of 2 numbers"},
        {R"({"type": "pbr", "emissive_texture": {"file": "c.png", "scale": [1, "2"]}})",
         at + "emissive_texture/scale/1: must be a finite number"},
        {R"({"type": "pbr", "emissive_texture": {"file": "c.png", "rotation": "half"}})",
         at + R"(emissive_texture/rotation: must be a finite number of radians, or degrees as "30deg")"},
        {R"({"type": "pbr", "emissive_texture": 3})", at + R"(emissive_texture: must be a file name, or an object with "file")"},
        {R"({"type": "plastic"})",
         at + R"(type: must be one of "diffuse", "metal", "glass", "emissive", "checker", "pbr")"},
    };
    for (const auto& c : cases) EXPECT_EQ(error_of(c.material), c.message) << c.material;

    // Textures need the coordinates they read.
    const std::string textured = R"({"type": "pbr", "normal_texture": "n.png"})";
    // The material is fine in itself here; what fails is its pairing with the object. The error is
    // therefore placed at the object's "material" key and not at the material.
    EXPECT_EQ(error_of(textured, R"({"type": "sphere", "center": [0, 0, 0], "radius": 1, "material": "p"})"),
              "scene.json: /objects/0/material: material \"p\" has a texture, and a sphere has no texture coordinates: "
              "use a parallelogram, triangle or mesh");
    // Set 1 passes as a value, but a triangle has just one set of coordinates, so it is refused
    // once the object uses it.
    EXPECT_EQ(error_of(R"({"type": "pbr", "normal_texture": {"file": "n.png", "uv_set": 1}})"),
              "scene.json: /objects/0/material: material \"p\" reads texture coordinates 1 (\"uv_set\": 1), which only "
              "a mesh's model can give");
    EXPECT_EQ(error_of(textured), "(accepted)") << "a triangle has its corners' coordinates";
}

// A mesh object keeps its model's own materials unless it names one, which
// then covers every triangle.
TEST_F(PbrScenes, AMeshKeepsItsModelsMaterialsUnlessTheSceneNamesOne) {
    // The model and its material library are copied next to each other, since the scene names the
    // model relative to its own folder and the model names the library in turn.
    for (const char* file : {"room.obj", "room.mtl"}) {
        std::filesystem::copy_file(CORVANE_SOURCE_DIR "/tests/data/models/" + std::string(file), folder_.path() / file);
    }
    // The extra text follows the file name's closing quote, so it is either empty or starts with a
    // comma.
    const auto mesh = [&](const std::string& material) {
        return R"({"type": "mesh", "file": "room.obj")" + material + "}";
    };
    std::vector<std::string> warnings;
    // Loading the model directly gives the expected answer, so nothing about the room's contents
    // has to be repeated here.
    const Model model = load_model(folder_.path() / "room.obj", {}, "room.obj");
    const Scene own = parse_scene(scene_text(kWhite, mesh("")), "scene.json", folder_.path(), &warnings);
    // The counts must agree before the loop below indexes both lists with one counter. The scene
    // also declares "white", which no object names, so it must not turn up among the materials
    // compared.
    ASSERT_EQ(own.objects.size(), model.objects.size());
    for (std::size_t i = 0; i < own.objects.size(); ++i) EXPECT_EQ(own.objects[i].material, model.objects[i].material) << i;

    const std::string pbr = R"("p": {"type": "pbr", "base_color": [0.5, 0.5, 0.5]})";
    const Scene named = parse_scene(scene_text(pbr, mesh(R"(, "material": "p")")), "scene.json", folder_.path(), &warnings);
    ASSERT_EQ(named.objects.size(), model.objects.size());
    // One mesh entry becomes several objects, one for each of the model's own. The named material
    // has to reach all of them, and not only the first.
    for (const Object& o : named.objects) EXPECT_TRUE(std::holds_alternative<Pbr>(o.material));

    // The room's faces without a material have no texture coordinates.
    EXPECT_EQ(error_of(R"({"type": "pbr", "base_color_texture": "c.png"})", mesh(R"(, "material": "p")")),
              "scene.json: /objects/0/material: material \"p\" has a texture, but 'room.obj' has no texture "
              "coordinates for it");
}

TEST(SceneFile, CameraMistakesAreRefused) {
    // The text is left open after "camera": each case adds the camera and the last closing brace.
    const std::string base = R"({"corvane_scene": 1, "objects": [], "camera": )";
    // Where the error is placed depends on what the file says. Looking straight down with no "up"
    // is reported at the camera, because there is no key to point to, and the message tells which
    // one to add. With "up" given as [0, -3, 0] the key itself is named; pointing the other way
    // along the view is no better. A camera that gives "position" has no "distance" key, hence
    // that unknown key.
    const struct {
        std::string camera;
        std::string message;
    } cases[] = {
        {R"({"position": [0, 0, 1], "look_at": [0, 0, 1], "fov": 40})", "scene.json: /camera/position: must differ from look_at"},
        {R"({"position": [0, 1, 0], "look_at": [0, 0, 0], "fov": 40})",
         R"(scene.json: /camera: the view is straight up or down: give "up" (by default [0, 1, 0]))"},
        {R"({"position": [0, 1, 0], "look_at": [0, 0, 0], "up": [0, -3, 0], "fov": 40})",
         "scene.json: /camera/up: must not point along the view"},
        {R"({"position": [0, 0, 1], "look_at": [0, 0, 0], "up": [0, 0, 0], "fov": 40})",
         "scene.json: /camera/up: must not be the zero vector"},
        {R"({"look_at": [0, 0, 0], "distance": 1, "fov": 40, "aperture": -1})",
         "scene.json: /camera/aperture: must not be negative"},
        {R"({"look_at": [0, 0, 0], "distance": 1, "fov": 40, "position": [1, 1, 1]})",
         "scene.json: /camera/distance: unknown key (keys here: position, look_at, fov, up, mode, yaw, pitch, aperture, "
         "focus_distance)"},
        {R"({"look_at": [0, 0, 0], "distance": 1, "fov": 40, "yaw": "30"})",
         R"(scene.json: /camera/yaw: must be a finite number of radians, or degrees as "30deg")"},
        {R"({"look_at": [0, 0, 0], "distance": 1, "fov": 40, "pitch": "1e39deg"})",
         R"(scene.json: /camera/pitch: must be a finite number of radians, or degrees as "30deg")"},
    };
    for (const auto& c : cases) EXPECT_EQ(error_of(base + c.camera + "}"), c.message) << c.camera;
}

// Values each valid on its own whose view or products leave the float range
// (a NaN or black picture before): refused at the key that holds them, by
// the rule every renderer applies.
TEST(SceneFile, ValuesThatCannotGiveFiniteSamplesAreRefusedAtTheirKey) {
    // As in the camera test above, each case completes this text with a camera and a brace.
    const std::string base = R"({"corvane_scene": 1, "objects": [], "camera": )";
    // All of these numbers are finite floats; the arithmetic on them is what fails. The square of
    // 2e19 is 4e38, above the largest float of about 3.4e38, while the squares of 1e-38, 1e-25 and
    // 1e-30 all become 0. At 3e38 neighbouring floats are about 2e31 apart, so adding a distance
    // of 3 changes nothing. A pitch of 1.5707964 is a quarter turn, which leaves the view along
    // the up axis.
    const struct {
        std::string camera;
        std::string message;
    } cameras[] = {
        {R"({"look_at": [0, 0, 0], "distance": 2e19, "fov": 40})",
         "scene.json: /camera/distance: puts the eye too near look_at or too far from it for the view to be computed in floats"},
        {R"({"look_at": [0, 0, 0], "distance": 1e-38, "fov": 40})",
         "scene.json: /camera/distance: puts the eye too near look_at or too far from it for the view to be computed in floats"},
        {R"({"position": [0, 0, 1e-25], "look_at": [0, 0, 0], "fov": 40})",
         "scene.json: /camera/position: is too near look_at or too far from it for the view to be computed in floats"},
        {R"({"position": [0, 0, 5], "look_at": [3e38, 0, 0], "fov": 40})",
         "scene.json: /camera/position: is too near look_at or too far from it for the view to be computed in floats"},
        {R"({"position": [0, 0, 5], "look_at": [0, 0, 0], "up": [0, 1e-30, 0], "fov": 40})",
         "scene.json: /camera/up: gives no direction in floats: it is zero, too short or too long"},
        {R"({"look_at": [3e38, 3e38, 3e38], "distance": 3, "fov": 40, "mode": "turn"})",
         "scene.json: /camera/look_at: is too far out for the eye to be told from its image plane in floats"},
        {R"({"look_at": [100, 0, 100], "distance": 3, "fov": 40, "pitch": 1.5707964})",
         "scene.json: /camera/pitch: turns the view too nearly straight up or down for its frame to be computed"},
    };
    for (const auto& c : cameras) EXPECT_EQ(error_of(base + c.camera + "}"), c.message) << c.camera;

    // The limit is checked for each component, so one value out of range is enough: 10.001 in the
    // middle, or 11 in a checker's second colour. Emission has a much higher limit than albedo, as
    // it stands for brightness and not for a reflected share.
    const struct {
        std::string material;
        std::string message;
    } materials[] = {
        {R"("m": {"type": "diffuse", "albedo": [1e10, 0.5, 0.5]})",
         "scene.json: /materials/m/albedo: must have every component from 0 to 10"},
        {R"("m": {"type": "metal", "albedo": [0.5, 10.001, 0.5]})",
         "scene.json: /materials/m/albedo: must have every component from 0 to 10"},
        {R"("m": {"type": "checker", "even": [0.5, 0.5, 0.5], "odd": [0, 0, 11]})",
         "scene.json: /materials/m/odd: must have every component from 0 to 10"},
        {R"("m": {"type": "emissive", "emission": [1e21, 0, 0]})",
         "scene.json: /materials/m/emission: must have every component from 0 to 1e+20"},
    };
    for (const auto& m : materials) EXPECT_EQ(error_of(scene_text(m.material, "")), m.message) << m.material;
    // The limits themselves are allowed.
    EXPECT_EQ(error_of(scene_text(R"("a": {"type": "diffuse", "albedo": [10, 10, 10]},
                                     "b": {"type": "emissive", "emission": [1e20, 1e20, 1e20]})",
                                  "")),
              "(accepted)");

    // A model's own materials and a model's framing, by the same rule.
    const std::string triangle = "v 0 0 0\nv 1 0 0\nv 0 1 0\n";
    // These files exist only in memory as pairs of path and content, and load_scene_from finds
    // them by path. "bright.obj" is used twice, once loaded alone and once through a scene that
    // names it.
    const std::vector<SceneSource> files = {
        {"big.obj", "v 0 0 0\nv 1 0 0\nv 0 1e20 0\nf 1 2 3\n"},
        {"bright.obj", "mtllib bright.mtl\nusemtl m\n" + triangle + "f 1 2 3\n"},
        {"bright.mtl", "newmtl m\nKd 20 0 0\n"},
        {"meshes.json", R"({"corvane_scene": 1, "camera": {"look_at": [0, 0, 0], "distance": 3, "fov": 40},
                          "objects": [{"type": "mesh", "file": "bright.obj"}]})"},
    };
    // The message is copied into a string because the exception that owns the characters ends with
    // the handler.
    const auto load_error = [&](const std::string& path) {
        try {
            load_scene_from(files, path);
        } catch (const SceneFileError& e) {
            return std::string(e.what());
        }
        return std::string("(accepted)");
    };
    EXPECT_EQ(load_error("big.obj"),
              "big.obj: is too large or too small to frame in floats: the view's distance must be a positive finite number");
    // The library's Kd of 20 is above the limit of 10. Loaded alone, the model's path comes first;
    // through a scene file the same complaint follows the scene's path, the key and the model's
    // name.
    EXPECT_EQ(load_error("bright.obj"), "bright.obj: mesh 0's albedo must have every component from 0 to 10");
    EXPECT_EQ(load_error("meshes.json"),
              "meshes.json: /objects/0/file: 'bright.obj': mesh 0's albedo must have every component from 0 to 10");
}

// Where a point lands in the image, (0, 0) lower left to (1, 1) upper right.
std::array<double, 2> image_point(const Camera& c, Vec3 p) {
    // Each factor is widened to double before multiplying, so the projection adds almost no error
    // of its own to the positions it measures.
    const auto dot3 = [](Vec3 a, Vec3 b) { return double{a.x} * b.x + double{a.y} * b.y + double{a.z} * b.z; };
    // The vector from the eye to the middle of the image plane gives both the viewing direction
    // and the distance of that plane.
    const Vec3 centre = ((c.lower_left + c.horizontal * 0.5f) + c.vertical * 0.5f) - c.origin;
    const Vec3 d = p - c.origin;
    // Scaling d by t puts the point on the image plane, where its part along centre is as long as
    // centre itself. This takes centre to be perpendicular to the plane and p to be in front of
    // the eye; for a p level with the eye the divisor would be 0.
    const double t = dot3(centre, centre) / dot3(d, centre);
    const Vec3 on_plane = v3(static_cast<float>(d.x * t), static_cast<float>(d.y * t), static_cast<float>(d.z * t)) +
                          (c.origin - c.lower_left);
    // Dividing by the squared edge length gives a fraction of the edge: for an edge of length 4
    // and a point 1 along it, 4 / 16 = 0.25. It works for each edge on its own because the two are
    // perpendicular.
    return {dot3(on_plane, c.horizontal) / dot3(c.horizontal, c.horizontal),
            dot3(on_plane, c.vertical) / dot3(c.vertical, c.vertical)};
}

// A model alone spans about two thirds of the image's smaller side, long or
// round, in wide, tall and square images, and lies wholly inside it.
TEST(SceneFile, AModelAloneFillsAboutTwoThirdsOfTheSmallerSide) {
    for (const char* model : {"/examples/models/bunny.obj", "/examples/models/can/can.gltf"}) {
        const Scene scene = load_scene_file(std::string(CORVANE_SOURCE_DIR) + model);
        // The same scene is framed for each shape of image, so the camera must fit the model to
        // the smaller side. The last size, four times as high as wide, is the hardest on the
        // width.
        for (const auto& [w, h] : {std::pair{640, 480}, {480, 640}, {500, 500}, {200, 800}}) {
            const Camera camera(scene, w, h, scene.start_yaw, scene.start_pitch);
            // The limits start the wrong way round and far outside the image, so the first vertex
            // replaces both.
            double lo[2] = {1e9, 1e9};
            double hi[2] = {-1e9, -1e9};
            for (const Object& object : scene.objects) {
                // std::get throws for anything but a mesh, so this relies on a loaded model
                // holding nothing else.
                for (const Vec3 p : std::get<Mesh>(object.shape).positions) {
                    const auto at = image_point(camera, p);
                    // The comma joins both updates into one statement, so the loop body needs no
                    // braces.
                    for (int i = 0; i < 2; ++i) lo[i] = std::min(lo[i], at[i]), hi[i] = std::max(hi[i], at[i]);
                }
            }
            // The fractions are turned into pixels first, since width and height count differently
            // in an oblong image. Half the width of a 640 by 480 image is 320 pixels, and 320 /
            // 480 is 0.67, within the limits below.
            const double span = std::max((hi[0] - lo[0]) * w, (hi[1] - lo[1]) * h) / std::min(w, h);
            EXPECT_GT(span, 0.58) << model << " " << w << "x" << h;
            EXPECT_LT(span, 0.8) << model << " " << w << "x" << h;
            // The span alone could be right for a model pushed off to one side, so a margin of 5
            // percent is required at all four edges.
            EXPECT_TRUE(lo[0] > 0.05 && lo[1] > 0.05 && hi[0] < 0.95 && hi[1] < 0.95) << model << " " << w << "x" << h;
        }
    }
}

// 1 + 2^-24 is halfway between two floats; this decimal lies just above it.
// Through a double it would round to the halfway point and then, by ties to
// even, down to 1; the literal rounds once, up.
TEST(SceneFile, NumbersRoundOnceToTheNearestFloat) {
    const Scene scene = parse_scene(
        scene_text(kWhite, R"({"type": "sphere", "center": [0.1, 1e-3, 0], "radius": 1.0000000596046447755, "material": "white"})"),
        "scene.json");
    const auto& sphere = std::get<Sphere>(scene.objects[0].shape);
    EXPECT_EQ(sphere.radius, 1.0000000596046447755f);
    // The next float above 1 is 1 + 2^-23. Naming it this way makes the expected result
    // independent of how the compiler rounds the literal in the line above.
    EXPECT_EQ(sphere.radius, std::nextafter(1.0f, 2.0f));
    EXPECT_EQ(sphere.center, v3(0.1f, 1e-3f, 0.0f));
}

TEST(SceneFile, UnreadableFilesAreRefused) {
    EXPECT_THROW(load_scene_file(kShipped + "no-such-scene.json"), SceneFileError);
    // The constant ends in a slash and names the folder itself, which exists but is no file that
    // can be read as a scene.
    EXPECT_THROW(load_scene_file(kShipped), SceneFileError);
}

// A FIFO would block the load for ever and /dev/zero would fill the memory:
// every file a scene reads must be a regular file, and is refused unread
// otherwise, whichever kind of file it is.
TEST(SceneFile, InputsThatAreNoRegularFilesAreRefusedUnread) {
    namespace fs = std::filesystem;
    // The process number in the name keeps test runs at the same time out of each other's folder.
    const fs::path folder = fs::temp_directory_path() / ("corvane_irregular_" + std::to_string(::getpid()));
    // A texture is read only for a shape that can show it, so this material goes with the
    // parallelogram below, which has texture coordinates.
    const std::string textured = R"("wood": {"type": "diffuse", "texture": "t.png"})";
    const std::string plane =
        R"({"type": "parallelogram", "corner": [0, 0, 0], "u": [1, 0, 0], "v": [0, 0, 1], "material": "wood"})";
    // The corners and texture coordinates come without a face, so each case can add its own: "f 1
    // 2 3" ignores the coordinates, "f 1/1 2/2 3/3" uses them.
    const std::string tri = "v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nvt 1 0\nvt 0 1\n";
    // Exactly one file in each row is irregular, and the others lead the loader to it. Some loads
    // end in an error and others only warn and go on, so the expected words are looked for in
    // whichever came out.
    const struct {
        const char* what;
        const char* odd_file;  // the one that is no regular file
        const char* load;
        std::string text_of_load;  // empty: the odd file itself is loaded
        std::string said;          // in the error, or else in a warning
    } cases[] = {
        {"the scene file", "s.json", "s.json", "", "s.json: cannot be read: it is not a regular file"},
        {"a model alone", "m.obj", "m.obj", "", "m.obj: it is not a regular file"},
        {"a scene's mesh", "m.obj", "s.json", scene_text(kWhite, R"({"type": "mesh", "file": "m.obj"})"),
         "'m.obj': it is not a regular file"},
        {"a texture", "t.png", "s.json", scene_text(textured, plane), "it is not a regular file"},
        {"an environment map", "e.hdr", "s.json",
         R"({"corvane_scene": 1, "camera": {"look_at": [0, 0, 0], "distance": 3, "fov": 40},
             "background": {"environment": "e.hdr"}, "objects": []})",
         "it is not a regular file"},
        {"an MTL library", "lib.mtl", "o.obj", "mtllib lib.mtl\n" + tri + "f 1 2 3\n",
         "the material library 'lib.mtl' cannot be read"},
        {"an OBJ texture", "t.png", "o.obj", "mtllib good.mtl\nusemtl wood\n" + tri + "f 1/1 2/2 3/3\n",
         "it is not a regular file"},
        {"a glTF buffer", "m.bin", "g.gltf", R"({"asset": {"version": "2.0"}, "buffers": [{"uri": "m.bin", "byteLength": 36}]})",
         "m.bin : cannot be read"},
    };
    for (const char* odd : {"fifo", "/dev/zero"}) {
        for (const auto& c : cases) {
            // Removing the folder first gives each case an empty one and clears away what an
            // earlier run may have left, so creating the FIFO or the link does not fail on an
            // existing name.
            fs::remove_all(folder);
            fs::create_directories(folder);
            const fs::path odd_path = folder / c.odd_file;
            if (std::string(odd) == "fifo") ASSERT_EQ(::mkfifo(odd_path.c_str(), 0600), 0);
            else fs::create_symlink(odd, odd_path);
            // This is written for each case though just one uses it. It names "t.png", which makes
            // the texture reachable from an OBJ file.
            std::ofstream(folder / "good.mtl") << "newmtl wood\nKd 1 1 1\nmap_Kd t.png\n";
            const std::string load = (folder / c.load).string();
            // The check on the text is essential: when it is empty, the file to load is the
            // irregular one itself, and opening a FIFO for writing would block here until somebody
            // read from it.
            if (!c.text_of_load.empty()) std::ofstream(load) << std::string(c.text_of_load);
            std::string said;
            std::vector<std::string> warnings;
            try {
                load_scene_file(load, &warnings);
                // Warnings are gathered only when the load gets through. If it throws, said holds
                // the error message instead.
                for (const std::string& w : warnings) said += w + "\n";
            } catch (const SceneFileError& e) {
                said = e.what();
            }
            EXPECT_NE(said.find(c.said), std::string::npos) << odd << ", " << c.what << ": " << said;
        }
    }
    fs::remove_all(folder);
}

// A host's interrupt sets the flag: every load on this thread then ends in
// LoadStopped, whatever it was reading, and loads elsewhere go on.
TEST(SceneFile, AStoppedLoadEndsInLoadStopped) {
    // The flag is set before any load starts, so each one must end at its first look at it and no
    // timing is involved.
    std::atomic<bool> stop{true};
    // The last file does not exist. It must still end in LoadStopped and not in the usual error
    // for a missing file, so the stop is noticed before the file is reported.
    const std::string scenes[] = {kShipped + "cornell.json", kShipped + "studio.json",
                                  CORVANE_SOURCE_DIR "/examples/models/bunny.obj", kShipped + "no-such-scene.json"};
    {
        // The guard takes effect when it is constructed and ends with the enclosing braces. The
        // flag stays true afterwards, so the load that follows succeeds only because the guard is
        // gone.
        const StopLoadsWhen stopped(stop);
        for (const std::string& scene : scenes) EXPECT_THROW(load_scene_file(scene), LoadStopped) << scene;
        // Parsing a text that reads no file has to obey the stop as well.
        EXPECT_THROW(parse_scene(scene_text(kWhite, kBall), "s.json"), LoadStopped);
    }
    EXPECT_NO_THROW(load_scene_file(kShipped + "cornell.json")) << "the stop lasts as long as its scope";
}

// What one process read, another loads without the disk: the same scene.
TEST(SceneFile, TheFilesReadLoadTheSameSceneElsewhere) {
    const std::string studio = kShipped + "studio.json";
    std::vector<SceneSource> read;
    const Scene scene = load_scene_file(studio, read);
    std::vector<std::string> paths;
    for (const SceneSource& f : read) paths.push_back(f.path);
    // The order is that of reading: the scene file first, then its map, then its mesh. The paths
    // are the scene's folder and the name as written, put together without resolving "..", and the
    // second load looks files up by these.
    EXPECT_EQ(paths, (std::vector<std::string>{studio, kShipped + "studio.hdr", kShipped + "../models/bunny.glb"}));
    EXPECT_EQ(scene_fingerprint(load_scene_from(read, studio)), scene_fingerprint(scene));

    const std::string bunny = CORVANE_SOURCE_DIR "/examples/models/bunny.obj";
    std::vector<SceneSource> model;
    // The comma operator runs the load first, only to fill model, and then passes model on. The
    // scene from that load is dropped, and a separate load from disk is what the result is
    // compared with.
    EXPECT_EQ(scene_fingerprint(load_scene_from((load_scene_file(bunny, model), model), bunny)),
              scene_fingerprint(load_scene_file(bunny)));

    // The last entry is the mesh. It is still on disk, so the refusal below shows that only the
    // given list is consulted; the message gives the name as the scene file writes it.
    read.pop_back();
    try {
        load_scene_from(read, studio);
        ADD_FAILURE() << "a missing file loaded";
    } catch (const SceneFileError& e) {
        EXPECT_NE(std::string(e.what()).find("'../models/bunny.glb': No such file or directory"), std::string::npos)
            << e.what();
    }
}

TEST(SceneFile, TheFilesASceneNamesAreTheFilesItsLoadReads) {
    for (const char* file : {"bunny.json", "depth.json", "studio.json", "cornell.json"}) {
        std::ifstream in(kShipped + file);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::vector<SceneSource> read;
        load_scene_file(kShipped + file, read);
        std::set<std::string> expected;
        // Entry 0 is the scene file itself, which it does not name, so the count starts at 1. Sets
        // are used because neither the order nor a repeated name matters here.
        for (std::size_t i = 1; i < read.size(); ++i) expected.insert(read[i].path);
        std::set<std::string> named;
        // Names come back as written in the file, relative to its folder. With that folder in
        // front they match the recorded paths, "../" included.
        for (const std::string& name : scene_file_references(text)) named.insert(kShipped + name);
        EXPECT_EQ(named, expected) << file;
    }
    // Listing names never complains. A "file" that is a number, a texture object without "file",
    // objects that are no array and text that is no JSON at all are passed over, and what can be
    // read is still returned. Explaining such mistakes is left to the load.
    const std::pair<const char*, std::vector<std::string>> cases[] = {
        {R"({"objects": [{"type": "mesh", "file": "a/m.obj"}, {"file": 3}], "materials": {"w": {"texture": "t.png"}},
             "background": {"environment": "../sky.hdr"}})",
         {"a/m.obj", "t.png", "../sky.hdr"}},
        {R"({"materials": {"p": {"type": "pbr", "base_color_texture": "b.png", "normal_texture": {"file": "n.png"},
                                 "emissive_texture": {"wrap": "clamp"}, "metallic_roughness_texture": 7}}})",
         {"b.png", "n.png"}},
        {R"({"objects": {"file": "x.obj"}, "background": "sky"})", {}},
        {R"({"objects": [{"file": "x.obj"})", {}},  // not JSON: the loader's to explain
        {"[1, 2]", {}},
    };
    for (const auto& [text, names] : cases) EXPECT_EQ(scene_file_references(text), names) << text;
}

TEST(SceneFile, ASceneNameIsABuiltinSceneOrAFile) {
    EXPECT_EQ(load_named_scene("sky"), Scene::sky_scene());
    EXPECT_EQ(load_named_scene(kShipped + "cornell.json").name, kShipped + "cornell.json");
    // None of these files exists, so only the form of the name is judged. A known extension in
    // upper or lower case, or a slash anywhere, makes it a file; "cornell" passes as a built-in
    // scene.
    for (const char* file : {"room.JSON", "a/b", "m.Glb", "m.obj", "m.gltf", "cornell"}) {
        EXPECT_EQ(scene_name_problem(file), "") << file;
    }
    // These have no slash and no extension that is known, so they are taken for scene names and
    // refused with the list of those there are. "m.stl" shows that a dot alone does not make a
    // file name, and an empty name gets the same answer.
    for (const auto& [name, message] : {std::pair{"moon", "unknown scene 'moon' (scenes: cornell, sky)"},
                                        {"m.stl", "unknown scene 'm.stl' (scenes: cornell, sky)"},
                                        {"", "unknown scene '' (scenes: cornell, sky)"}}) {
        EXPECT_EQ(scene_name_problem(name), message);
        try {
            // The load has to refuse with the same words as the check above, and as
            // std::invalid_argument: nothing was looked for on disk.
            load_named_scene(name);
            ADD_FAILURE() << name << " loaded";
        } catch (const std::invalid_argument& e) {
            // Both sides are C strings, so EXPECT_EQ would compare their addresses; this compares
            // the text.
            EXPECT_STREQ(e.what(), message);
        }
    }
    // The argument joins only the last two extensions, and the ones before are separated by
    // commas.
    EXPECT_EQ(model_extensions_text(" or "), ".obj, .gltf or .glb");
}

}  // namespace
}  // namespace corvane
