// The C interface as a C++ host sees it, linked to libcorvane.so: the header
// compiles as C++, frames are the C++ Renderer's bytes (from the same shared
// library's C++ exports), and every refusal is a code and a line, never a
// crash or a half-written buffer.
#include "corvane/corvane.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "corvane/renderer.hpp"
#include "corvane/scene.hpp"

namespace {

// Paths are built from the source folder, so finding the scene files does not depend on where the
// test is run.
const std::string kSource = CORVANE_SOURCE_DIR;

using Handle = std::unique_ptr<corvane_renderer, decltype(&corvane_destroy)>;

// The check is not fatal: a failed creation prints the library's message and still returns an
// empty handle, for which unique_ptr never calls corvane_destroy.
Handle create(const std::string& scene, std::uint32_t width, std::uint32_t height) {
    Handle h(corvane_create(scene.c_str(), width, height), &corvane_destroy);
    EXPECT_NE(h, nullptr) << corvane_last_error();
    return h;
}

// A file that cannot be opened gives an empty string, not an error.
std::string read_file(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The buffer is exactly the frame's size, four bytes a pixel, so the call has no room to spare and
// must accept an exact fit.
std::vector<std::uint8_t> rgba8(const corvane_renderer* r) {
    std::vector<std::uint8_t> frame(4u * corvane_width(r) * corvane_height(r));
    EXPECT_EQ(corvane_frame_rgba8(r, frame.data(), frame.size()), CORVANE_OK) << corvane_last_error();
    return frame;
}

// Fills a frame buffer with a call of the frame_rgba8 or frame_linear kind.
template <class Value>
std::vector<Value> frame_of(const corvane_renderer* r, std::size_t per_pixel,
                            int (*call)(const corvane_renderer*, Value*, std::size_t)) {
    // per_pixel has to match the call: 4 for the rgba8 kind, 3 for the linear kind. Value is
    // deduced from the function passed in.
    std::vector<Value> frame(per_pixel * corvane_width(r) * corvane_height(r));
    EXPECT_EQ(call(r, frame.data(), frame.size()), CORVANE_OK) << corvane_last_error();
    return frame;
}

// The last error belongs to the calling thread and a later success does not clear it, so call this
// on the thread that failed and before another call there fails.
void expect_failure(int code, const std::string& message) {
    EXPECT_EQ(corvane_last_error_code(), code);
    EXPECT_EQ(corvane_last_error(), message);
}

// The headers' version numbers are the library's, and spell its string.
TEST(CApi, VersionMacrosAreTheLibrarysVersion) {
    const std::string numbers = std::to_string(CORVANE_VERSION_MAJOR) + "." + std::to_string(CORVANE_VERSION_MINOR) +
                                "." + std::to_string(CORVANE_VERSION_PATCH);
    // CORVANE_VERSION comes from the header at compile time, corvane_version() from the linked
    // library; comparing both with the joined numbers shows a header that does not belong to the
    // library.
    EXPECT_EQ(numbers, CORVANE_VERSION);
    EXPECT_EQ(corvane_version(), numbers);
}

// Same settings through both interfaces: the same samples, view and bytes
// of all four frames.
TEST(CApi, FramesAreTheCppRenderersBytes) {
    // Between them the cases vary the scene, size, seed, worker limit and view. The worker limit
    // is set on the C handle alone, so the bytes must not depend on it.
    struct Case {
        const char* scene;
        std::uint32_t width, height, passes, seed, workers;
        bool view;
    };
    const Case cases[] = {
        {"cornell", 24, 17, 5, 0, 0, false},
        {"sky", 19, 11, 4, 0, 1, true},
        {"cornell", 16, 9, 3, 7, 2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scene);
        Handle h = create(c.scene, c.width, c.height);
        corvane::Renderer cpp(c.width, c.height, corvane::builtin_scene(c.scene));
        // The C side makes no matching call, yet its denoised frames are compared with this
        // renderer's below.
        cpp.keep_features(true);
        // Both start at -1 so that a getter which returns CORVANE_OK without writing does not go
        // unnoticed.
        float yaw = -1, pitch = -1;
        ASSERT_EQ(corvane_get_camera(h.get(), &yaw, &pitch), CORVANE_OK);
        EXPECT_EQ(yaw, cpp.yaw());
        EXPECT_EQ(pitch, cpp.pitch());
        // The first case skips this and so compares the scene's own starting view.
        if (c.view) {
            ASSERT_EQ(corvane_set_camera(h.get(), 0.3f, -0.1f), CORVANE_OK);
            cpp.set_camera(0.3f, -0.1f);
        }
        // A new seed restarts the samples, so it is set before any pass is rendered.
        ASSERT_EQ(corvane_set_seed(h.get(), c.seed), CORVANE_OK);
        cpp.set_seed(c.seed);
        ASSERT_EQ(corvane_set_max_workers(h.get(), c.workers), CORVANE_OK);
        ASSERT_EQ(corvane_render(h.get(), c.passes), CORVANE_OK);
        // Zero passes is a valid request that adds nothing; the sample count below would show it
        // if it did.
        ASSERT_EQ(corvane_render(h.get(), 0), CORVANE_OK);
        // The C handle took its passes in one call, this renderer takes them one at a time; the
        // frames must still agree.
        for (std::uint32_t i = 0; i < c.passes; ++i) cpp.render_pass();

        EXPECT_EQ(corvane_samples(h.get()), c.passes);
        EXPECT_EQ(corvane_width(h.get()), c.width);
        EXPECT_EQ(corvane_height(h.get()), c.height);
        // The angles are compared with what the C++ renderer reports, not with 0.3 and -0.1, so
        // the test asks for the same handling of the view on both sides and no particular one.
        ASSERT_EQ(corvane_get_camera(h.get(), &yaw, &pitch), CORVANE_OK);
        EXPECT_EQ(yaw, cpp.yaw());
        EXPECT_EQ(pitch, cpp.pitch());
        EXPECT_EQ(frame_of(h.get(), 4, corvane_frame_rgba8), cpp.film().to_rgba8());
        EXPECT_EQ(frame_of(h.get(), 3, corvane_frame_linear), cpp.film().linear());
        EXPECT_EQ(frame_of(h.get(), 4, corvane_denoised_rgba8), corvane::rgba8_of(cpp.film().denoised()));
        EXPECT_EQ(frame_of(h.get(), 3, corvane_denoised_linear), cpp.film().denoised());
    }
}

// A new view or seed starts the samples again.
TEST(CApi, ViewAndSeedRestartTheSamples) {
    Handle h = create("sky", 8, 6);
    ASSERT_EQ(corvane_render(h.get(), 3), CORVANE_OK);
    ASSERT_EQ(corvane_set_camera(h.get(), 0.2f, 0.1f), CORVANE_OK);
    EXPECT_EQ(corvane_samples(h.get()), 0u);
    // Passes are rendered again so that the next zero can only come from the new seed, not from
    // the camera change above.
    ASSERT_EQ(corvane_render(h.get(), 2), CORVANE_OK);
    ASSERT_EQ(corvane_set_seed(h.get(), 3), CORVANE_OK);
    EXPECT_EQ(corvane_samples(h.get()), 0u);
}

// The shipped cornell.json is the built-in Cornell box, by path and by text.
TEST(CApi, SceneFileAndItsTextGiveTheBuiltinBytes) {
    const std::string path = kSource + "/examples/scenes/cornell.json";
    const std::string text = read_file(path);
    // Without this a missing file would show up later as a JSON error, far from its cause.
    ASSERT_FALSE(text.empty());
    Handle builtin = create("cornell", 21, 13);
    Handle file = create(path, 21, 13);
    Handle json(corvane_create_from_json(text.c_str(), (kSource + "/examples/scenes").c_str(), 21, 13),
                &corvane_destroy);
    ASSERT_NE(json, nullptr) << corvane_last_error();
    // The same text with no base_dir: the Cornell box must load and render alike whether or not a
    // folder is given.
    Handle json_here(corvane_create_from_json(text.c_str(), nullptr, 21, 13), &corvane_destroy);
    ASSERT_NE(json_here, nullptr) << corvane_last_error();
    for (corvane_renderer* r : {builtin.get(), file.get(), json.get(), json_here.get()}) {
        // All four get the same new view, so the comparison covers moving a loaded scene's camera
        // and not just its starting picture.
        ASSERT_EQ(corvane_set_camera(r, 0.25f, 0.05f), CORVANE_OK);
        ASSERT_EQ(corvane_render(r, 6), CORVANE_OK);
    }
    const std::vector<std::uint8_t> expected = rgba8(builtin.get());
    EXPECT_EQ(rgba8(file.get()), expected);
    EXPECT_EQ(rgba8(json.get()), expected);
    EXPECT_EQ(rgba8(json_here.get()), expected);
}

// A scene file's relative paths resolve from its folder; JSON text's from
// base_dir.
TEST(CApi, ModelPathsResolveFromTheFileOrBaseDir) {
    const std::string folder = kSource + "/examples/scenes";
    const std::string text = read_file(folder + "/bunny.json");
    Handle file = create(folder + "/bunny.json", 12, 9);
    Handle json(corvane_create_from_json(text.c_str(), folder.c_str(), 12, 9), &corvane_destroy);
    ASSERT_NE(json, nullptr) << corvane_last_error();
    ASSERT_EQ(corvane_render(file.get(), 2), CORVANE_OK);
    ASSERT_EQ(corvane_render(json.get(), 2), CORVANE_OK);
    EXPECT_EQ(rgba8(json.get()), rgba8(file.get()));

    // This expects the test's working folder not to hold the model at the relative path that
    // bunny.json names; run from the scenes folder, the creation could succeed.
    EXPECT_EQ(corvane_create_from_json(text.c_str(), nullptr, 12, 9), nullptr) << "found from the working folder";
    EXPECT_EQ(corvane_last_error_code(), CORVANE_ERROR_SCENE);
}

// Two handles render at once on two threads, each frame the bytes it has alone.
TEST(CApi, TwoHandlesRenderOnTwoThreadsAtOnce) {
    const char* scenes[] = {"cornell", "sky"};
    std::vector<std::uint8_t> alone[2];
    for (int i = 0; i < 2; ++i) {
        // The reference frames are made one after the other, before any thread starts.
        Handle h = create(scenes[i], 20, 14);
        ASSERT_EQ(corvane_render(h.get(), 6), CORVANE_OK);
        alone[i] = rgba8(h.get());
    }
    std::vector<std::uint8_t> together[2];
    // -1 means the thread never got to set a status and -2 that its creation failed; otherwise it
    // holds the code of the last call made.
    int status[2] = {-1, -1};
    {
        // The inner block ends the life of the jthreads, which joins them. Only then are status
        // and together read on this thread.
        std::vector<std::jthread> threads;
        for (int i = 0; i < 2; ++i) {
            // The index is captured by value because the loop moves on while the thread runs. Each
            // thread writes only its own elements of status and together, so no lock is needed.
            threads.emplace_back([&, i] {
                Handle h(corvane_create(scenes[i], 20, 14), &corvane_destroy);
                status[i] = h ? corvane_render(h.get(), 6) : -2;
                if (status[i] == CORVANE_OK) {
                    together[i].resize(4u * 20 * 14);
                    status[i] = corvane_frame_rgba8(h.get(), together[i].data(), together[i].size());
                }
            });
        }
    }
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(status[i], CORVANE_OK);
        EXPECT_EQ(together[i], alone[i]) << scenes[i];
    }
}

// NULL for the handle: a code and a line from every call, 0 from the queries.
TEST(CApi, NullHandleIsRefusedByEveryCall) {
    // The buffers hold exactly one pixel, four bytes or three floats, to leave the NULL handle as
    // the obvious thing to refuse.
    std::uint8_t bytes[4];
    float floats[3];
    float angle = 0;
    // The name is also the start of the expected message. The three size and sample queries return
    // a count and not a code, so CORVANE_ERROR_ARGUMENT is added to it: a count of 0 then equals
    // the expected code, and any other count does not.
    const std::pair<const char*, std::function<int()>> calls[] = {
        {"corvane_render", [] { return corvane_render(nullptr, 1); }},
        {"corvane_frame_rgba8", [&] { return corvane_frame_rgba8(nullptr, bytes, 4); }},
        {"corvane_frame_linear", [&] { return corvane_frame_linear(nullptr, floats, 3); }},
        {"corvane_denoised_rgba8", [&] { return corvane_denoised_rgba8(nullptr, bytes, 4); }},
        {"corvane_denoised_linear", [&] { return corvane_denoised_linear(nullptr, floats, 3); }},
        {"corvane_set_camera", [] { return corvane_set_camera(nullptr, 0, 0); }},
        {"corvane_get_camera", [&] { return corvane_get_camera(nullptr, &angle, &angle); }},
        {"corvane_set_seed", [] { return corvane_set_seed(nullptr, 1); }},
        {"corvane_set_max_workers", [] { return corvane_set_max_workers(nullptr, 1); }},
        {"corvane_samples", [] { return static_cast<int>(corvane_samples(nullptr)) + CORVANE_ERROR_ARGUMENT; }},
        {"corvane_width", [] { return static_cast<int>(corvane_width(nullptr)) + CORVANE_ERROR_ARGUMENT; }},
        {"corvane_height", [] { return static_cast<int>(corvane_height(nullptr)) + CORVANE_ERROR_ARGUMENT; }},
    };
    for (const auto& [name, call] : calls) {
        SCOPED_TRACE(name);
        EXPECT_EQ(call(), CORVANE_ERROR_ARGUMENT);
        expect_failure(CORVANE_ERROR_ARGUMENT, std::string(name) + ": the renderer is NULL");
    }
    // Destroying NULL is allowed and does nothing visible, and the warnings of NULL are an empty
    // string rather than a null pointer.
    corvane_destroy(nullptr);
    EXPECT_STREQ(corvane_warnings(nullptr), "");
}

// A buffer one value short, or none, is refused and left as it was; so is
// a view that is not finite, or a NULL angle pointer.
TEST(CApi, RefusedCallsChangeNothing) {
    Handle h = create("cornell", 5, 3);
    ASSERT_EQ(corvane_render(h.get(), 2), CORVANE_OK);
    // A 5 x 3 frame takes 60 bytes and this buffer has 59. The 0xAB fill makes any byte written
    // before the refusal visible.
    std::vector<std::uint8_t> bytes(4 * 5 * 3 - 1, 0xAB);
    for (auto call : {corvane_frame_rgba8, corvane_denoised_rgba8}) {
        EXPECT_EQ(call(h.get(), bytes.data(), bytes.size()), CORVANE_ERROR_BUFFER);
        // The size given is right, so the pointer alone is at fault and the code is that of an
        // argument, not of a buffer.
        EXPECT_EQ(call(h.get(), nullptr, 60), CORVANE_ERROR_ARGUMENT);
    }
    EXPECT_EQ(bytes, std::vector<std::uint8_t>(bytes.size(), 0xAB));
    // One float short again: 44 where 3 x 5 x 3 = 45 are needed.
    std::vector<float> floats(3 * 5 * 3 - 1, 7.0f);
    for (auto call : {corvane_frame_linear, corvane_denoised_linear}) {
        EXPECT_EQ(call(h.get(), floats.data(), floats.size()), CORVANE_ERROR_BUFFER);
    }
    // corvane_denoised_linear was the last call of the loop, so its name is the one in the
    // message.
    expect_failure(CORVANE_ERROR_BUFFER,
                   "corvane_denoised_linear: the buffer holds 44 floats, the frame needs 45 (3 x 5 x 3)");
    EXPECT_EQ(floats, std::vector<float>(floats.size(), 7.0f));

    const float inf = std::numeric_limits<float>::infinity();
    // One bad angle at a time, the other being 0, so the message has to name the right one and
    // print its value.
    EXPECT_EQ(corvane_set_camera(h.get(), std::nanf(""), 0), CORVANE_ERROR_ARGUMENT);
    expect_failure(CORVANE_ERROR_ARGUMENT, "corvane_set_camera: yaw must be a finite number of radians, not nan");
    EXPECT_EQ(corvane_set_camera(h.get(), 0, -inf), CORVANE_ERROR_ARGUMENT);
    expect_failure(CORVANE_ERROR_ARGUMENT, "corvane_set_camera: pitch must be a finite number of radians, not -inf");
    // An accepted camera change would have set the count to 0, so two samples show that neither
    // view was taken.
    EXPECT_EQ(corvane_samples(h.get()), 2u);
    // The first pointer is good and only the second is NULL. Both must be checked before either is
    // written, or yaw would lose its 5.
    float yaw = 5;
    EXPECT_EQ(corvane_get_camera(h.get(), &yaw, nullptr), CORVANE_ERROR_ARGUMENT);
    EXPECT_EQ(yaw, 5);

    // A larger buffer than needed is fine: the frame fills its start.
    std::vector<std::uint8_t> roomy(4 * 5 * 3 + 8, 0xAB);
    ASSERT_EQ(corvane_frame_rgba8(h.get(), roomy.data(), roomy.size()), CORVANE_OK);
    EXPECT_EQ(std::vector<std::uint8_t>(roomy.begin(), roomy.begin() + 60), rgba8(h.get()));
    // The buffer has 68 bytes and the frame fills 60; the last 8 must keep their fill.
    EXPECT_EQ(std::vector<std::uint8_t>(roomy.begin() + 60, roomy.end()), std::vector<std::uint8_t>(8, 0xAB));
}

// What cannot become a renderer: NULL, a name, a file, a text, a size.
TEST(CApi, CreateRefusesWithOneLine) {
    const std::string missing = kSource + "/examples/scenes/no-such-scene.json";
    struct Case {
        std::function<corvane_renderer*()> create;
        int code;
        // Only the start is compared, which leaves the wording after it free. Positions count from
        // 1: in the broken JSON the stray brace is the fifteenth character of the second line,
        // hence <json>:2:15.
        std::string message_start;
    };
    // The sizes of 0 are tried on each side with a valid scene name, and the bad names with a
    // valid size, so each case has a single cause. The name with a newline and a control byte must
    // come back with both written as escapes.
    const Case cases[] = {
        {[] { return corvane_create(nullptr, 4, 4); }, CORVANE_ERROR_ARGUMENT, "corvane_create: the scene is NULL"},
        {[] { return corvane_create("nope", 4, 4); }, CORVANE_ERROR_ARGUMENT,
         "corvane_create: unknown scene 'nope' (scenes: cornell, sky)"},
        {[] { return corvane_create("", 4, 4); }, CORVANE_ERROR_ARGUMENT, "corvane_create: unknown scene ''"},
        {[] { return corvane_create("two\nlines\x01", 4, 4); }, CORVANE_ERROR_ARGUMENT,
         "corvane_create: unknown scene 'two\\nlines\\x01'"},
        {[&] { return corvane_create(missing.c_str(), 4, 4); }, CORVANE_ERROR_SCENE,
         "corvane_create: " + missing + ": "},
        {[] { return corvane_create("cornell", 0, 4); }, CORVANE_ERROR_ARGUMENT,
         "corvane_create: image width and height must be at least 1"},
        {[] { return corvane_create("sky", 4, 0); }, CORVANE_ERROR_ARGUMENT,
         "corvane_create: image width and height must be at least 1"},
        {[] { return corvane_create("sky", UINT32_MAX, UINT32_MAX); }, CORVANE_ERROR_ARGUMENT,
         "corvane_create: image size 4294967295x4294967295 is too large"},
        {[] { return corvane_create_from_json(nullptr, nullptr, 4, 4); }, CORVANE_ERROR_ARGUMENT,
         "corvane_create_from_json: the JSON text is NULL"},
        {[] { return corvane_create_from_json("{\"corvane_scene\": 1,\n  \"objects\": [}", nullptr, 4, 4); },
         CORVANE_ERROR_SCENE, "corvane_create_from_json: <json>:2:15: "},
        {[] { return corvane_create_from_json("{\"corvane_scene\": 1, \"colour\": 2}", nullptr, 4, 4); },
         CORVANE_ERROR_SCENE, "corvane_create_from_json: <json>: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message_start);
        EXPECT_EQ(c.create(), nullptr);
        EXPECT_EQ(corvane_last_error_code(), c.code);
        const std::string message = corvane_last_error();
        EXPECT_EQ(message.substr(0, c.message_start.size()), c.message_start) << message;
        // A host may print the message as one log line, so no newline from a scene name or a
        // parser may reach it.
        EXPECT_EQ(message.find('\n'), std::string::npos) << message;
    }
}

// What a model's loader says about it stays with the renderer.
TEST(CApi, ModelWarningsAreKeptWithTheRenderer) {
    Handle model = create(kSource + "/tests/data/models/unsupported.gltf", 4, 4);
    const std::string warnings = corvane_warnings(model.get());
    EXPECT_FALSE(warnings.empty());
    EXPECT_EQ(warnings.back(), '\n');
    // A built-in scene loads without remarks, and the other renderer's warnings, still alive here,
    // must not show up in its own.
    Handle plain = create("sky", 4, 4);
    EXPECT_STREQ(corvane_warnings(plain.get()), "");
}

// Each thread keeps its own last error; a success leaves it as it was.
TEST(CApi, LastErrorIsPerThread) {
    // This leaves an error on the main thread for the rest of the test to look for.
    EXPECT_EQ(corvane_create("nope", 1, 1), nullptr);
    std::string other;
    int other_code = -1;
    // The new thread reads its error state before it fails itself; in the other order it would see
    // its own error. The join makes the two copies ready to read below.
    std::thread([&] {
        other = corvane_last_error();
        other_code = corvane_last_error_code();
        EXPECT_EQ(corvane_render(nullptr, 1), CORVANE_ERROR_ARGUMENT);
    }).join();
    EXPECT_EQ(other, "");
    EXPECT_EQ(other_code, CORVANE_OK);
    // Two successes follow here, and the other thread has failed with another message in between,
    // yet this thread must still report its first refusal.
    Handle h = create("sky", 2, 2);
    ASSERT_EQ(corvane_render(h.get(), 1), CORVANE_OK);
    expect_failure(CORVANE_ERROR_ARGUMENT, "corvane_create: unknown scene 'nope' (scenes: cornell, sky)");
}

}  // namespace
