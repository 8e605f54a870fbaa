// End-to-end tests of resumable renders: `corvane render --checkpoint`.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tool_test.hpp"

namespace corvane {
namespace {

using namespace tool_test;

// The stream is a temporary, closed at the end of the statement, so the tool started next reads
// the whole file. Old content is replaced, and empty `bytes` leave an empty file.
void write_file(const fs::path& path, const Bytes& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
}

// The completed passes a state file holds (after the magic and six fields).
std::uint32_t passes_in(const Bytes& checkpoint) {
    if (checkpoint.size() < 36) return 0;
    // The count is little-endian at offset 32: bytes 90 01 00 00 (hex) are 400. The top byte is
    // widened to unsigned first, since a shift by 24 as int could reach the sign bit. A file too
    // short to hold the field counts as 0 passes.
    return checkpoint[32] | checkpoint[33] << 8 | checkpoint[34] << 16 | std::uint32_t{checkpoint[35]} << 24;
}

struct Result {
    int status = -1;
    std::string err;
};

class Checkpoints : public FolderTest {
protected:
    // Runs a shell script in the work folder; $C is corvane.
    Result run_script(const std::string& script) const {
        // Kept in root() and not in work(), whose exact list of files the tests compare.
        const fs::path err = root() / "err";
        // The braces put every command of the script under the one redirection. The closing "; }"
        // ends its last command, so a script must not end in a semicolon itself.
        const std::string command = "cd '" + work().string() + "' && C='" CORVANE_CLI "' && { " + script +
                                    "; } > /dev/null 2> '" + err.string() + "'";
        // std::system gives a wait status, not an exit code. A shell that did not exit normally
        // becomes -1, which matches none of the expected codes.
        const int raw = std::system(command.c_str());
        return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, read_text(err)};
    }
    Result run(const std::string& args) const { return run_script("\"$C\" " + args); }

    Bytes file(const std::string& name) const { return read_file(work() / name); }
};

// Runs 3 passes, resumes to 7 and compares with 7 in one go. --passes is the total with the saved
// ones, so the resumed run adds 4, and asking for 2 of a checkpoint that holds 7 renders nothing
// and writes the image of 7.
TEST_F(Checkpoints, ResumedRenderEqualsOneRunAndAFullCheckpointOnlyWritesTheOutput) {
    for (const std::string view : {"--scene cornell --width 24 --height 16", "--scene sky --width 20 --height 12 --yaw 0.3 --pitch 0.1"}) {
        for (const std::string ext : {"png", "pfm"}) {
            SCOPED_TRACE(view + " " + ext);
            // Otherwise the second format would start from the first one's 7 passes, and a new
            // view would be refused the old view's checkpoint.
            fs::remove(work() / "ck");
            ASSERT_EQ(run("render " + view + " --passes 3 --checkpoint ck -q -o part." + ext).status, 0);
            EXPECT_EQ(passes_in(file("ck")), 3u);
            const Result resumed = run("render " + view + " --passes 7 --checkpoint ck -o all." + ext);
            ASSERT_EQ(resumed.status, 0) << resumed.err;
            EXPECT_NE(resumed.err.find("7 passes (3 resumed)"), std::string::npos) << resumed.err;
            ASSERT_EQ(run("render " + view + " --passes 7 -q -o straight." + ext).status, 0);
            EXPECT_EQ(file("all." + ext), file("straight." + ext));
            EXPECT_EQ(passes_in(file("ck")), 7u);

            const Bytes saved = file("ck");
            ASSERT_EQ(run("render " + view + " --passes 2 --checkpoint ck -q -o again." + ext).status, 0);
            EXPECT_EQ(file("again." + ext), file("straight." + ext)) << "the checkpoint's 7 passes, not 2";
            EXPECT_EQ(file("ck"), saved);
        }
    }
}

TEST_F(Checkpoints, TimeBudgetRunsSaveTheirPassCountAndResume) {
    const std::string render = "render --width 32 --height 24 --checkpoint ck -q ";
    ASSERT_EQ(run(render + "--time 0.2 -o a.png").status, 0);
    // How many passes fit in the time differs from run to run, so the count is read from the
    // checkpoint and a plain render of just that many is the reference.
    const std::uint32_t first = passes_in(file("ck"));
    ASSERT_GE(first, 1u);
    ASSERT_EQ(run("render --width 32 --height 24 -q -o b.png --passes " + std::to_string(first)).status, 0);
    EXPECT_EQ(file("a.png"), file("b.png"));

    // Shorter than the first budget on purpose: if the earlier run's time counted too, this run
    // would have none left and add no pass.
    ASSERT_EQ(run(render + "--time 0.05 -o c.png").status, 0);
    const std::uint32_t second = passes_in(file("ck"));
    EXPECT_GT(second, first) << "a budget counts this run's seconds, from the saved passes on";
    ASSERT_EQ(run("render --width 32 --height 24 -q -o d.png --passes " + std::to_string(second)).status, 0);
    EXPECT_EQ(file("c.png"), file("d.png"));
}

TEST_F(Checkpoints, KilledOrInterruptedRenderResumesToTheSameImage) {
    const std::string render = "\"$C\" render --width 48 --height 32 --passes 400 --checkpoint ck "
                               "--checkpoint-every 0.05 -q -o out.png";
    ASSERT_EQ(run("render --width 48 --height 32 --passes 400 -q -o straight.png").status, 0);
    // Background jobs of a script ignore SIGINT, so SIGTERM stands for the interrupts.
    for (const std::string signal : {"KILL", "TERM"}) {
        SCOPED_TRACE(signal);
        // The render runs in the background while the loop polls the pass count at offset 32,
        // taking a file that is not there yet as 0. It also ends when the render is gone, so an
        // early failure cannot hang the test. `wait` comes last to make the render's status the
        // script's own.
        const Result stopped = run_script(
            render + " & pid=$!; saved() { p=$(od -An -tu4 -j32 -N4 ck 2> /dev/null | tr -d ' '); [ \"${p:-0}\" -ge 1 ]; }; "
                     "until saved || ! kill -0 $pid; do sleep 0.01; done; kill -" + signal + " $pid; wait $pid");
        EXPECT_NE(stopped.status, 0);
        const std::uint32_t saved = passes_in(file("ck"));
        ASSERT_GT(saved, 0u);
        ASSERT_LT(saved, 400u) << "stopped before the end";
        EXPECT_FALSE(fs::exists(work() / "out.png")) << "an interrupted run writes no image";
        // SIGKILL during a save leaves that save's temporary file; nothing can remove it.
        if (signal == "TERM") {
            EXPECT_EQ(files(), (std::vector<std::string>{"ck", "straight.png"})) << "no temporary file left";
        }

        const Result resumed = run_script(render);
        ASSERT_EQ(resumed.status, 0) << resumed.err;
        EXPECT_EQ(file("out.png"), file("straight.png"));
        // The reference image serves both signals. The rest goes, so that the next round starts
        // with no checkpoint and its list of files is exact.
        for (const auto& name : files()) {
            if (name != "straight.png") fs::remove(work() / name);
        }
    }
}

TEST_F(Checkpoints, UnusableCheckpointsAreRefusedWithExitTwoAndNothingOverwritten) {
    ASSERT_EQ(run("render --width 8 --height 6 --passes 2 -q -o first.png --checkpoint ck").status, 0);
    const std::string render = "render --width 8 --height 6 --passes 4 -o out.png --checkpoint ck";
    const Bytes good = file("ck");
    // 36 bytes of header, 12 for each of the 48 pixels and 4 at the end: 616. The offsets in the
    // cases below rest on this layout.
    ASSERT_EQ(good.size(), 36u + 8 * 6 * 12 + 4);
    const auto changed = [&good](std::size_t at, std::uint8_t value) {
        Bytes b = good;
        b[at] = value;
        return b;
    };
    const auto cut = [&good](std::size_t size) { return Bytes(good.begin(), good.begin() + size); };
    Bytes longer = good;
    longer.push_back(0);

    // Each case spoils one thing, and `says` shows which check caught it. A wrong length is
    // reported before a wrong checksum: byte 19 forged to 0xff makes the size huge and reads as
    // "truncated", while a pass count turned from 2 to 3 keeps the length and fails the checksum.
    // Yaw is shown with nine digits, enough to tell any two floats apart, so 0.1 appears as
    // 0.100000001.
    const struct {
        const char* what;
        Bytes content;  // written to ck first unless empty and `directory`
        std::string args;
        const char* says;
    } cases[] = {
        {"text", {'h', 'e', 'l', 'l', 'o', '\n'}, render, "not a Corvane state file"},
        {"empty", {}, render, "not a Corvane state file"},
        {"other version", changed(8, 2), render, "version 2"},
        {"header cut short", cut(20), render, "truncated"},
        {"sums cut short", cut(good.size() - 13), render, "truncated"},
        {"forged huge size", changed(19, 0xff), render, "truncated"},
        {"longer", longer, render, "damaged"},
        {"flipped sum bit", changed(100, good[100] ^ 1), render, "checksum"},
        {"flipped pass count", changed(32, 3), render, "checksum"},
        {"other scene", good, render + " --scene sky", "--scene cornell (this run: sky)"},
        {"other size", good, "render --width 9 --height 6 -o out.png --checkpoint ck", "--width 8 (this run: 9)"},
        {"other yaw", good, render + " --yaw 0.1", "--yaw 0 (this run: 0.100000001)"},
        {"other pitch", good, render + " --pitch 0.2", "--pitch"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        write_file(work() / "ck", c.content);
        // An older image stands in the output's place, to show that a refused run does not touch
        // it.
        write_file(work() / "out.png", {'o', 'l', 'd'});
        const Result r = run(c.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        // One newline means the refusal is a single line.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_EQ(file("ck"), c.content);
        EXPECT_EQ(file("out.png"), (Bytes{'o', 'l', 'd'}));
        EXPECT_EQ(files(), (std::vector<std::string>{"ck", "first.png", "out.png"}));
    }

    // A folder under the checkpoint's name is refused like a file of the wrong kind, with status
    // 2.
    fs::remove(work() / "ck");
    fs::create_directory(work() / "ck");
    const Result folder = run(render);
    EXPECT_EQ(folder.status, 2);
    EXPECT_NE(folder.err.find("not a Corvane state file"), std::string::npos) << folder.err;
}

TEST_F(Checkpoints, AnUnwritableCheckpointFailsBeforeTheFirstPass) {
    // Rendering all these passes first would outlast the test's timeout.
    const Result r = run("render --width 64 --height 48 --passes 1048576 --checkpoint missing/ck -o out.png");
    // Status 1, for a file that cannot be written, and not the 2 of refused options and
    // checkpoints. The missing folder is not created either.
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("cannot write missing/ck"), std::string::npos) << r.err;
    EXPECT_TRUE(files().empty());
}

// Refused are a save interval without a checkpoint, an interval of 0, one path for both checkpoint
// and image, and "-" as the checkpoint. Each has to fail before any file is made, since all cases
// share one work folder that must stay empty.
TEST_F(Checkpoints, OptionsThatCannotWorkAreRefused) {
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
        const Result r = run(c.args);
        EXPECT_EQ(r.status, 2) << c.args;
        EXPECT_NE(r.err.find(c.names), std::string::npos) << c.args << ": " << r.err;
        EXPECT_TRUE(files().empty()) << c.args;
    }
}

}  // namespace
}  // namespace corvane
