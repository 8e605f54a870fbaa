// corvane_save and corvane_render_with_progress through libcorvane.so: a
// saved file is the bytes `corvane render` writes for the same render, a
// refused save says why and names the path, and a cancelled render keeps
// the passes it did.
#include "corvane/corvane.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "support/tool_test.hpp"

namespace {

using Handle = std::unique_ptr<corvane_renderer, decltype(&corvane_destroy)>;
using tool_test::Bytes;
namespace fs = std::filesystem;

Handle create(const char* scene, std::uint32_t width, std::uint32_t height) {
    Handle h(corvane_create(scene, width, height), &corvane_destroy);
    EXPECT_NE(h, nullptr) << corvane_last_error();
    return h;
}

Bytes rgba8(const corvane_renderer* r) {
    Bytes frame(4u * corvane_width(r) * corvane_height(r));
    EXPECT_EQ(corvane_frame_rgba8(r, frame.data(), frame.size()), CORVANE_OK) << corvane_last_error();
    return frame;
}

void expect_failure(int code, const std::string& message) {
    EXPECT_EQ(corvane_last_error_code(), code);
    EXPECT_EQ(corvane_last_error(), message);
}

class CSave : public tool_test::FolderTest {
protected:
    // The file corvane_save writes of `r` with `options`, by its name.
    Bytes saved(const corvane_renderer* r, const std::string& name, const corvane_save_options* options) const {
        EXPECT_EQ(corvane_save(r, (work() / name).c_str(), options), CORVANE_OK) << corvane_last_error();
        return tool_test::read_file(work() / name);
    }
};

#ifdef CORVANE_CLI
// Every format, plain and denoised, of a view and seed of their own: the
// tool's file byte for byte, metadata and all.
TEST_F(CSave, EachFormatIsTheToolsBytes) {
    Handle h = create("cornell", 12, 8);
    ASSERT_EQ(corvane_set_camera(h.get(), 0.25f, -0.125f), CORVANE_OK);
    ASSERT_EQ(corvane_set_seed(h.get(), 7), CORVANE_OK);
    ASSERT_EQ(corvane_render(h.get(), 3), CORVANE_OK);
    const std::string render = "render --scene cornell --width 12 --height 8 --passes 3 --yaw 0.25 --pitch -0.125 --seed 7 -q";
    for (const char* extension : {"png", "pfm", "exr", "rgba"}) {
        for (const bool denoise : {false, true}) {
            const std::string name = std::string(denoise ? "denoised." : "plain.") + extension;
            SCOPED_TRACE(name);
            const tool_test::ToolRun run =
                run_tool(render + (denoise ? " --denoise" : "") + " -o tool-" + name);
            ASSERT_EQ(run.status, 0) << run.err;
            corvane_save_options options = CORVANE_SAVE_OPTIONS_INIT;
            options.denoise = denoise;
            EXPECT_EQ(saved(h.get(), name, &options), tool_test::read_file(work() / ("tool-" + name)));
        }
    }
}

// A scene file's PNG records the scene's name as the tool's does.
TEST_F(CSave, AScenesFileIsTheToolsBytes) {
    const std::string scene = CORVANE_SOURCE_DIR "/examples/scenes/cornell.json";
    Handle h = create(scene.c_str(), 6, 4);
    ASSERT_EQ(corvane_render(h.get(), 2), CORVANE_OK);
    const tool_test::ToolRun run = run_tool("render --scene '" + scene + "' --width 6 --height 4 --passes 2 -q -o tool.png");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(saved(h.get(), "saved.png", nullptr), tool_test::read_file(work() / "tool.png"));
}
#endif

// NULL options are the defaults; a struct of a later, longer version is
// read for the fields this one knows.
TEST_F(CSave, NullOptionsAreTheDefaults) {
    Handle h = create("sky", 6, 4);
    ASSERT_EQ(corvane_render(h.get(), 2), CORVANE_OK);
    const corvane_save_options defaults = CORVANE_SAVE_OPTIONS_INIT;
    struct {
        corvane_save_options first;
        int later_field;
    } longer = {CORVANE_SAVE_OPTIONS_INIT, 1};
    longer.first.size = sizeof longer;
    const Bytes plain = saved(h.get(), "null.png", nullptr);
    EXPECT_EQ(saved(h.get(), "defaults.png", &defaults), plain);
    EXPECT_EQ(saved(h.get(), "longer.png", &longer.first), plain);
    EXPECT_EQ(fs::file_size(work() / "null.png"), plain.size());
}

// What is refused before anything is written, each with its one line.
TEST_F(CSave, RefusalsNameTheProblem) {
    Handle h = create("cornell", 4, 3);
    ASSERT_EQ(corvane_render(h.get(), 1), CORVANE_OK);
    const std::string folder = work().string();
    const auto with = [](auto change) {
        corvane_save_options o = CORVANE_SAVE_OPTIONS_INIT;
        change(o);
        return o;
    };
    const struct {
        std::string path;
        corvane_save_options options;
        int code;
        std::string message;
    } cases[] = {
        {folder + "/frame.jpg", CORVANE_SAVE_OPTIONS_INIT, CORVANE_ERROR_ARGUMENT,
         "cannot save '" + folder + "/frame.jpg': its extension names no format; use .png, .pfm, .exr or .rgba"},
        {folder + "/frame.PNG", CORVANE_SAVE_OPTIONS_INIT, CORVANE_ERROR_ARGUMENT,
         "cannot save '" + folder + "/frame.PNG': its extension names no format; use .png, .pfm, .exr or .rgba"},
        {folder + "/frame.png", with([](auto& o) { o.size = 0; }), CORVANE_ERROR_ARGUMENT,
         "options->size is 0, less than the 16 bytes of corvane_save_options; set it to "
         "sizeof(corvane_save_options)"},
        {folder + "/frame.png", with([](auto& o) { o.exposure = std::nanf(""); }), CORVANE_ERROR_ARGUMENT,
         "options->exposure is not finite"},
        {folder + "/frame.png", with([](auto& o) { o.view = 2; }), CORVANE_ERROR_ARGUMENT,
         "options->view is 2, neither CORVANE_VIEW_STANDARD (0) nor CORVANE_VIEW_FILMIC (1)"},
        {folder + "/missing/frame.png", CORVANE_SAVE_OPTIONS_INIT, CORVANE_ERROR_FILE,
         "cannot write '" + folder + "/missing/frame.png': No such file or directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(corvane_save(h.get(), c.path.c_str(), &c.options), c.code);
        expect_failure(c.code, "corvane_save: " + c.message);
    }
    EXPECT_EQ(corvane_save(h.get(), nullptr, nullptr), CORVANE_ERROR_ARGUMENT);
    expect_failure(CORVANE_ERROR_ARGUMENT, "corvane_save: the path is NULL");
    EXPECT_EQ(corvane_save(nullptr, (folder + "/frame.png").c_str(), nullptr), CORVANE_ERROR_ARGUMENT);
    expect_failure(CORVANE_ERROR_ARGUMENT, "corvane_save: the renderer is NULL");
    EXPECT_EQ(files(), std::vector<std::string>{});
}

// A file that cannot replace the old one leaves it as it was: here the
// old "file" is a folder.
TEST_F(CSave, AFailedSaveLeavesWhatWasThere) {
    Handle h = create("cornell", 4, 3);
    ASSERT_EQ(corvane_render(h.get(), 1), CORVANE_OK);
    const Bytes first = saved(h.get(), "frame.png", nullptr);
    ASSERT_EQ(corvane_render(h.get(), 1), CORVANE_OK);
    fs::create_directory(work() / "folder.png");
    const std::string folder_path = (work() / "folder.png").string();
    EXPECT_EQ(corvane_save(h.get(), folder_path.c_str(), nullptr), CORVANE_ERROR_FILE);
    EXPECT_EQ(std::string(corvane_last_error()).rfind("corvane_save: cannot write '" + folder_path + "': ", 0), 0u)
        << corvane_last_error();
    EXPECT_TRUE(fs::is_directory(folder_path));
    EXPECT_EQ(files(), (std::vector<std::string>{"folder.png", "frame.png"}));  // no temporary file left
    EXPECT_EQ(tool_test::read_file(work() / "frame.png"), first);
}

// What a progress callback sees and does.
struct Progress {
    std::uint32_t stop_at = 0;  // 0: never stops
    std::vector<std::pair<std::uint32_t, std::uint32_t>> calls;

    static int report(std::uint32_t done, std::uint32_t total, void* user) {
        auto& self = *static_cast<Progress*>(user);
        self.calls.emplace_back(done, total);
        return done == self.stop_at ? 1 : 0;
    }
};

// Stopped after k passes, the renderer holds k passes and a plain render's
// frame of k; let run, all of them; without a callback, corvane_render.
TEST(CProgress, CancelAfterKPassesKeepsK) {
    const std::uint32_t passes = 5;
    for (const std::uint32_t k : {1u, 3u, passes, 0u}) {
        SCOPED_TRACE(k);
        Handle reported = create("cornell", 8, 6);
        Handle plain = create("cornell", 8, 6);
        const std::uint32_t kept = k == 0 ? passes : k;
        ASSERT_EQ(corvane_render(plain.get(), kept), CORVANE_OK);
        Progress progress{k, {}};
        corvane_set_seed(nullptr, 0);  // a last error that a cancel must leave as it was
        const int status = corvane_render_with_progress(reported.get(), passes, Progress::report, &progress);
        EXPECT_EQ(status, k == 0 ? CORVANE_OK : CORVANE_CANCELLED);
        expect_failure(CORVANE_ERROR_ARGUMENT, "corvane_set_seed: the renderer is NULL");
        EXPECT_EQ(corvane_samples(reported.get()), kept);
        ASSERT_EQ(progress.calls.size(), kept);
        for (std::uint32_t i = 0; i < kept; ++i) EXPECT_EQ(progress.calls[i], std::make_pair(i + 1, passes));
        EXPECT_EQ(rgba8(reported.get()), rgba8(plain.get()));
        // It goes on from there, as any render does.
        ASSERT_EQ(corvane_render_with_progress(reported.get(), 1, nullptr, nullptr), CORVANE_OK);
        EXPECT_EQ(corvane_samples(reported.get()), kept + 1);
    }
    Progress none;
    EXPECT_EQ(corvane_render_with_progress(nullptr, 1, Progress::report, &none), CORVANE_ERROR_ARGUMENT);
    expect_failure(CORVANE_ERROR_ARGUMENT, "corvane_render_with_progress: the renderer is NULL");
    EXPECT_TRUE(none.calls.empty());
}

}  // namespace
