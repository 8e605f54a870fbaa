// End-to-end tests of the `corvane` executable.
#include <gtest/gtest.h>
#include <spng.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstring>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "corvane/api.hpp"
#include "corvane/camera.hpp"
#include "corvane/renderer.hpp"
#include "corvane/scene_changes.hpp"
#include "corvane/version.hpp"
#include "support/golden_frames.hpp"
#include "support/tool_test.hpp"

namespace corvane {
namespace {

using namespace tool_test;

// Lets file contents be compared with literals and printed readably on failure; zero bytes inside
// are kept.
std::string text_of(const Bytes& b) { return std::string(b.begin(), b.end()); }

using Cli = FolderTest;

// What the tests compare of a PNG: its size, its pixels and its text entries.
struct DecodedPng {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    // Four bytes a pixel with no padding between rows, the layout of the raw frame, so the two can
    // be compared directly.
    Bytes rgba;
    // Pairs in a vector rather than a map: the order of the file and repeated keys survive, and
    // tests rely on positions such as text[3] for the pass count.
    std::vector<std::pair<std::string, std::string>> text;
};

// Uses EXPECT throughout, since ASSERT cannot be used in a function that returns a value; a broken
// file is reported here and the caller gets what could be read.
DecodedPng decode_png(const Bytes& png) {
    // The custom deleter frees the decoder whichever way the function ends.
    const std::unique_ptr<spng_ctx, decltype(&spng_ctx_free)> ctx(spng_ctx_new(0), &spng_ctx_free);
    // The decoder reads from this memory later on, so the bytes must stay alive until the image is
    // decoded; the caller's buffer does.
    spng_set_png_buffer(ctx.get(), png.data(), png.size());
    DecodedPng d;
    spng_ihdr ihdr{};
    EXPECT_EQ(spng_get_ihdr(ctx.get(), &ihdr), 0);
    d.width = ihdr.width;
    d.height = ihdr.height;
    // The file must already be 8-bit RGBA. Decoding to the same layout then converts nothing, and
    // equality with a frame speaks for the bytes stored.
    EXPECT_EQ(ihdr.color_type, SPNG_COLOR_TYPE_TRUECOLOR_ALPHA);
    EXPECT_EQ(ihdr.bit_depth, 8);
    std::size_t size = 0;
    // For 8x6 pixels this is 8 * 6 * 4 = 192.
    spng_decoded_image_size(ctx.get(), SPNG_FMT_RGBA8, &size);
    d.rgba.resize(size);
    // The last argument is 0, which leaves the file's gamma entry unapplied; the samples come back
    // as they were written.
    EXPECT_EQ(spng_decode_image(ctx.get(), d.rgba.data(), size, SPNG_FMT_RGBA8, 0), 0);
    std::uint32_t count = 0;
    // The first call has no array and just asks for the count. It fails when the file has no text,
    // and the list then stays empty.
    if (spng_get_text(ctx.get(), nullptr, &count) == 0) {
        std::vector<spng_text> chunks(count);
        spng_get_text(ctx.get(), chunks.data(), &count);
        // Copied into strings because the decoder owns the text and releases it at the end of this
        // function.
        for (const auto& c : chunks) d.text.emplace_back(c.keyword, std::string(c.text, c.length));
    }
    return d;
}

TEST_F(Cli, EachFormatHasItsSizeAndHeader) {
    ASSERT_EQ(run_tool("render --width 8 --height 6 --passes 2 -o a.png").status, 0);
    ASSERT_EQ(run_tool("render --width 8 --height 6 --passes 2 -o a.pfm").status, 0);
    ASSERT_EQ(run_tool("render --width 8 --height 6 --passes 2 -o a.rgba").status, 0);
    // The extension .data names no format, so here --format decides; the result must equal the
    // file chosen by extension.
    ASSERT_EQ(run_tool("render --width 8 --height 6 --passes 2 --format pfm -o a.data").status, 0);

    const Bytes png = read_file(work() / "a.png");
    // Guards the memcmp below, which reads 8 bytes.
    ASSERT_GT(png.size(), 8u);
    EXPECT_EQ(std::memcmp(png.data(), "\x89PNG\r\n\x1a\n", 8), 0);
    const DecodedPng decoded = decode_png(png);
    EXPECT_EQ(decoded.width, 8u);
    EXPECT_EQ(decoded.height, 6u);

    // PF stands for three colour channels, and the negative scale tells readers that the floats
    // are little-endian.
    const std::string header = "PF\n8 6\n-1.0\n";
    const Bytes pfm = read_file(work() / "a.pfm");
    EXPECT_EQ(text_of(Bytes(pfm.begin(), pfm.begin() + header.size())), header);
    // Three 4-byte floats a pixel: a header of 12 bytes and 8 * 6 * 12 = 576 of data make 588.
    EXPECT_EQ(pfm.size(), header.size() + 8 * 6 * 12);
    EXPECT_EQ(read_file(work() / "a.data"), pfm);
    EXPECT_EQ(read_file(work() / "a.rgba").size(), 8u * 6u * 4u);
}

TEST_F(Cli, RawFrameIsTheApiFrameAndPngDecodesToIt) {
    ASSERT_EQ(run_tool("render --scene sky --width 16 --height 12 --passes 3 --yaw 0.3 --pitch 0.1 -o s.rgba").status, 0);
    // Uses --spp where the line above uses --passes; the identical pixels and the recorded
    // "Passes" of 3 show that both set the same count.
    ASSERT_EQ(run_tool("render --scene sky --width 16 --height 12 --spp 3 --yaw 0.3 --pitch 0.1 -o s.png").status, 0);
    // The pt_ calls take no handle, so they work on state they share. The order counts: set up,
    // turn the camera, then render, and read the frame last.
    pt_init(16, 12, true);
    pt_set_camera(0.3f, 0.1f);
    pt_render(3);
    const Bytes frame = pt_frame();
    EXPECT_EQ(read_file(work() / "s.rgba"), frame);

    const DecodedPng png = decode_png(read_file(work() / "s.png"));
    EXPECT_EQ(png.rgba, frame);
    // Compared as a whole list, so an additional entry or another order fails as well.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"Software", "corvane " CORVANE_VERSION}, {"Scene", "sky"}, {"Size", "16x12"},
        {"Passes", "3"}, {"Yaw", "0.3"}, {"Pitch", "0.1"}};
    EXPECT_EQ(png.text, expected);
}

TEST_F(Cli, DenoisedOutputIsTheApiDenoisedFrameForAnyWorkers) {
    // Ends in --denoise and a space; each run adds its own worker count and output.
    const std::string render = "render --scene sky --width 16 --height 12 --passes 3 --yaw 0.3 --pitch 0.1 --denoise ";
    ASSERT_EQ(run_tool(render + "--threads 1 -o one.rgba").status, 0);
    ASSERT_EQ(run_tool(render + "-o all.rgba").status, 0);
    ASSERT_EQ(run_tool(render + "-o all.png").status, 0);
    pt_init(16, 12, true);
    pt_set_camera(0.3f, 0.1f);
    pt_render(3);
    // Read from the same three passes as pt_frame below, so any difference between the two is the
    // denoiser's.
    const Bytes denoised = pt_denoised_frame();
    // Without this, a denoiser that changed nothing would satisfy all the comparisons that follow.
    EXPECT_NE(denoised, pt_frame());
    EXPECT_EQ(read_file(work() / "one.rgba"), denoised);
    EXPECT_EQ(read_file(work() / "all.rgba"), denoised);
    const DecodedPng png = decode_png(read_file(work() / "all.png"));
    EXPECT_EQ(png.rgba, denoised);
    // The entry comes after the usual ones, hence back().
    EXPECT_EQ(png.text.back(), (std::pair<std::string, std::string>{"Denoised", "yes"}));
}

// The display changes the 8-bit files alone, as the film shows them, and a
// PNG names it; the linear files keep the plain render's bytes.
TEST_F(Cli, ExposureAndViewShowThe8BitFilesOnly) {
    const std::string render = "render --scene sky --width 16 --height 12 --passes 3 --denoise ";
    const std::string display = "--exposure 1.5 --view filmic ";
    // Each file is rendered twice, with the display options and without; the prefix plain_ marks
    // the second.
    for (const char* file : {"a.png", "a.rgba", "a.pfm", "a.exr"}) {
        ASSERT_EQ(run_tool(render + display + "-o " + file).status, 0) << file;
        ASSERT_EQ(run_tool(render + "-o plain_" + file).status, 0) << file;
    }
    EXPECT_EQ(read_file(work() / "a.pfm"), read_file(work() / "plain_a.pfm"));
    EXPECT_EQ(read_file(work() / "a.exr"), read_file(work() / "plain_a.exr"));

    // The same render through the library, to say what the 8-bit files should hold.
    Renderer r(16, 12, Scene::sky_scene());
    // Switched on before the first pass, because denoised() below is fed by sums gathered while
    // rendering.
    r.keep_features(true);
    for (int i = 0; i < 3; ++i) r.render_pass();
    const Bytes shown = rgba8_of(r.film().denoised(), {1.5f, ViewTransform::filmic});
    // Makes sure the chosen exposure and view have a visible effect at all, or the equalities
    // below would prove little.
    EXPECT_NE(shown, rgba8_of(r.film().denoised()));
    EXPECT_EQ(read_file(work() / "a.rgba"), shown);
    const DecodedPng png = decode_png(read_file(work() / "a.png"));
    EXPECT_EQ(png.rgba, shown);
    // Only the tail is compared; the entries before it are covered by the test of the plain PNG.
    const std::vector<std::pair<std::string, std::string>> named(png.text.end() - 3, png.text.end());
    EXPECT_EQ(named, (std::vector<std::pair<std::string, std::string>>{
                         {"Denoised", "yes"}, {"Exposure", "1.5"}, {"View", "filmic"}}));
    // Each alone is named alone; the default's PNG names neither.
    ASSERT_EQ(run_tool("render --scene sky --width 4 --height 3 --passes 1 --exposure -2 -o e.png").status, 0);
    ASSERT_EQ(run_tool("render --scene sky --width 4 --height 3 --passes 1 --view filmic -o v.png").status, 0);
    ASSERT_EQ(run_tool("render --scene sky --width 4 --height 3 --passes 1 --exposure 0 --view standard -o d.png").status, 0);
    ASSERT_EQ(run_tool("render --scene sky --width 4 --height 3 --passes 1 -o plain.png").status, 0);
    EXPECT_EQ(decode_png(read_file(work() / "e.png")).text.back(), (std::pair<std::string, std::string>{"Exposure", "-2"}));
    EXPECT_EQ(decode_png(read_file(work() / "v.png")).text.back(), (std::pair<std::string, std::string>{"View", "filmic"}));
    // Spelling out the defaults must give the identical file, so the options are recorded by their
    // effect and not by their presence.
    EXPECT_EQ(read_file(work() / "d.png"), read_file(work() / "plain.png"));
}

// Even two workers share out the image differently from one, so the equality covers the order in
// which samples are added up.
TEST_F(Cli, WorkerCountDoesNotChangeTheFile) {
    ASSERT_EQ(run_tool("render --width 24 --height 16 --passes 4 --threads 1 -o one.png").status, 0);
    ASSERT_EQ(run_tool("render --width 24 --height 16 --passes 4 --threads 2 -o two.png").status, 0);
    EXPECT_EQ(read_file(work() / "one.png"), read_file(work() / "two.png"));
}

TEST_F(Cli, PfmHoldsTheScaledSumsBottomRowFirst) {
    ASSERT_EQ(run_tool("render --width 3 --height 2 --passes 3 -o t.pfm").status, 0);
    // No --scene was given above, which means the Cornell box.
    Renderer r(3, 2, Scene::cornell_box());
    for (int i = 0; i < 3; ++i) r.render_pass();
    // The expected value is the sum times this reciprocal, not the sum divided by 3. The two can
    // differ in the last bit, and the comparison below allows no difference.
    const float scale = 1.0f / 3.0f;
    const Bytes pfm = read_file(work() / "t.pfm");
    const std::size_t header = std::string("PF\n3 2\n-1.0\n").size();
    ASSERT_EQ(pfm.size(), header + 3 * 2 * 12);
    std::size_t offset = header;
    // The file starts with the bottom row, the film with the top one. The first value read
    // therefore belongs to y = 1, x = 0, which is element 1 * 3 + 0 = 3 of the sums.
    for (std::size_t y : {1u, 0u}) {
        for (std::size_t x = 0; x < 3; ++x) {
            const Vec3 sum = r.film().sums()[y * 3 + x];
            for (const float expected : {sum.x * scale, sum.y * scale, sum.z * scale}) {
                float value = 0;
                // Copied out rather than read through a cast pointer, which would break the
                // alignment and aliasing rules.
                std::memcpy(&value, pfm.data() + offset, 4);
                EXPECT_EQ(value, expected) << x << "," << y;
                offset += 4;
            }
        }
    }
}

// Hashes the raw frame from standard output, so anything else printed there would change the
// digest too.
TEST_F(Cli, GoldenFramesThroughTheRawOutput) {
    const auto frames = testing_support::golden_frames();
    // An empty or truncated list would otherwise let the loop pass without testing much.
    ASSERT_GE(frames.size(), 4u);
    for (const auto& g : frames) {
        std::string args = "render --scene " + g.scene + " --width " + std::to_string(g.width) + " --height " +
                           std::to_string(g.height) + " --passes " + std::to_string(g.passes);
        // A "-" in the list means no view was given, and the scene keeps the one it starts with.
        // Passing it on as an option would be an error.
        if (g.yaw != "-") args += " --yaw " + g.yaw + " --pitch " + g.pitch;
        const ToolRun r = run_tool(args + " --format rgba -o -");
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(testing_support::sha256_hex(Bytes(r.out.begin(), r.out.end())), g.sha256) << g.line;
    }
}

// ---- Scene files ----

const std::string kScenes = CORVANE_SOURCE_DIR "/examples/scenes/";

// The shipped files are the built-in scenes to the byte, at every golden
// size, pass count and view, and at a view of the room the list lacks.
TEST_F(Cli, ShippedSceneFilesRenderTheBuiltinFrames) {
    const auto frames = testing_support::golden_frames();
    ASSERT_GE(frames.size(), 4u);
    for (const auto& g : frames) {
        // The same frames and digests as in the golden test; the one change is that the scene
        // comes from its file.
        std::string args = "render --scene " + kScenes + g.scene + ".json --width " + std::to_string(g.width) +
                           " --height " + std::to_string(g.height) + " --passes " + std::to_string(g.passes);
        if (g.yaw != "-") args += " --yaw " + g.yaw + " --pitch " + g.pitch;
        const ToolRun r = run_tool(args + " --format rgba -o -");
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(testing_support::sha256_hex(Bytes(r.out.begin(), r.out.end())), g.sha256) << g.line;
    }
    // Turns the camera within the room. There is no recorded digest for this view, so the file's
    // frame and the built-in one are compared with each other.
    const std::string view = " --width 20 --height 14 --passes 3 --yaw 0.4 --pitch -0.2 --format rgba -o -";
    const ToolRun file = run_tool("render --scene " + kScenes + "cornell.json" + view);
    const ToolRun builtin = run_tool("render --scene cornell" + view);
    ASSERT_EQ(file.status, 0) << file.err;
    ASSERT_EQ(builtin.status, 0) << builtin.err;
    EXPECT_EQ(file.out, builtin.out);
}

// A model renders on its own, in every format, at any view, with a time
// budget.
TEST_F(Cli, AModelRendersOnItsOwn) {
    const std::string bunny = CORVANE_SOURCE_DIR "/examples/models/bunny.obj";
    for (const char* output : {"b.png", "b.pfm", "b.exr"}) {
        const ToolRun r = run_tool("render --scene " + bunny + " --width 16 --height 12 --passes 2 --yaw 0.3 --pitch 0.1 -o " +
                                   output);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(fs::exists(work() / output)) << output;
    }
    // The budget is far too short for many passes, yet an image must still come out.
    const ToolRun timed = run_tool("render --scene " + bunny + " --width 16 --height 12 --time 0.001 -o t.png");
    ASSERT_EQ(timed.status, 0) << timed.err;
    EXPECT_TRUE(fs::exists(work() / "t.png"));
}

// The camera's options give the library's frame of the scene they change,
// --yaw and --pitch turning from the view they set, for built-in scenes and
// models alike; and a frame of its own.
TEST_F(Cli, CameraOptionsRenderTheLibrarysFrameOfTheChangedScene) {
    const std::string bunny = CORVANE_SOURCE_DIR "/examples/models/bunny.obj";
    // Lets a table row state just the changes it makes; the fields it does not mention stay as
    // CameraChanges starts them.
    const auto changes = [](const std::function<void(CameraChanges&)>& set) {
        CameraChanges c;
        set(c);
        return c;
    };
    const struct {
        std::string scene;
        std::string options;
        CameraChanges changes;
        // Empty where the options do not include --yaw, and then the renderer keeps the view it
        // was built with.
        std::optional<float> yaw;
    } cases[] = {
        {"sky", "--fov 30 --position 1,2,5 --yaw 0.2",
         changes([](CameraChanges& c) { c.fov = 30.0f; c.position = v3(1.0f, 2.0f, 5.0f); }), 0.2f},
        {"cornell", "--look-at 0.2,0.5,0 --aperture 0.05 --up 0.1,1,0",
         changes([](CameraChanges& c) { c.look_at = v3(0.2f, 0.5f, 0.0f); c.aperture = 0.05f; c.up = v3(0.1f, 1.0f, 0.0f); }),
         std::nullopt},
        {bunny, "--distance 30 --focus-distance 28 --aperture 0.5",
         changes([](CameraChanges& c) { c.distance = 30.0f; c.focus_distance = 28.0f; c.aperture = 0.5f; }), std::nullopt},
    };
    for (const auto& c : cases) {
        const std::string render = "render --scene " + c.scene + " --width 16 --height 12 --passes 2 ";
        ASSERT_EQ(run_tool(render + c.options + " -o changed.rgba").status, 0) << c.options;
        ASSERT_EQ(run_tool(render + "-o plain.rgba").status, 0) << c.scene;
        // Loading by name covers built-in scenes and model files with one call. The empty second
        // part means that nothing besides the camera is changed.
        Renderer renderer(16, 12, load_named_scene(c.scene, SceneChanges{c.changes, {}}));
        // --yaw alone must leave the pitch of the changed scene, so the renderer's current pitch
        // is handed back to it.
        if (c.yaw) renderer.set_camera(*c.yaw, renderer.pitch());
        // Two calls, to match --passes 2 in the command.
        renderer.render_pass();
        renderer.render_pass();
        EXPECT_EQ(read_file(work() / "changed.rgba"), renderer.film().to_rgba8()) << c.options;
        // Guards against options that are accepted and then ignored on both sides.
        EXPECT_NE(read_file(work() / "changed.rgba"), read_file(work() / "plain.rgba")) << c.options;
    }
}

// A model alone is framed within the smaller field of view: a tall image
// puts the eye farther back than its scene's distance (a square image's),
// a wide one exactly there.
TEST_F(Cli, AModelAloneIsFramedWithinTheSmallerFieldOfView) {
    const std::string bunny = CORVANE_SOURCE_DIR "/examples/models/bunny.obj";
    char exact[32];  // nine digits read back as the same float
    std::snprintf(exact, sizeof exact, "%.9g", static_cast<double>(load_scene_file(bunny).distance));
    // In 16x12 the vertical field of view is the smaller one, in 12x16 the horizontal; only the
    // second should move the eye back.
    for (const char* size : {"--width 16 --height 12", "--width 12 --height 16"}) {
        const std::string render = "render --scene " + bunny + " " + size + " --passes 1 ";
        ASSERT_EQ(run_tool(render + "-o framed.rgba").status, 0) << size;
        // Pins the eye at the scene's own distance, which a framed render matches or not depending
        // on the shape of the image.
        ASSERT_EQ(run_tool(render + "--distance " + exact + " -o fixed.rgba").status, 0) << size;
        const bool wide = std::string(size) == "--width 16 --height 12";
        // Compares two booleans, so the test fails both when the wide image moves the eye and when
        // the tall one does not.
        EXPECT_EQ(read_file(work() / "framed.rgba") == read_file(work() / "fixed.rgba"), wide) << size;
    }
}

// Named as given in the file's metadata, and the default output is the
// file's own name in the current folder.
TEST_F(Cli, SceneFileNamesTheImage) {
    // Copied under another name, so that neither the output name nor the metadata could come from
    // the built-in sky scene.
    fs::copy_file(kScenes + "sky.json", work() / "mine.json");
    const ToolRun r = run_tool("render --scene ./mine.json --width 8 --height 6 --passes 1");
    ASSERT_EQ(r.status, 0) << r.err;
    // The leading ./ is kept in the summary and in the metadata, while the output is named after
    // the file alone: mine.png.
    EXPECT_NE(r.err.find("8x6 ./mine.json"), std::string::npos) << r.err;
    const DecodedPng png = decode_png(read_file(work() / "mine.png"));
    // Index 1 is the scene's name, right after the Software entry.
    EXPECT_EQ(png.text[1], (std::pair<std::string, std::string>{"Scene", "./mine.json"}));
}

// Degrees are the float nearest the text times pi/180, rounded once: the
// same view from the command line and from a scene file.
TEST_F(Cli, AnglesInDegreesGiveTheViewOfTheirRadians) {
    const auto exact = [](float degrees) {
        char text[32];
        // Nine significant digits are enough to bring back any float exactly, so the radians run
        // gets the very value the degrees run computes.
        std::snprintf(text, sizeof text, "%.9g", static_cast<double>(radians_of(degrees)));
        return std::string(text);
    };
    const std::string size = "render --scene sky --width 10 --height 8 --passes 2 --format rgba -o - ";
    const ToolRun degrees = run_tool(size + "--yaw 30deg --pitch -5.5deg");
    const ToolRun radians = run_tool(size + "--yaw " + exact(30.0f) + " --pitch " + exact(-5.5f));
    ASSERT_EQ(degrees.status, 0) << degrees.err;
    ASSERT_EQ(radians.status, 0) << radians.err;
    EXPECT_EQ(degrees.out, radians.out);

    // The shipped file is edited as text so that everything but its starting view stays the same.
    std::string sky = read_text(fs::path(kScenes) / "sky.json");
    const std::string start = R"("yaw": 0, "pitch": 0.3)";
    // Stops here if the expected text is not in the file: replacing at npos would throw.
    ASSERT_NE(sky.find(start), std::string::npos);
    sky.replace(sky.find(start), start.size(), R"("yaw": "30deg", "pitch": "-5.5deg")");
    std::ofstream(work() / "turned.json") << sky;
    // Given no --yaw or --pitch, so the view comes from the file alone.
    const ToolRun file = run_tool("render --scene turned.json --width 10 --height 8 --passes 2 --format rgba -o -");
    ASSERT_EQ(file.status, 0) << file.err;
    EXPECT_EQ(file.out, degrees.out);

    // Letters after the unit, a unit without a number, a number past the float range and a space
    // before the unit. For 1e39 the radians, about 1.7e37, would fit a float; it is the number as
    // typed that does not.
    for (const char* bad : {"30degs", "deg", "1e39deg", "30 deg"}) {
        const ToolRun r = run_tool(std::string("render --yaw '") + bad + "' -o a.png");
        EXPECT_EQ(r.status, 2) << bad;
        EXPECT_NE(r.err.find("--yaw: '"), std::string::npos) << r.err;
    }
}

TEST_F(Cli, BadSceneFilesAreRefusedWithExitTwoAndWriteNothing) {
    std::ofstream(root() / "bad.json") << "{\n  \"corvane_scene\": 1,\n  \"camera\" {}\n}\n";
    std::ofstream(root() / "v2.json") << R"({"corvane_scene": 2})";
    std::ofstream(root() / "no-mesh.json")
        << R"({"corvane_scene": 1, "camera": {"look_at": [0, 0, 0], "distance": 3, "fov": 40},
              "objects": [{"type": "mesh", "file": "bunny.obj"}]})";
    // Has the extension of a model and none of its content, so the refusal must come from reading
    // it.
    std::ofstream(root() / "not-a-model.obj") << "\x89PNG\r\n\x1a\n binary bytes \x01\x02";
    // Samples past the float range: a NaN picture and a state no run resumes, before.
    std::ofstream(root() / "bright.json")
        << R"({"corvane_scene": 1, "camera": {"look_at": [0, 0, 0], "distance": 3, "fov": 40},
              "materials": {"m": {"type": "diffuse", "albedo": [1e10, 1e10, 1e10]}},
              "objects": [{"type": "sphere", "center": [0, 0, 0], "radius": 50, "material": "m"}]})";
    // Floats near 100 lie about 7.6e-6 apart, while a pitch this close to pi/2 leaves a sideways
    // offset of about 1.3e-7 at distance 3. Eye and target then share x and z, and no sideways
    // direction can be found.
    std::ofstream(root() / "aside.json")
        << R"({"corvane_scene": 1, "camera": {"look_at": [100, 0, 100], "distance": 3, "fov": 40}, "objects": []})";
    const std::string bright = (root() / "bright.json").string();
    const std::string aside = (root() / "aside.json").string();
    const std::string no_mesh = (root() / "no-mesh.json").string();
    const std::string not_model = (root() / "not-a-model.obj").string();
    const std::string bad = (root() / "bad.json").string();
    const std::string v2 = (root() / "v2.json").string();
    // Neither may be opened for reading: a FIFO blocks, /dev/zero never ends.
    const std::string fifo = (root() / "fifo.json").string();
    // With nobody writing to it, opening this FIFO for reading would hang the tool and the test
    // with it.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string zero = (root() / "zero.obj").string();
    // The .obj name sends the endless device down the path for models, while the FIFO above takes
    // the one for scene files.
    fs::create_symlink("/dev/zero", zero);
    const struct {
        std::string args;
        std::string line;
    } cases[] = {
        {"render --scene " + bad, "corvane render: " + bad + ":3:12: unexpected '{'; expected ':' (in object separator)\n"},
        {"render --scene " + v2 + " -o a.png",
         "corvane render: " + v2 + ": /corvane_scene: format version 2, but this version of corvane reads version 1\n"},
        {"render --scene missing.json", "corvane render: missing.json: cannot be read: No such file or directory\n"},
        {"render --scene " + no_mesh,
         "corvane render: " + no_mesh + ": /objects/0/file: 'bunny.obj': No such file or directory\n"},
        {"render --scene " + not_model, "corvane render: " + not_model + ": not an OBJ file: it holds no vertices\n"},
        {"render --scene " + bright + " --checkpoint ck",
         "corvane render: " + bright + ": /materials/m/albedo: must have every component from 0 to 10\n"},
        {"render --scene " + aside + " --pitch 1.5707964",
         "corvane render: --yaw/--pitch: the view turns too nearly straight up or down for its rays to be computed\n"},
        {"render --scene " + fifo, "corvane render: " + fifo + ": cannot be read: it is not a regular file\n"},
        {"render --scene " + zero, "corvane render: " + zero + ": it is not a regular file\n"},
    };
    for (const auto& c : cases) {
        const ToolRun r = run_tool(c.args);
        EXPECT_EQ(r.status, 2) << c.args;
        // The exact message, which for syntax errors includes line and column.
        EXPECT_EQ(r.err, c.line) << c.args;
        EXPECT_TRUE(files().empty()) << c.args;
    }
}

// An output or state file that is one of the run's inputs would replace it:
// refused, whatever names lead to it, before anything is touched.
TEST_F(Cli, AnOutputThatIsAnInputIsRefusedAndNothingIsTouched) {
    // Made by the tool itself, so the scene below has a real image as its texture.
    ASSERT_EQ(run_tool("render --width 2 --height 2 --passes 1 -q -o t.png").status, 0);
    std::ofstream(work() / "m.obj") << "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n";
    std::ofstream(work() / "s.json")
        << R"({"corvane_scene": 1, "camera": {"look_at": [0, 0, 0], "distance": 3, "fov": 40},
              "materials": {"wood": {"type": "diffuse", "texture": "t.png"}},
              "objects": [{"type": "mesh", "file": "m.obj"},
                          {"type": "parallelogram", "corner": [0, 0, 0], "u": [1, 0, 0], "v": [0, 0, 1], "material": "wood"}]})";
    // The target is relative to the folder of the link, so this leads to the scene file under a
    // name ending in .png.
    fs::create_symlink("s.json", work() / "link.png");
    // A hard link has no target to follow: it is the same file under a second name, which
    // comparing resolved paths would miss.
    fs::create_hard_link(work() / "m.obj", work() / "hard.png");
    // Taken once all the inputs exist. The contents are kept in the same order, so index i means
    // the same file in both lists.
    const std::vector<std::string> names = files();
    std::vector<Bytes> before;
    for (const std::string& name : names) before.push_back(read_file(work() / name));

    const std::string tail = "; name another file; see 'corvane render --help'\n";
    const struct {
        std::string args;
        std::string line;
    } cases[] = {
        {"--scene s.json -o s.json --format png", "-o: 's.json' is the scene file" + tail},
        {"--scene s.json -o link.png", "-o: 'link.png' is the scene file" + tail},
        {"--scene s.json -o m.obj --format png", "-o: 'm.obj' is a file the scene reads ('m.obj')" + tail},
        {"--scene s.json -o hard.png", "-o: 'hard.png' is a file the scene reads ('m.obj')" + tail},
        {"--scene s.json -o t.png", "-o: 't.png' is a file the scene reads ('t.png')" + tail},
        {"--scene s.json -o new.png --checkpoint s.json", "--checkpoint: 's.json' is the scene file" + tail},
        {"--scene m.obj -o m.obj --format png", "-o: 'm.obj' is the scene file" + tail},
    };
    for (const auto& c : cases) {
        // In some rows --format is given because the output's extension is not that of an image;
        // without it that would be refused first.
        const ToolRun r = run_tool("render --width 4 --height 4 --passes 1 -q " + c.args);
        EXPECT_EQ(r.status, 2) << c.args;
        EXPECT_EQ(r.err, "corvane render: " + c.line) << c.args;
        // No new file may appear, which covers new.png in the row where the state file is at
        // fault, and temporary files too.
        EXPECT_EQ(files(), names) << c.args;
        for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(read_file(work() / names[i]), before[i]) << c.args;
    }
    // The counterpart: s.png next to s.json shares its stem but is a different file, and must be
    // accepted.
    const ToolRun beside = run_tool("render --width 4 --height 4 --passes 1 -q --scene s.json -o s.png");
    EXPECT_EQ(beside.status, 0) << beside.err;
}

TEST_F(Cli, TimeBudgetStopsAfterAtLeastOnePassAndSaysHowMany) {
    // How many passes fit in a millisecond depends on the machine: at least
    // one, and the file holds as many as the summary says.
    const ToolRun r = run_tool("render --width 160 --height 120 --time 0.001 -o t.png");
    ASSERT_EQ(r.status, 0) << r.err;
    // Matches the singular and the plural alike, since a slow machine may manage a single pass.
    const std::size_t word = r.err.find(" pass");  // "..., N pass in" or "N passes in"
    ASSERT_NE(word, std::string::npos) << r.err;
    // In ", 12 passes in" word is the space after 12, and the last space before it marks where the
    // digits begin.
    const std::size_t digits = r.err.rfind(' ', word - 1) + 1;
    const std::string count = r.err.substr(digits, word - digits);
    ASSERT_FALSE(count.empty()) << r.err;
    EXPECT_GE(std::stoul(count), 1u);
    const DecodedPng png = decode_png(read_file(work() / "t.png"));
    // Index 3 is the Passes entry. Comparing it with the summary shows that both report the passes
    // that were really rendered.
    EXPECT_EQ(png.text[3], (std::pair<std::string, std::string>{"Passes", count}));
}

// The feature sums are kept only for what reads them; the frame is the same
// bytes either way, and the summary's estimate comes with them.
TEST_F(Cli, FeaturesOnlyForWhatReadsThemAndTheFrameTheSame) {
    const struct {
        const char* options;
        // Whether the summary gives a noise estimate, the outward sign that the feature sums were
        // kept.
        bool estimated;
    } cases[] = {{"-o plain.pfm", false},
                 {"-o checkpointed.pfm --checkpoint ck", true},
                 {"-o denoised.pfm --denoise", true},
                 {"-o layers.exr --aovs", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options);
        const ToolRun r = run_tool(std::string("render --scene sky --width 20 --height 12 --passes 4 ") + c.options);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err.find(" dB estimated") != std::string::npos, c.estimated) << r.err;
    }
    // Gathering the features must not disturb the samples. The denoised file is left out because
    // its pixels differ by design.
    EXPECT_EQ(read_file(work() / "checkpointed.pfm"), read_file(work() / "plain.pfm"));
}

TEST_F(Cli, ANoiseTargetStopsAtOnePassWhateverTheWorkersAndBounds) {
    // The estimate after each pass decides, the same for any worker count;
    // --passes and --time stay upper bounds. A pass count: "N passes in".
    const auto passes_of = [](const std::string& err) {
        // Gives an empty string when the plural is not found, which the caller checks before
        // comparing, so that two failures cannot pass as equal counts.
        const std::size_t word = err.find(" passes in");
        return word == std::string::npos ? std::string() : err.substr(err.rfind(' ', word - 1) + 1, word - err.rfind(' ', word - 1) - 1);
    };
    const std::string render = "render --scene sky --width 40 --height 30 --noise-target 33 ";
    const ToolRun one = run_tool(render + "--threads 1 -o one.png");
    const ToolRun all = run_tool(render + "-o all.png");
    ASSERT_EQ(one.status, 0) << one.err;
    ASSERT_EQ(all.status, 0) << all.err;
    EXPECT_EQ(read_file(work() / "one.png"), read_file(work() / "all.png"));
    const std::string passes = passes_of(one.err);
    ASSERT_FALSE(passes.empty()) << one.err;
    // The same count on one worker and on all of them: the decision to stop rests on the image and
    // not on timing.
    EXPECT_EQ(passes_of(all.err), passes);
    EXPECT_NE(one.err.find(" dB estimated"), std::string::npos) << one.err;
    // Takes the four characters before the words, so "33.2 dB estimated" is read as 33.2; this
    // counts on two digits, a point and one decimal.
    const double estimate = std::stod(one.err.substr(one.err.find(" dB estimated") - 4, 4));
    EXPECT_GE(estimate, 33.0) << one.err;

    const ToolRun bounded = run_tool(render + "--passes 3 -o bounded.png");
    // Three passes are too few for the target, so the bound ends the run and the summary has to
    // admit it.
    EXPECT_EQ(passes_of(bounded.err), "3") << bounded.err;
    EXPECT_NE(bounded.err.find("the noise target of 33 dB was not reached"), std::string::npos) << bounded.err;
}

TEST_F(Cli, SummaryLineUnlessQuiet) {
    const ToolRun loud = run_tool("render --width 8 --height 6 --passes 2 -o a.png");
    // Compares the output with its own first line. If there were no newline, find would give npos,
    // npos + 1 wraps to 0, and the comparison would be with an empty string.
    EXPECT_EQ(loud.err, loud.err.substr(0, loud.err.find('\n') + 1)) << "one line, no progress bar off a terminal";
    for (const char* part : {"8x6 cornell", "2 passes", "M samples/s", "workers", "a.png"}) {
        EXPECT_NE(loud.err.find(part), std::string::npos) << part << " in " << loud.err;
    }
    EXPECT_EQ(run_tool("render --width 8 --height 6 --passes 2 -o b.png --quiet").err, "");
}

// The scene's changes are recorded as their options, and only when given:
// a default render's file keeps its bytes, and a change that leaves the
// scene as it was leaves its pixels too.
TEST_F(Cli, SceneChangesAreRecordedOnlyWhenGiven) {
    // The space in the name is deliberate: the recorded option has to be quoted to be usable
    // again.
    fs::copy_file(kScenes + "studio.hdr", work() / "my map.hdr");
    const std::string view = "render --scene sky --width 8 --height 6 --passes 2 -q ";
    // The second run asks for the background the scene already has, so its pixels should not move
    // while its record does.
    for (const char* args : {"-o plain.png", "--background sky -o same.png",
                             "--env 'my map.hdr' --env-rotation 90 --ground -o lit.png",
                             "--env 'my map.hdr' --ground -o lit.exr"}) {
        const ToolRun r = run_tool(view + args);
        ASSERT_EQ(r.status, 0) << args << ": " << r.err;
    }

    const DecodedPng plain = decode_png(read_file(work() / "plain.png"));
    const DecodedPng same = decode_png(read_file(work() / "same.png"));
    const DecodedPng lit = decode_png(read_file(work() / "lit.png"));
    // Collects every Options entry, so that a duplicate would show in the comparisons below.
    const auto options = [](const DecodedPng& png) {
        std::vector<std::string> found;
        for (const auto& [key, value] : png.text) {
            if (key == "Options") found.push_back(value);
        }
        return found;
    };
    EXPECT_EQ(plain.text.size(), 6u);
    EXPECT_TRUE(options(plain).empty());
    // Pixels and not whole files: this PNG carries an additional entry.
    EXPECT_EQ(same.rgba, plain.rgba);
    EXPECT_EQ(options(same), std::vector<std::string>{"--background sky"});
    // Recorded in a form that could be pasted back into a shell, with the quotes around the name
    // restored.
    EXPECT_EQ(options(lit), std::vector<std::string>{"--env 'my map.hdr' --env-rotation 90 --ground"});
    EXPECT_NE(lit.rgba, plain.rgba);
    const std::string exr = text_of(read_file(work() / "lit.exr"));
    // An EXR attribute is its name, a zero byte, its type and another zero. The length, 7 + 1 + 6
    // = 14, is given because a plain conversion would end at the first zero.
    EXPECT_NE(exr.find(std::string("options\0string", 14)), std::string::npos);
    EXPECT_NE(exr.find("--env 'my map.hdr' --ground"), std::string::npos);
}

// A broad sweep over the options, checking that the message names the culprit; the exact wording
// of many of these is pinned in the message tests.
TEST_F(Cli, BadInputIsRefusedWithExitTwoAndWritesNothing) {
    const struct {
        const char* args;
        // Text that must appear in the message, sometimes just the option and sometimes the start
        // of the reason as well.
        const char* names;
    } cases[] = {
        {"render --bogus", "--bogus"},
        {"render --width", "--width"},
        {"render --width 0", "--width"},
        {"render --height 0", "--height"},
        {"render --passes 0", "--passes"},
        {"render --width -4", "--width"},
        {"render --passes many", "--passes"},
        {"render --yaw nan", "--yaw"},
        {"render --pitch inf", "--pitch"},
        {"render --yaw 1e40", "--yaw"},
        {"render --threads 0", "--threads"},
        {"render --time 0", "--time"},
        {"render --noise-target 0", "--noise-target"},
        {"render --noise-target inf", "--noise-target"},
        {"render --noise-target loud", "--noise-target"},
        {"render --aovs -o a.png", "--aovs"},
        {"render --exposure 20.5", "--exposure"},
        {"render --exposure bright", "--exposure"},
        {"render --exposure nan", "--exposure"},
        {"render --view log", "--view"},
        {"render --scene moon", "--scene"},
        {"render --format gif", "--format"},
        {"render -o out.gif", "--output"},
        {"render -o -", "--format"},
        {"render --width 1048576 --height 1048576", "--width"},
        {"render --env missing.hdr", "--env 'missing.hdr': cannot read"},
        {"render --env ''", "--env: the file name is empty"},
        {"render --env-intensity -1", "--env-intensity: -1 is not"},
        {"render --env-intensity x", "--env-intensity"},
        {"render --env-rotation 10", "--env-rotation: the scene has no environment map"},
        {"render --background grey", "--background: 'grey' is not sky, black or a colour"},
        {"render --background 1,2", "--background"},
        {"render --background 1,2,3,4", "--background"},
        {"render --background 1,-2,3", "--background: each of R, G and B"},
        {"render --fov 180", "--fov: '180'"},
        {"render --look-at 1,2", "--look-at: '1,2'"},
        {"render --up 0,nan,1", "--up: '0,nan,1'"},
        {"render --aperture -1", "--aperture: '-1'"},
        {"render --scene sky --position 0,0.5,0", "--position: '0,0.5,0' is look_at"},
        {"render --scene sky --position 0,9,0", "--position: '0,9,0' makes the view straight up or down"},
        {"render --distance 1e30", "--distance: '1e+30'"},
        {"", "no command"},
    };
    for (const auto& c : cases) {
        const ToolRun r = run_tool(c.args);
        EXPECT_EQ(r.status, 2) << c.args;
        EXPECT_NE(r.err.find(c.names), std::string::npos) << c.args << ": " << r.err;
        // One newline means one line, with no usage text after it.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.args << ": " << r.err;
        EXPECT_TRUE(files().empty()) << c.args;
    }
}

TEST_F(Cli, WriteFailuresExitOneAndLeaveExistingFilesWhole) {
    // A plain file standing where the path needs a folder makes the write impossible, even for a
    // user with full rights.
    std::ofstream(work() / "file") << "not a folder";
    const ToolRun r = run_tool("render --width 8 --height 6 --passes 1 -o file/x.png");
    // Status 1 is for output that could not be written, 2 for input that was refused.
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("cannot write 'file/x.png'"), std::string::npos) << r.err;

    std::ofstream(work() / "old.png") << "previous image";
    // The command line is refused before the output is touched, so the old image survives.
    EXPECT_EQ(run_tool("render --width 0 -o old.png").status, 2);
    EXPECT_EQ(text_of(read_file(work() / "old.png")), "previous image");
    ASSERT_EQ(run_tool("render --width 8 --height 6 --passes 1 -o old.png").status, 0);
    EXPECT_EQ(decode_png(read_file(work() / "old.png")).width, 8u);
    // Sorted so that the comparison does not depend on the order in which the folder is listed.
    std::vector<std::string> left = files();
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"file", "old.png"})) << "no temporary file left behind";
}

TEST_F(Cli, InterruptedRunLeavesNoFile) {
    std::ofstream(work() / "old.png") << "previous image";
    // Background jobs of a script ignore SIGINT, so this stands in with SIGTERM.
    // At the pass bound no machine can finish before the signal.
    const ToolRun r = run_script("'" CORVANE_CLI "' render --width 320 --height 240 --passes " + std::to_string(kMaxPasses) +
                                " -o old.png & pid=$!; sleep 0.5; kill -TERM $pid; wait $pid");
    EXPECT_NE(r.status, 0);
    // The old image is still there and nothing lies beside it, so the new one never began to take
    // its place.
    EXPECT_EQ(files(), std::vector<std::string>{"old.png"});
    EXPECT_EQ(text_of(read_file(work() / "old.png")), "previous image");
}

TEST_F(Cli, HelpAndVersion) {
    const ToolRun top = run_tool("--help");
    EXPECT_EQ(top.status, 0);
    EXPECT_NE(top.out.find("render"), std::string::npos);
    const ToolRun render = run_tool("render --help");
    EXPECT_EQ(render.status, 0);
    EXPECT_NE(render.out.find("--scene"), std::string::npos);
    // The two help texts must agree on the list of formats.
    for (const ToolRun* help : {&top, &render}) {
        EXPECT_NE(help->out.find("PNG, PFM, OpenEXR or raw RGBA"), std::string::npos) << help->out;
    }
    const ToolRun v = run_tool("--version");
    EXPECT_EQ(v.status, 0);
    EXPECT_EQ(v.out, "corvane " CORVANE_VERSION "\n");
}


// ---- Output files and memory: where the bytes go, and refusals before rendering ----


TEST_F(Cli, NamedDescriptorsAndFifosAreWrittenThrough) {
    // Ends in "-o " so that each script adds its own target. Raw RGBA has no header, which makes
    // the expected bytes easy to join to others.
    const std::string render = "'" CORVANE_CLI "' render --width 8 --height 6 --passes 2 -q --format rgba -o ";
    // The frame through "-", against which all the other ways out are measured.
    const ToolRun reference = run_script(render + "-");
    ASSERT_EQ(reference.status, 0) << reference.err;
    const struct {
        const char* what;
        // The case with "head" shows that the tool writes on from where the descriptor stands:
        // truncating or replacing the file would lose those four bytes. In the FIFO case the
        // reader starts first, in the background, since opening a FIFO for writing waits for one.
        std::string script;
        std::string expected;  // in the file "got"
    } cases[] = {
        {"/dev/stdout to a file", render + "/dev/stdout > got", reference.out},
        {"/dev/stdout after other output", "{ printf head; " + render + "/dev/stdout; } > got",
         "head" + reference.out},
        {"/dev/stdout to a pipe", render + "/dev/stdout | cat > got", reference.out},
        {"/dev/fd/3", render + "/dev/fd/3 3> got", reference.out},
        {"a FIFO", "mkfifo fifo && { cat fifo > got & " + render + "fifo; wait; } && test -p fifo && rm fifo",
         reference.out},
    };
    for (const auto& c : cases) {
        const ToolRun r = run_script(c.script);
        EXPECT_EQ(r.status, 0) << c.what << ": " << r.err;
        EXPECT_EQ(text_of(read_file(work() / "got")), c.expected) << c.what;
        // Nothing else may be left in the folder. For the FIFO, test -p in the script has already
        // shown that it was not replaced by a regular file.
        EXPECT_EQ(files(), std::vector<std::string>{"got"}) << c.what;
        // Removed so that a case which writes nothing cannot pass on the bytes of the one before.
        fs::remove(work() / "got");
    }
}

TEST_F(Cli, AnUnwritableOutputFailsBeforeTheFirstPass) {
    std::ofstream(work() / "file") << "not a folder";
    // A run that rendered first would take hours at this size.
    const std::string slow = "render --width 640 --height 480 --passes 1000000 ";
    const struct {
        const char* args;
        const char* message;
    } cases[] = {
        {"-o missing/x.png", "cannot write 'missing/x.png': No such file or directory"},
        {"-o file/x.png", "cannot write 'file/x.png': Not a directory"},
        {"--time 1000 -o /nonexistent-dir/x.png", "cannot write '/nonexistent-dir/x.png': No such file or directory"},
    };
    for (const auto& c : cases) {
        // The run is captured to its end, so a tool that noticed the bad path after rendering
        // would stall the test here.
        const ToolRun r = run_tool(slow + c.args);
        EXPECT_EQ(r.status, 1) << c.args;
        EXPECT_EQ(r.err, std::string("corvane render: ") + c.message + "\n") << c.args;
    }
    // The probe for a writable output must not leave anything behind either.
    EXPECT_EQ(files(), std::vector<std::string>{"file"});
}

TEST_F(Cli, ASignalTheUserIgnoresStaysIgnoredDuringTheWrite) {
    // Past the file-size limit a write raises SIGXFSZ; ignored, it is a plain error.
    std::ofstream(work() / "old.png") << "previous image";
    // An ignored signal stays ignored across exec, so the tool starts with SIGXFSZ ignored. If it
    // restored the default action while writing, the signal would kill it and neither the status
    // nor the message below would appear.
    const ToolRun r = run_script("ulimit -f 4; trap '' XFSZ; '" CORVANE_CLI
                                "' render --width 64 --height 64 --passes 1 -q -o old.png");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "corvane render: cannot write 'old.png': File too large\n");
    // The partly written data went somewhere other than old.png and has been removed.
    EXPECT_EQ(files(), std::vector<std::string>{"old.png"});
    EXPECT_EQ(text_of(read_file(work() / "old.png")), "previous image");
}

TEST_F(Cli, MemoryLimitsAreHonouredAndAFailedAllocationIsReported) {
    // Sanitizers reserve huge ranges of address space, which such a limit would forbid from the
    // start.
    if (under_a_sanitizer()) GTEST_SKIP() << "memory ulimits and sanitizers do not mix";
    // The address-space limit is read beside the memory available.
    const ToolRun refused = run_script("ulimit -v 2000000; '" CORVANE_CLI "' render --width 16384 --height 16384");
    EXPECT_EQ(refused.status, 2);
    // rfind with position 0 can match at the very start alone, so this reads as "begins with"; the
    // figures after it vary by machine.
    EXPECT_EQ(refused.err.rfind("corvane render: --width/--height: a 16384x16384 png image needs ", 0), 0u)
        << refused.err;
    EXPECT_NE(refused.err.find("MiB is available (ulimit -v)"), std::string::npos) << refused.err;
    EXPECT_EQ(std::count(refused.err.begin(), refused.err.end(), '\n'), 1) << refused.err;

    // A data-size limit is not foreseen: the allocation fails, and says so.
    const ToolRun failed = run_script("ulimit -d 200000; '" CORVANE_CLI "' render --width 8000 --height 8000");
    EXPECT_EQ(failed.status, 2);
    EXPECT_EQ(failed.err.rfind("corvane render: not enough memory for a 8000x8000 image (", 0), 0u) << failed.err;
    EXPECT_EQ(std::count(failed.err.begin(), failed.err.end(), '\n'), 1) << failed.err;
    EXPECT_TRUE(files().empty());
}


// The estimate each format is refused by is at least what a render of it
// takes at its peak (resident, beyond what a 1x1 render takes), and not
// wildly more: the PNG is counted as if stored uncompressed.
TEST_F(Cli, TheMemoryEstimateCoversTheMeasuredPeak) {
    if (under_a_sanitizer()) GTEST_SKIP() << "a sanitizer's own memory is no render's";
    // Runs one pass under the time program, whose %M is the peak resident size in KiB, written to
    // the file rss. Standard output goes to a file, so the raw format is not gathered in the
    // test's memory.
    const auto peak_kib = [this](const std::string& args) {
        const ToolRun r = run_script("/usr/bin/time -o rss -f %M \"$C\" render -q --passes 1 " + args + " > stdout.bin");
        EXPECT_EQ(r.status, 0) << args << ": " << r.err;
        return std::stoull(read_text(work() / "rss"));
    };
    // What the process needs whatever the size of the image: code, libraries and buffers. It is
    // subtracted from each measurement.
    const std::uint64_t base = peak_kib("--width 1 --height 1 -o base.png");
    for (const char* format : {"-o o.png", "-o o.pfm", "-o o.exr", "-o o.exr --aovs", "-o - --format rgba",
                               "-o d.png --denoise"}) {
        SCOPED_TRACE(format);
        const std::string size = std::string("--width 1600 --height 1600 ") + format;
        // The low limit, about 146 MiB, serves to provoke the refusal, as its message is where the
        // estimate can be read.
        const ToolRun refused = run_script("ulimit -v 150000; \"$C\" render " + size);
        ASSERT_EQ(refused.status, 2) << refused.err;
        const std::size_t at = refused.err.find(" image needs ");
        ASSERT_NE(at, std::string::npos) << refused.err;
        // The searched text is 13 characters long, so the number starts there and ends at the
        // space before its unit. It is in MiB and is turned into KiB to match the measurement.
        const std::uint64_t estimate_kib = std::stoull(refused.err.substr(at + 13)) * 1024;
        const std::uint64_t measured_kib = peak_kib(size) - base;
        EXPECT_LE(measured_kib, estimate_kib);
        // The estimate may lie anywhere from the measured peak to twice that: for a peak of 100
        // MiB, between 100 and 200.
        EXPECT_LE(estimate_kib, 2 * measured_kib);
    }
}

// What a scene file brings is counted too: its images from their declared
// size before they are decoded, and an allocation that fails while the
// scene is read is a refusal, never an abort.
TEST_F(Cli, MemoryLimitsCoverTheSceneAndItsImages) {
    if (under_a_sanitizer()) GTEST_SKIP() << "memory ulimits and sanitizers do not mix";
    // A 1x1 PNG whose header claims 8192 x 8192, named by eight materials;
    // RGBA as the tool writes it, so its alpha is counted too.
    ASSERT_EQ(run_tool("render --width 1 --height 1 --passes 1 -q -o big.png").status, 0);
    Bytes png = read_file(work() / "big.png");
    // The number 8192 twice, as big-endian 0x00002000, for width and height.
    const std::uint8_t size[8] = {0, 0, 0x20, 0, 0, 0, 0x20, 0};
    // Offset 16 is where the IHDR data begins: 8 bytes of signature, 4 of length and 4 of type
    // come first.
    std::copy(std::begin(size), std::end(size), png.begin() + 16);
    std::ofstream(work() / "big.png", std::ios::binary)
        .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
    std::string materials;
    for (int i = 0; i < 8; ++i) {
        // The first entry takes no comma before it, as JSON allows none at the front of a list.
        materials += std::string(i == 0 ? "" : ", ") + "\"m" + std::to_string(i) +
                     "\": {\"type\": \"diffuse\", \"texture\": \"big.png\"}";
    }
    std::ofstream(work() / "s.json") << R"({"corvane_scene": 1, "camera": {"look_at": [0, 0, 0], "distance": 3, "fov": 40},
        "materials": {)" << materials << R"(}, "objects": [{"type": "triangle",
        "vertices": [[0, 0, 0], [1, 0, 0], [0, 1, 0]], "material": "m0"}]})";
    const ToolRun texture = run_script("ulimit -v 600000; \"$C\" render --scene s.json --width 8 --height 8 -o out.png");
    EXPECT_EQ(texture.status, 2);
    // 8192 * 8192 pixels at 16 bytes each are 1024 MiB, against a limit of about 586 MiB. The
    // first material is already refused, and by the size it declares: the file itself holds a
    // single pixel.
    EXPECT_EQ(texture.err.rfind("corvane render: s.json: /materials/m0/texture: 'big.png': a 8192x8192 image needs "
                                "1024 MiB decoded, but only ", 0), 0u) << texture.err;
    EXPECT_NE(texture.err.find("MiB is left for images (ulimit -v)"), std::string::npos) << texture.err;
    EXPECT_EQ(std::count(texture.err.begin(), texture.err.end(), '\n'), 1) << texture.err;

    // Three million faces (24 MB of OBJ) in about 400 MB of address space.
    const ToolRun model = run_script("{ printf 'v 0 0 0\\nv 1 0 0\\nv 0 1 0\\n'; yes 'f 1 2 3' | head -n 3000000; } > many.obj; "
                                     "ulimit -v 400000; \"$C\" render --scene many.obj --width 8 --height 8 -o out.png");
    EXPECT_EQ(model.status, 2);
    EXPECT_EQ(model.err.rfind("corvane render: the scene does not fit in memory (", 0), 0u) << model.err;
    EXPECT_NE(model.err.find(" MiB needed)"), std::string::npos) << model.err;
    EXPECT_EQ(std::count(model.err.begin(), model.err.end(), '\n'), 1) << model.err;
    // The folder holds the inputs of the test, so the output is looked for by name.
    EXPECT_FALSE(fs::exists(work() / "out.png"));
}

TEST_F(Cli, PassesStopAtTheBoundOfTheSums) {
    const std::string bound = std::to_string(kMaxPasses);
    // One above the bound, the smallest count that has to be refused.
    const ToolRun over = run_tool("render --width 1 --height 1 --passes " + std::to_string(kMaxPasses + 1) + " -o x.png");
    EXPECT_EQ(over.status, 2);
    EXPECT_EQ(over.err.rfind("corvane render: --passes: at most " + bound + ": ", 0), 0u) << over.err;
    EXPECT_EQ(std::count(over.err.begin(), over.err.end(), '\n'), 1) << over.err;
    EXPECT_TRUE(files().empty());

    // A budget that would allow more stops at the bound, and says so.
    const ToolRun timed = run_tool("render --width 1 --height 1 --time 100000 -o one.png");
    ASSERT_EQ(timed.status, 0) << timed.err;
    EXPECT_NE(timed.err.find("stopped at " + bound + " passes"), std::string::npos) << timed.err;
    // The file records the passes actually made, which equal the bound exactly.
    EXPECT_EQ(decode_png(read_file(work() / "one.png")).text[3], (std::pair<std::string, std::string>{"Passes", bound}));
}

}  // namespace
}  // namespace corvane
