// End-to-end tests of resumable renders: `corvane render --checkpoint`.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "corvane/api.hpp"
#include "support/tool_test.hpp"

namespace corvane {
namespace {

using namespace tool_test;

// Replaces what the file held. The stream is a temporary that closes at the end of the statement,
// so the bytes are written out before a tool run reads them.
void write_file(const fs::path& path, const Bytes& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
}

// The header's length (of a built-in scene's state: no scene record), and
// the completed passes a state file holds (after the magic and six fields).
constexpr std::size_t kHeader = 52;
// The count sits in bytes 32 to 35, lowest byte first: 7, 1, 0, 0 reads as 263. A file too short
// to hold the field counts as 0 passes.
std::uint32_t passes_in(const Bytes& checkpoint) {
    if (checkpoint.size() < 36) return 0;
    return checkpoint[32] | checkpoint[33] << 8 | checkpoint[34] << 16 | std::uint32_t{checkpoint[35]} << 24;
}

// Overwrites the last four bytes with the CRC-32 of everything before them, lowest byte first. The
// state must already have room for those four bytes; they are not appended.
Bytes with_checksum(Bytes state) {
    const std::size_t body = state.size() - 4;
    const auto crc = static_cast<std::uint32_t>(crc32_z(crc32_z(0, nullptr, 0), state.data(), body));
    for (int i = 0; i < 4; ++i) state[body + i] = static_cast<std::uint8_t>(crc >> (8 * i));
    return state;
}

// The same state as the first format version wrote it: no seed, no
// features.
Bytes as_version_1(const Bytes& state, std::size_t pixels) {
    // The old layout is 36 header bytes, three floats per pixel and the checksum: 1192 bytes for
    // 96 pixels. The later header bytes, 36 to 51, and the features after the sums are dropped.
    Bytes old(36 + 12 * pixels + 4);
    std::copy_n(state.begin(), 36, old.begin());
    std::copy_n(state.begin() + kHeader, 12 * pixels, old.begin() + 36);
    // Byte 8 is the lowest byte of the format version. It has to change before the checksum is
    // made, which covers it.
    old[8] = 1;
    return with_checksum(std::move(old));
}

// A state file with the given passes and one float changed, the checksum
// made right again: intact, yet impossible.
Bytes forged(Bytes state, std::uint32_t passes, std::size_t sum_index, float value) {
    // `sum_index` counts floats from the end of the header, three to a pixel. In an 8 by 6 image,
    // index 30 is the first float of pixel 10, at (2, 1), and 143 is the very last sum. Indexes
    // from 144 on reach the features, ten floats to a pixel.
    for (int i = 0; i < 4; ++i) state[32 + i] = static_cast<std::uint8_t>(passes >> (8 * i));
    std::memcpy(state.data() + kHeader + 4 * sum_index, &value, 4);
    return with_checksum(std::move(state));
}

// Shell code that waits until the state file `ck` holds at least one pass,
// or the background job $pid has ended.
const std::string kUntilSaved =
    "saved() { p=$(od -An -tu4 -j32 -N4 ck 2> /dev/null | tr -d ' '); [ \"${p:-0}\" -ge 1 ]; }; "
    "until saved || ! kill -0 $pid; do sleep 0.01; done; ";

// The tests name files relative to the work folder, and the tool's relative paths land there too,
// so file("ck") is the state the last run left.
class Checkpoints : public FolderTest {
protected:
    Bytes file(const std::string& name) const { return read_file(work() / name); }
};

// Each view is rendered to 3 passes, resumed to 7 and compared byte for byte with a single run of
// 7. The last step asks for fewer passes than are saved.
TEST_F(Checkpoints, ResumedRenderEqualsOneRunAndAFullCheckpointOnlyWritesTheOutput) {
    for (const std::string view : {"--scene cornell --width 24 --height 16", "--scene sky --width 20 --height 12 --yaw 0.3 --pitch 0.1",
                                   "--scene sky --width 20 --height 12 --seed 4000000000",
                                   "--scene cornell --width 24 --height 16 --denoise"}) {
        for (const std::string ext : {"png", "pfm"}) {
            SCOPED_TRACE(view + " " + ext);
            // After the png round ck holds 7 passes of the same view. Left in place, it would keep
            // the pfm round's first run from ending at 3.
            fs::remove(work() / "ck");
            ASSERT_EQ(run_tool("render " + view + " --passes 3 --checkpoint ck -q -o part." + ext).status, 0);
            EXPECT_EQ(passes_in(file("ck")), 3u);
            // Runs without -q, because the summary with the resumed count is read from its error
            // output.
            const ToolRun resumed = run_tool("render " + view + " --passes 7 --checkpoint ck -o all." + ext);
            ASSERT_EQ(resumed.status, 0) << resumed.err;
            EXPECT_NE(resumed.err.find("7 passes (3 resumed)"), std::string::npos) << resumed.err;
            ASSERT_EQ(run_tool("render " + view + " --passes 7 -q -o straight." + ext).status, 0);
            EXPECT_EQ(file("all." + ext), file("straight." + ext));
            EXPECT_EQ(passes_in(file("ck")), 7u);

            // With 7 passes saved and 2 asked for there is nothing to render: the image shows all
            // 7, and the state keeps its exact bytes.
            const Bytes saved = file("ck");
            ASSERT_EQ(run_tool("render " + view + " --passes 2 --checkpoint ck -q -o again." + ext).status, 0);
            EXPECT_EQ(file("again." + ext), file("straight." + ext)) << "the checkpoint's 7 passes, not 2";
            EXPECT_EQ(file("ck"), saved);
        }
    }
}

TEST_F(Checkpoints, ANoiseTargetStopsAResumedRenderAtTheSamePass) {
    const std::string view = "render --width 24 --height 16 -q ";
    // Leaves out -q so that the pass count it stopped at can be read from its messages and
    // compared with the resumed state's count.
    const ToolRun straight = run_tool("render --width 24 --height 16 --noise-target 30 -o straight.png");
    ASSERT_EQ(straight.status, 0) << straight.err;
    // The noise target has to need at least these 5 passes. If it stopped sooner, the resumed
    // image would hold more passes than the straight one and differ.
    ASSERT_EQ(run_tool(view + "--passes 5 --checkpoint ck -o part.png").status, 0);
    ASSERT_EQ(run_tool(view + "--noise-target 30 --checkpoint ck -o all.png").status, 0);
    EXPECT_EQ(file("all.png"), file("straight.png"));
    EXPECT_NE(straight.err.find(std::to_string(passes_in(file("ck"))) + " passes"), std::string::npos) << straight.err;
    // A state that reached its target is finished: no pass more.
    const Bytes saved = file("ck");
    ASSERT_EQ(run_tool(view + "--noise-target 30 --checkpoint ck -o again.png").status, 0);
    EXPECT_EQ(file("ck"), saved);
    EXPECT_EQ(file("again.png"), file("straight.png"));
}

TEST_F(Checkpoints, AStateOfTheFirstVersionStillResumes) {
    // Names no seed, since a file of the first version has no place to record one.
    const std::string view = "render --width 12 --height 8 -q ";
    ASSERT_EQ(run_tool(view + "--passes 3 --checkpoint ck -o part.png").status, 0);
    // The pixel count has to match the view's 12 by 8, because it decides how many sums are
    // copied.
    write_file(work() / "ck", as_version_1(file("ck"), 12 * 8));
    ASSERT_EQ(run_tool(view + "--passes 6 --checkpoint ck -o all.png").status, 0);
    ASSERT_EQ(run_tool(view + "--passes 6 -o straight.png").status, 0);
    EXPECT_EQ(file("all.png"), file("straight.png"));
    EXPECT_EQ(file("ck")[8], 5) << "saved again in the newest version";

    // The run before saved ck in the newest version, so it is turned back into the old one. Such a
    // file records no changes to the scene, and a run with --ground must still be refused.
    write_file(work() / "ck", as_version_1(file("ck"), 12 * 8));
    const ToolRun changed = run_tool(view + "--passes 7 --ground --checkpoint ck -o all.png");
    EXPECT_EQ(changed.status, 2);
    EXPECT_NE(changed.err.find("'ck' was saved for another render: --ground off (this run: on)"), std::string::npos)
        << changed.err;
}

// A state records the scene's changes and the map --env reads: a run with
// other changes, or after the map has changed, is refused by name.
TEST_F(Checkpoints, ARenderWithChangesResumesOnlyWithTheSameChanges) {
    // A copy in the work folder can be altered at the end of the test without touching the example
    // itself.
    fs::copy_file(CORVANE_SOURCE_DIR "/examples/scenes/studio.hdr", work() / "map.hdr");
    const std::string view = "render --width 12 --height 8 -q --env map.hdr --ground ";
    ASSERT_EQ(run_tool(view + "--passes 2 --checkpoint ck -o part.png").status, 0);
    ASSERT_EQ(run_tool(view + "--passes 4 --checkpoint ck -o all.png").status, 0);
    ASSERT_EQ(run_tool(view + "--passes 4 -o straight.png").status, 0);
    EXPECT_EQ(file("all.png"), file("straight.png"));
    const Bytes saved = file("ck");

    // Each case departs from the saved render in one way. The last names the same map as
    // ./map.hdr: the option is compared as it was written, so another spelling of the same path is
    // refused.
    const struct {
        const char* what;
        std::string args;
        const char* says;
    } cases[] = {
        {"no changes", "render --width 12 --height 8 -q ",
         "saved for another render: --env 'map.hdr' (this run: not given), --ground on (this run: off)"},
        {"another intensity", view + "--env-intensity 2 ", "--env-intensity not given (this run: '2')"},
        {"another map", "render --width 12 --height 8 -q --env ./map.hdr --ground ",
         "--env 'map.hdr' (this run: './map.hdr')"},
    };
    // The state must come through each refusal unchanged, which also lets the next case start from
    // the same one.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const ToolRun r = run_tool(c.args + "--passes 6 --checkpoint ck -o all.png");
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_EQ(file("ck"), saved);
    }
    // One more byte at the end changes the map's content while its name and the options stay the
    // same, so the refusal can only come from the recorded content.
    Bytes map = file("map.hdr");
    map.push_back('\n');
    write_file(work() / "map.hdr", map);
    const ToolRun r = run_tool(view + "--passes 6 --checkpoint ck -o all.png");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("'ck' was saved for another render: 'map.hdr' has changed since"), std::string::npos) << r.err;
}

// A scene file's state records every file the scene was read from: a
// changed one, even one the scene file only names, is refused by name.
TEST_F(Checkpoints, ARenderOfASceneFileResumesUntilOneOfItsFilesChanges) {
    const auto write_text = [this](const std::string& name, const std::string& text) {
        std::ofstream(work() / name, std::ios::binary) << text;
    };
    // The mesh is named only here and never on the command line, so the state has to learn of
    // tri.obj through the scene file.
    write_text("room.json", R"({"corvane_scene": 1,
        "camera": {"position": [0, 0.5, 3], "look_at": [0, 0.5, 0], "fov": 40}, "background": "sky",
        "materials": {"clay": {"type": "diffuse", "albedo": [0.7, 0.5, 0.3]}},
        "objects": [{"type": "sphere", "center": [0.6, 0.3, 0], "radius": 0.3, "material": "clay"},
                    {"type": "mesh", "file": "tri.obj", "material": "clay"}]})");
    const std::string tri = "v -1 0 0\nv 0 1 0\nv 0 0 1\nf 1 2 3\n";
    write_text("tri.obj", tri);
    const std::string view = "render --scene room.json --width 12 --height 8 -q ";
    ASSERT_EQ(run_tool(view + "--passes 2 --checkpoint ck -o part.png").status, 0);
    ASSERT_EQ(run_tool(view + "--passes 5 --checkpoint ck -o all.png").status, 0);
    ASSERT_EQ(run_tool(view + "--passes 5 -o straight.png").status, 0);
    EXPECT_EQ(file("all.png"), file("straight.png"));
    EXPECT_EQ(passes_in(file("ck")), 5u);

    const Bytes saved = file("ck");
    // An empty text means the file's own bytes plus a newline. The tri.obj case adds just a
    // comment line: the triangle stays the same, so it is the bytes that count, not the shape they
    // describe.
    const struct {
        const char* file;
        std::string text;
        const char* says;
    } changes[] = {
        {"tri.obj", tri + "# the same triangle, other bytes\n", "'ck' was saved for another render: 'tri.obj' has changed since"},
        {"room.json", "", "'ck' was saved for another render: 'room.json' has changed since"},
    };
    for (const auto& c : changes) {
        SCOPED_TRACE(c.file);
        // The original bytes are kept and put back after the run, so that each case is refused for
        // its own file and not for the one changed before.
        const Bytes before = file(c.file);
        Bytes after = c.text.empty() ? before : Bytes(c.text.begin(), c.text.end());
        if (c.text.empty()) after.push_back('\n');
        write_file(work() / c.file, after);
        const ToolRun r = run_tool(view + "--passes 7 --checkpoint ck -o all.png");
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        // One newline means one line of message: a refusal is reported once, with nothing after
        // it.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_EQ(file("ck"), saved);
        write_file(work() / c.file, before);
    }

    // A file count the record cannot hold is damage, found without
    // allocating for it: under 512 MiB of address space, 50 million files
    // (2 GB of entries) would fail as memory instead.
    for (const std::uint32_t count : {50000000u, 0xffffffffu}) {
        SCOPED_TRACE(count);
        Bytes patched = saved;
        // For a scene file's state the scene record follows the header and begins with its file
        // count, four bytes with the lowest first.
        for (int i = 0; i < 4; ++i) patched[kHeader + i] = static_cast<std::uint8_t>(count >> (8 * i));
        // The checksum is made right again, so that the refusal comes from the count and not from
        // the damaged bytes.
        write_file(work() / "ck", with_checksum(patched));
        // The limit is in KiB: 524288 of them are 512 MiB. A sanitizer reserves far more address
        // space than that for itself, so such a build runs without the limit.
        const std::string limit = under_a_sanitizer() ? "" : "ulimit -v 524288 && ";
        const ToolRun r = run_script(limit + "\"$C\" " + view + "--passes 7 --checkpoint ck -o all.png");
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find("'ck' is damaged: its scene record names " + std::to_string(count) + " files"),
                  std::string::npos) << r.err;
    }
    // Puts the intact state back, so that the last refusal is about the scene alone.
    write_file(work() / "ck", saved);

    const ToolRun builtin = run_tool("render --width 12 --height 8 --passes 7 --checkpoint ck -o all.png");
    EXPECT_EQ(builtin.status, 2);
    EXPECT_NE(builtin.err.find("--scene room.json (this run: cornell)"), std::string::npos) << builtin.err;
}

// How many passes fit in a time budget depends on the machine. The test therefore reads the count
// from the state and compares the image with a run of exactly that many passes.
TEST_F(Checkpoints, TimeBudgetRunsSaveTheirPassCountAndResume) {
    const std::string render = "render --width 32 --height 24 --checkpoint ck -q ";
    ASSERT_EQ(run_tool(render + "--time 0.2 -o a.png").status, 0);
    const std::uint32_t first = passes_in(file("ck"));
    ASSERT_GE(first, 1u);
    ASSERT_EQ(run_tool("render --width 32 --height 24 -q -o b.png --passes " + std::to_string(first)).status, 0);
    EXPECT_EQ(file("a.png"), file("b.png"));

    // This budget is shorter than the first run's 0.2 seconds. Were the earlier time counted as
    // well, it would be used up already and the count could not grow.
    ASSERT_EQ(run_tool(render + "--time 0.05 -o c.png").status, 0);
    const std::uint32_t second = passes_in(file("ck"));
    EXPECT_GT(second, first) << "a budget counts this run's seconds, from the saved passes on";
    ASSERT_EQ(run_tool("render --width 32 --height 24 -q -o d.png --passes " + std::to_string(second)).status, 0);
    EXPECT_EQ(file("c.png"), file("d.png"));
}

TEST_F(Checkpoints, KilledOrInterruptedRenderResumesToTheSameImage) {
    // At the pass bound no machine finishes before the signal: the test waits
    // for the first saved pass, then acts, and resumes to a count past it.
    const std::string render = "\"$C\" render --width 48 --height 32 --checkpoint ck --checkpoint-every 0.05 -q -o out.png ";
    // Background jobs of a script ignore SIGINT, so SIGTERM stands for the interrupts.
    for (const std::string signal : {"KILL", "TERM"}) {
        SCOPED_TRACE(signal);
        // The render runs in the background, and the signal is sent once the state holds a pass.
        // `wait` comes last, so the script's exit status is that of the stopped render.
        const ToolRun stopped = run_script(render + "--passes " + std::to_string(kMaxPasses) + " & pid=$!; " +
                                          kUntilSaved + "kill -" + signal + " $pid; wait $pid");
        EXPECT_NE(stopped.status, 0);
        const std::uint32_t saved = passes_in(file("ck"));
        ASSERT_GT(saved, 0u);
        // A render that had reached its last pass would have ended by itself, and the signal would
        // have tested nothing.
        ASSERT_LT(saved, kMaxPasses) << "stopped before the end";
        EXPECT_FALSE(fs::exists(work() / "out.png")) << "an interrupted run writes no image";
        // SIGKILL during a save leaves that save's temporary file; nothing can remove it.
        if (signal == "TERM") {
            // A run stopped by SIGTERM can still clean up after itself, so the state has to be the
            // only file in the folder.
            EXPECT_EQ(files(), std::vector<std::string>{"ck"}) << "no temporary file left";
        }

        // Three passes beyond the saved ones, so that the resumed run has work to do wherever the
        // signal fell.
        const std::string passes = std::to_string(saved + 3);
        const ToolRun resumed = run_script(render + "--passes " + passes);
        ASSERT_EQ(resumed.status, 0) << resumed.err;
        ASSERT_EQ(run_tool("render --width 48 --height 32 -q -o straight.png --passes " + passes).status, 0);
        EXPECT_EQ(file("out.png"), file("straight.png"));
        // The folder is emptied for the next signal. An old ck would end the wait before the new
        // render had saved anything, and an old out.png would look like the image of an
        // interrupted run.
        for (const auto& name : files()) fs::remove(work() / name);
    }
}

TEST_F(Checkpoints, ASecondRenderOnTheSameCheckpointIsRefusedAtOnce) {
    // The first render holds the file from its first save until it ends.
    const std::string first = "\"$C\" render --width 16 --height 12 --checkpoint ck -q -o a.png --passes " +
                              std::to_string(kMaxPasses) + " --checkpoint-every 0.05";
    // The second render's status is stored at once, because `kill` and `wait` would overwrite
    // `$?`. The shell's own note about the ended job is hidden, as the test counts the lines of
    // the error output.
    const ToolRun r = run_script(first + " & pid=$!; " + kUntilSaved +
                                "\"$C\" render --width 16 --height 12 --passes 2 --checkpoint ck -o b.png; "
                                "status=$?; kill -TERM $pid; wait $pid 2> /dev/null; exit $status");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("'ck' is in use by another render"), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    // The first render is stopped long before its last pass, so a.png is missing as well as the
    // refused b.png.
    EXPECT_EQ(files(), std::vector<std::string>{"ck"}) << "neither image written";

    // Once the first has ended, the file is free again.
    ASSERT_EQ(run_tool("render --width 16 --height 12 --passes 1 --checkpoint ck -q -o b.png").status, 0);
}

TEST_F(Checkpoints, UnusableCheckpointsAreRefusedWithExitTwoAndNothingOverwritten) {
    ASSERT_EQ(run_tool("render --width 8 --height 6 --passes 2 -q -o first.png --checkpoint ck").status, 0);
    const std::string render = "render --width 8 --height 6 --passes 4 -o out.png --checkpoint ck";
    const Bytes good = file("ck");
    // Each pixel takes 12 bytes of sums and 40 of features: 52 + 48 * 52 + 4 = 2552 bytes. The
    // offsets used in the cases below rest on this layout.
    ASSERT_EQ(good.size(), kHeader + 8 * 6 * (12 + 40) + 4);
    // Changes one byte and leaves the checksum as it was. A case that expects another message than
    // the checksum's therefore also shows that its check comes first.
    const auto changed = [&good](std::size_t at, std::uint8_t value) {
        Bytes b = good;
        b[at] = value;
        return b;
    };
    const auto cut = [&good](std::size_t size) { return Bytes(good.begin(), good.begin() + size); };
    Bytes longer = good;
    longer.push_back(0);

    // The byte offsets pick header fields. Byte 19 is the top byte of the field at 16, so 0xff
    // gives a size above four billion. Bytes 48 to 51 hold the length of the change record: 0xff
    // in the top one claims about 4 GB, while 0xff in the lowest claims 255 bytes and pushes the
    // sums past the end of the file. The forged cases carry a correct checksum, so only the check
    // of the values can refuse them.
    const struct {
        const char* what;
        Bytes content;  // written to ck first unless empty and `directory`
        std::string args;
        const char* says;
    } cases[] = {
        {"text", {'h', 'e', 'l', 'l', 'o', '\n'}, render, "not a Corvane state file"},
        {"empty", {}, render, "not a Corvane state file"},
        {"other version", changed(8, 6), render, "version 6"},
        {"header cut short", cut(20), render, "truncated"},
        {"sums cut short", cut(good.size() - 13), render, "truncated"},
        {"forged huge size", changed(19, 0xff), render, "truncated"},
        {"longer", longer, render, "damaged"},
        {"an unknown scene", changed(12, 0xff), render, "damaged: unknown scene 255"},
        {"a change record of gigabytes", changed(51, 0xff), render, "damaged: a record of the scene's changes of"},
        {"a change record past the sums", changed(48, 0xff), render, "truncated"},
        {"flipped sum bit", changed(100, good[100] ^ 1), render, "checksum"},
        {"flipped pass count", changed(32, 3), render, "checksum"},
        {"other scene", good, render + " --scene sky", "--scene cornell (this run: sky)"},
        {"other size", good, "render --width 9 --height 6 -o out.png --checkpoint ck", "--width 8 (this run: 9)"},
        {"other yaw", good, render + " --yaw 0.1", "--yaw 0 (this run: 0.1)"},
        {"other pitch", good, render + " --pitch 0.2", "--pitch"},
        {"other seed", good, render + " --seed 3", "--seed 0 (this run: 3)"},
        {"a change", good, render + " --ground --background 0.1,0.2,0.3",
         "saved for another render: --background not given (this run: '0.1,0.2,0.3'), --ground off (this run: on)"},
        {"passes past the bound", forged(good, kMaxPasses + 1, 0, 0.5f), render, "1048577 passes, more than"},
        {"four billion passes", forged(good, 4000000000u, 0, 0.5f), render, "4000000000 passes, more than"},
        {"light after no passes", forged(good, 0, 7, 0.5f), render, "holds light after 0 passes"},
        {"a NaN sum", forged(good, 2, 3, std::nanf("")), render, "pixel (1, 0) holds nan"},
        {"an infinite sum", forged(good, 2, 143, INFINITY), render, "pixel (7, 5) holds inf"},
        {"an infinite feature", forged(good, 2, 144 + 10 * 9 + 9, INFINITY), render,
         "the features of pixel (1, 1) hold inf"},
        {"a negative sum", forged(good, 2, 30, -1.0f), render, "pixel (2, 1) holds -1, not a finite non-negative"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Both files are written anew for each case. The three bytes in out.png are no image, so
        // any write by a refused run would show.
        write_file(work() / "ck", c.content);
        write_file(work() / "out.png", {'o', 'l', 'd'});
        const ToolRun r = run_tool(c.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_EQ(file("ck"), c.content);
        EXPECT_EQ(file("out.png"), (Bytes{'o', 'l', 'd'}));
        // The exact list also rules out a leftover temporary file.
        EXPECT_EQ(files(), (std::vector<std::string>{"ck", "first.png", "out.png"}));
    }

    // A FIFO would block the open forever; timeout tells a hang from a refusal.
    fs::remove(work() / "ck");
    fs::remove(work() / "out.png");
    for (const char* kind : {"folder", "fifo"}) {
        SCOPED_TRACE(kind);
        if (std::string(kind) == "folder") fs::create_directory(work() / "ck");
        else ASSERT_EQ(mkfifo((work() / "ck").c_str(), 0600), 0);
        // `timeout` exits with 124 when the time runs out, so a status of 2 can only come from the
        // tool itself.
        const ToolRun r = run_script("timeout 60 \"$C\" " + render);
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find(std::string(kind) == "folder" ? "'ck' is a folder" : "'ck' is not a regular file"),
                  std::string::npos) << r.err;
        EXPECT_EQ(files(), (std::vector<std::string>{"ck", "first.png"}));
        fs::remove(work() / "ck");
    }
}

TEST_F(Checkpoints, TheCheckpointCannotBeTheOutputByAnyName) {
    // The link's target does not exist yet. In the rounds without an image it points at nothing,
    // so the two names have to be matched without a file to compare.
    ASSERT_EQ(::symlink("img.png", (work() / "link").c_str()), 0);
    const std::string absolute = (work() / "img.png").string();
    const std::string render = "render --width 4 --height 3 --passes 1 -q ";
    // The four cases reach img.png by a ./ path, by its absolute path and through the link on
    // either side. The last one gives --format because the name `link` has no extension to tell
    // the format by.
    for (const std::string& args : std::vector<std::string>{"--checkpoint ./img.png -o img.png", "--checkpoint '" + absolute + "' -o img.png",
                                   "--checkpoint link -o img.png", "--checkpoint img.png --format png -o link"}) {
        for (const bool exists : {false, true}) {
            SCOPED_TRACE(args + (exists ? ", the image exists" : ""));
            // In these rounds the image is there before the run, and it must still be in the list
            // after the refusal.
            if (exists) write_file(work() / "img.png", {'o', 'l', 'd'});
            const ToolRun r = run_tool(render + args);
            EXPECT_EQ(r.status, 2);
            EXPECT_NE(r.err.find("is the output too"), std::string::npos) << r.err;
            EXPECT_EQ(files(), (exists ? std::vector<std::string>{"img.png", "link"} : std::vector<std::string>{"link"}));
            // The next round may need the image to be missing. Removing it leaves the link in
            // place, and removing a file that is not there is no error.
            fs::remove(work() / "img.png");
        }
    }
}

TEST_F(Checkpoints, AnUnwritableCheckpointFailsBeforeTheFirstPass) {
    // Rendering all these passes first would outlast the test's timeout.
    const ToolRun r = run_tool("render --width 64 --height 48 --passes 1048576 --checkpoint missing/ck -o out.png");
    // A state that cannot be written ends with 1, unlike the refusals in the other tests, which
    // end with 2.
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("cannot write 'missing/ck'"), std::string::npos) << r.err;
    EXPECT_TRUE(files().empty());
}

TEST_F(Checkpoints, OptionsThatCannotWorkAreRefused) {
    // In turn: an interval with no state file to save, an interval of zero, one name for both
    // state and image, and `-` as the state file while the image goes to standard output.
    const struct {
        const char* args;
        const char* names;
    } cases[] = {
        {"render --checkpoint-every 5", "--checkpoint"},
        {"render --checkpoint ck --checkpoint-every 0", "--checkpoint-every"},
        {"render --checkpoint same.png -o same.png", "--checkpoint"},
        {"render --checkpoint - --format rgba -o -", "--checkpoint"},
    };
    for (const auto& c : cases) {
        const ToolRun r = run_tool(c.args);
        EXPECT_EQ(r.status, 2) << c.args;
        EXPECT_NE(r.err.find(c.names), std::string::npos) << c.args << ": " << r.err;
        // Even where ck would be a usable name, nothing may be created: the options are refused
        // before any file is.
        EXPECT_TRUE(files().empty()) << c.args;
    }
}

}  // namespace
}  // namespace corvane
