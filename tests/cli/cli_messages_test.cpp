// The `corvane` command as a person meets it: its messages, its numbers, what
// it shows on a terminal, and the bytes of its PNG files.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "corvane/api.hpp"
#include "corvane/version.hpp"
#include "support/tool_test.hpp"

namespace corvane {
namespace {

namespace fs = tool_test::fs;
using tool_test::read_text;
using tool_test::ToolRun;

// What a terminal received from a run whose standard output and error were
// that terminal.
struct TerminalRun {
    // The raw status from waitpid, not an exit code. It has to go through WIFEXITED or WIFSIGNALED
    // first, which is how the Ctrl-C test tells a death by signal from an ordinary exit.
    int wait_status = 0;
    // Both streams in the order they reached the terminal, which turns each newline written into
    // "\r\n"; expected text has to be spelled that way.
    std::string screen;
};

// Adds runs on a pseudo-terminal to the folder fixture, for what the tool does differently there:
// drawing the progress bar, fitting it to a width, refusing binary output and reacting to a typed
// key.
class CliMessages : public tool_test::FolderTest {
protected:
    // Runs corvane on a terminal `columns` wide. When `interrupt_after` shows
    // on it, types Ctrl-C.
    TerminalRun run_on_terminal(const std::string& args, unsigned short columns,
                                const std::string& interrupt_after = "") const {
        // With exec the shell becomes corvane, so the pid waited for is the tool's own and its
        // wait status reaches the test undisguised. The arguments stay unquoted shell text, which
        // lets a caller pass "$(tty)".
        const std::string script = "exec '" CORVANE_CLI "' " + args;
        // Built before the fork, so that the child has little to do beyond chdir and exec.
        const std::string folder = work().string();
        // The size goes in when the terminal is created, so the tool meets the right width at its
        // first query and no later resize can race with it.
        winsize size{};
        size.ws_row = 24;
        size.ws_col = columns;
        int terminal = -1;
        // The child gets the new terminal as its standard input, output and error and as its
        // controlling terminal. The last is what lets a typed Ctrl-C become a signal to it.
        const pid_t pid = forkpty(&terminal, nullptr, nullptr, &size);
        if (pid == 0) {
            if (chdir(folder.c_str()) == 0) execl("/bin/sh", "sh", "-c", script.c_str(), nullptr);
            // Reached when chdir or exec failed. _exit ends the child without running the exit
            // handlers or flushing the stdio buffers it copied from the test process.
            _exit(127);
        }
        TerminalRun run;
        if (pid < 0) {
            ADD_FAILURE() << "forkpty: " << std::strerror(errno);
            return run;
        }
        // Bounds a tool that never ends, on a clock that changes to the system time cannot move.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        bool interrupted = false;
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd p{terminal, POLLIN, 0};
            // The wait is cut into steps of 100 ms so that the deadline is looked at even while
            // the tool prints nothing. A timeout (0) and a failed poll (-1) both just go round
            // again.
            if (poll(&p, 1, 100) <= 0) continue;
            char buffer[4096];
            const ssize_t n = read(terminal, buffer, sizeof buffer);
            if (n <= 0) break;  // EIO once the program has ended
            run.screen.append(buffer, static_cast<std::size_t>(n));
            // The whole screen is searched, not the last buffer, because the awaited text may
            // arrive split over two reads.
            if (!interrupt_after.empty() && !interrupted && run.screen.find(interrupt_after) != std::string::npos) {
                // Byte 3 is what Ctrl-C sends; the terminal turns it into SIGINT for the
                // foreground processes. The flag is set once the byte has gone out, so the key is
                // typed a single time and a failed write is tried again after more output.
                interrupted = write(terminal, "\x03", 1) == 1;
            }
        }
        // The loop ends by a failed read or by the deadline. In the second case the child may
        // still run, and has to be killed before the waitpid below, which would otherwise block.
        if (std::chrono::steady_clock::now() >= deadline) {
            ADD_FAILURE() << "still running: " << args;
            kill(pid, SIGKILL);
        }
        // The terminal can report its end slightly before the process is gone, so the status is
        // collected here. Closing comes last: closing this side while the tool still ran would
        // hang up its terminal.
        waitpid(pid, &run.wait_status, 0);
        close(terminal);
        return run;
    }
};

// The redraws of the progress bar: each runs from a carriage return to the
// erase-to-end-of-line that follows it.
std::vector<std::string> bar_redraws(const std::string& screen) {
    // Worked example: in "\rABC\x1b[K\r\x1b[K" the first return is at 0 and its erase at 4, so
    // substr(1, 3) gives "ABC"; the second pair encloses nothing and is dropped.
    std::vector<std::string> redraws;
    // The search goes on from the next carriage return rather than from the end of the match, so a
    // return inside a span is tried as a start of its own.
    for (std::size_t start = screen.find('\r'); start != std::string::npos; start = screen.find('\r', start + 1)) {
        const std::size_t end = screen.find("\x1b[K", start);
        // If no erase follows this return, none follows a later one either.
        if (end == std::string::npos) break;
        const std::string text = screen.substr(start + 1, end - start - 1);
        // A span holding another return or a newline is not one redraw but text running over
        // several, such as a line's own "\r\n" up to a later erase. An empty span is the clearing
        // of the bar's line.
        if (text.find_first_of("\r\n") == std::string::npos && !text.empty()) redraws.push_back(text);
    }
    return redraws;
}

// Every case must exit with 2, print exactly its one line and leave the folder empty. The prefix
// and the help named at the end follow how far parsing came: "corvane" before a command is known,
// "corvane render" after.
TEST_F(CliMessages, UsageErrorsAreOneLineInOneStyleAndPointToTheCommandsHelp) {
    const struct {
        // Shell text, so quotes and $(printf ...) are worked by the shell. In the escape cases C++
        // turns \\033 into \033, printf turns that into the ESC byte, and the expected line holds
        // the four visible characters \x1b.
        const char* args;
        // Without its newline, which the comparison adds.
        const char* line;
    } cases[] = {
        {"frobnicate", "corvane: unknown command 'frobnicate' (commands: render, bench, compare); see 'corvane --help'"},
        {"", "corvane: no command given (commands: render, bench, compare); see 'corvane --help'"},
        {"--bogus render", "corvane: unknown option '--bogus'; see 'corvane --help'"},
        {"render --width abc", "corvane render: --width: 'abc' is not a whole number; see 'corvane render --help'"},
        {"render --gamma 2", "corvane render: unknown option '--gamma'; see 'corvane render --help'"},
        {"render 3", "corvane render: unexpected argument '3'; see 'corvane render --help'"},
        {"render --width", "corvane render: --width: needs a value; see 'corvane render --help'"},
        {"render --quiet=yes", "corvane render: --quiet: takes no value; see 'corvane render --help'"},
        {"render --threads 0",
         "corvane render: --threads: '0' is out of range (1 to 4294967295); see 'corvane render --help'"},
        {"render --yaw nan",
         "corvane render: --yaw: 'nan' is not a finite number of radians; see 'corvane render --help'"},
        {"render --pitch 1e40", "corvane render: --pitch: '1e40' is out of range for an angle; see 'corvane render --help'"},
        {"render --fov 180",
         "corvane render: --fov: '180' is not above 0 and below 180 degrees; see 'corvane render --help'"},
        {"render --look-at 1,2,z",
         "corvane render: --look-at: '1,2,z' is not X,Y,Z: each must be a finite number; see 'corvane render --help'"},
        {"render --time 0",
         "corvane render: --time: '0' is not a positive number of seconds; see 'corvane render --help'"},
        {"render --scene moon",
         "corvane render: --scene: unknown scene 'moon' (scenes: cornell, sky); see 'corvane render --help'"},
        {"render --format gif",
         "corvane render: --format: unknown format 'gif' (formats: png, pfm, exr, rgba); see 'corvane render --help'"},
        {"render -o ''", "corvane render: --output: the file name is empty; see 'corvane render --help'"},
        {"render -o .",
         "corvane render: --output: '.' is a folder; name a file in it, such as './cornell.png'; "
         "see 'corvane render --help'"},
        {"render --scene sky -o missing/",
         "corvane render: --output: 'missing/' is a folder; name a file in it, such as 'missing/sky.png'; "
         "see 'corvane render --help'"},
        {"render -o out.gif",
         "corvane render: --output: cannot tell the format of 'out.gif' from its extension; use .png, .pfm, .exr, "
         ".rgba or --format; see 'corvane render --help'"},
        {"bench --passes 0", "corvane bench: --passes: '0' is out of range (1 to 100000); see 'corvane bench --help'"},
        // Escape sequences and newlines are shown, not acted on.
        {"render --scene \"$(printf '\\033[2J\\nx')\"",
         "corvane render: --scene: unknown scene '\\x1b[2J\\nx' (scenes: cornell, sky); see 'corvane render --help'"},
        // Printable UTF-8 stays; a C1 control (U+009B starts escape
        // sequences on some terminals) and a stray byte do not.
        {"render --scene \"$(printf 'caf\\303\\251\\302\\233\\377')\"",
         "corvane render: --scene: unknown scene 'caf\xc3\xa9\\xc2\\x9b\\xff' (scenes: cornell, sky); "
         "see 'corvane render --help'"},
        {"render -o \"$(printf 'it\\047s\\\\')\"",
         "corvane render: --output: cannot tell the format of 'it\\'s\\\\' from its extension; use .png, .pfm, .exr, "
         ".rgba or --format; see 'corvane render --help'"},
    };
    for (const auto& c : cases) {
        const ToolRun r = run_tool(c.args);
        EXPECT_EQ(r.status, 2) << c.args;
        // Equality with the whole of standard error, so a second message or a usage text after the
        // line would fail too.
        EXPECT_EQ(r.err, std::string(c.line) + "\n") << c.args;
        EXPECT_TRUE(files().empty()) << c.args;
    }
}

// Accepted values are proved by the size of the frame, refused ones by the message, so a number
// read in the wrong base cannot pass unnoticed.
TEST_F(CliMessages, NumbersAreDecimalWholeNumbers) {
    // Through --width: the raw frame of one row is 4 bytes a pixel.
    const struct {
        // Pasted into the command as shell text: '' arrives as an empty argument and ' 5' with its
        // leading space.
        const char* value;
        int width;  // 0: refused
        const char* problem;
    } cases[] = {
        {"010", 10, ""},
        {"08", 8, ""},
        {"0017", 17, ""},
        {"5.0", 0, "is not a whole number"},
        {"1e3", 0, "is not a whole number"},
        {"5k", 0, "is not a whole number"},
        {"''", 0, "is not a whole number"},
        {"'5 '", 0, "is not a whole number"},
        {"' 5'", 0, "is not a whole number"},
        {"0x10", 0, "is not a whole number"},
        {"+5", 0, "is not a whole number"},
        {"0", 0, "is out of range (1 to 1048576)"},
        {"-4", 0, "is out of range (1 to 1048576)"},
        {"1048577", 0, "is out of range (1 to 1048576)"},
        {"99999999999999999999999", 0, "is out of range (1 to 1048576)"},
    };
    for (const auto& c : cases) {
        const ToolRun r = run_tool(std::string("render --height 1 --passes 1 --format rgba -o - --width ") + c.value);
        if (c.width == 0) {
            EXPECT_EQ(r.status, 2) << c.value;
            EXPECT_NE(r.err.find(c.problem), std::string::npos) << c.value << ": " << r.err;
        } else {
            EXPECT_EQ(r.status, 0) << c.value << ": " << r.err;
            // For "010" this asks for 40 bytes; read as octal the width would be 8 and the frame
            // 32 bytes.
            EXPECT_EQ(r.out.size(), 4u * c.width) << c.value;
        }
    }
    // The same rule through --passes. The space before 10 matters, as a summary echoing "010
    // passes" would otherwise match as well.
    EXPECT_NE(run_tool("render --width 2 --height 2 --passes 010 -o a.png").err.find(" 10 passes in "), std::string::npos);
}

// The words after each count are part of the searched text: " pass in " cannot match "passes in",
// nor " worker -> " match "workers -> ".
TEST_F(CliMessages, CountsAreSingularOrPlural) {
    const ToolRun one = run_tool("render --width 4 --height 1 --passes 1 -o a.png");
    EXPECT_NE(one.err.find(", 1 pass in "), std::string::npos) << one.err;
    EXPECT_NE(one.err.find(", 1 worker -> "), std::string::npos) << "a single row keeps one worker busy: " << one.err;
    // The worker count is left out here because it depends on the machine: with a single core, two
    // requested threads still give one worker.
    const ToolRun two = run_tool("render --width 4 --height 2 --passes 2 --threads 2 -o a.png");
    EXPECT_NE(two.err.find(", 2 passes in "), std::string::npos) << two.err;
    // A bench reports on standard output, unlike the render summary, which goes to standard error.
    EXPECT_NE(run_tool("bench --width 4 --height 4 --passes 1").out.find("4x4, 1 pass;"), std::string::npos);
}

TEST_F(CliMessages, ThreadsAboveTheCoresRunOnTheCoresSilently) {
    // With -q an empty standard error shows that the lowered thread count brings no warning.
    EXPECT_EQ(run_tool("render --width 8 --height 64 --passes 1 --threads 4096 -q -o a.png").err, "");
    const ToolRun r = run_tool("render --width 8 --height 64 --passes 1 --threads 4096 -o b.png");
    ASSERT_EQ(r.status, 0) << r.err;
    // Which of the two spellings appears depends on the cores of the machine running the test.
    const std::size_t arrow = r.err.find(" workers -> ") != std::string::npos ? r.err.find(" workers -> ")
                                                                              : r.err.find(" worker -> ");
    ASSERT_NE(arrow, std::string::npos) << r.err;
    // Arrow is the space before the word, so the number starts after the space before that. In ",
    // 8 workers -> " arrow is 3, the earlier space is 1 and the parse starts at 2, ending by
    // itself at the next space.
    const unsigned workers = std::stoul(r.err.substr(r.err.rfind(' ', arrow - 1) + 1));
    EXPECT_GE(workers, 1u);
    // hardware_concurrency may return 0 when the count is unknown, hence the floor of 1.
    EXPECT_LE(workers, std::max(1u, std::thread::hardware_concurrency())) << r.err;
    EXPECT_EQ(read_text(work() / "a.png"), read_text(work() / "b.png"));
}

// Two ways to lose standard output: /dev/full accepts the open and fails the write with "No space
// left on device", and >&- starts the tool with the descriptor closed. A run that had something to
// print there must not report success.
TEST_F(CliMessages, LostStandardOutputFailsTheRun) {
    const struct {
        const char* args;
        const char* redirect;
        int status;
        const char* message;  // the start of standard error
    } cases[] = {
        {"bench --width 8 --height 8 --passes 1", "> /dev/full", 1,
         "corvane bench: cannot write to standard output: No space left on device\n"},
        {"--help", "> /dev/full", 1, "corvane: cannot write to standard output: No space left on device\n"},
        {"render --help", "> /dev/full", 1, "corvane render: cannot write to standard output: No space left on device\n"},
        {"--version", "> /dev/full", 1, "corvane: cannot write to standard output: No space left on device\n"},
        {"render --width 4 --height 4 --passes 1 --format rgba -o -", "> /dev/full", 1, "corvane render: "},
        {"bench --width 8 --height 8 --passes 1", ">&-", 1,
         "corvane bench: cannot write to standard output: Bad file descriptor\n"},
        // Nothing was meant for a closed standard output here.
        {"render --width 4 --height 4 --passes 1 -q -o a.png", ">&-", 0, ""},
    };
    for (const auto& c : cases) {
        const ToolRun r = run_tool(c.args, c.redirect);
        EXPECT_EQ(r.status, c.status) << c.args << " " << c.redirect;
        // Compared as a prefix, so the raw-frame case can settle for the name of the command that
        // speaks and leave the wording of the reason open.
        EXPECT_EQ(r.err.substr(0, std::strlen(c.message)), c.message) << c.args << " " << c.redirect;
    }
}

TEST_F(CliMessages, EchoedPathsAreQuotedAndEscaped) {
    // A newline and an ESC byte are legal in a file name, so the render itself succeeds; what is
    // tested is that the summary line does not pass those bytes on.
    const ToolRun r = run_tool("render --width 4 --height 4 --passes 1 -o \"$(printf 'a\\nb\\033[31m.png')\"");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("-> 'a\\nb\\x1b[31m.png'\n"), std::string::npos) << r.err;
    // A raw newline from the name would make this 2.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1);
    EXPECT_EQ(r.err.find('\x1b'), std::string::npos);
}

// One rule for values in every message, from the command line, scene files
// and models alike: escaped the same way, and shortened when long.
TEST_F(CliMessages, ValuesInMessagesAreEscapedAndShortenedAlike) {
    // The stream is a temporary, destroyed at the end of the statement, so the file is flushed and
    // closed before the tool reads it.
    const auto write = [&](const char* name, const std::string& text) { std::ofstream(work() / name) << text; };
    // In a raw string \n stays two characters: a JSON escape that becomes a newline when the tool
    // parses the file, as would happen with a hostile or careless model.
    write("m.gltf", R"({"asset": {"version": "2.0"}, "extensionsUsed": ["X\ny"], "extensionsRequired": ["X\ny"]})");
    write("s.json", R"({"corvane_scene": 1, "camera": {"position": [0, 1, 3], "look_at": [0, 1, 0], "fov": 40},
                        "objects": [{"type": "sphere", "center": [0, 1, 0], "radius": 1, "material": "a\u0000b\n"}]})");
    // Shortened in the expected line to its first 56 characters, "..." and its last 21, which
    // makes 56 + 3 + 21 = 80.
    const std::string long_name(200, 'x');
    const struct {
        std::string args;
        std::string line;
    } cases[] = {
        {"render --scene m.gltf", "corvane render: m.gltf: needs the extension 'X\\ny', which is not supported"},
        {"render --scene s.json", R"(corvane render: s.json: /objects/0/material: no material is named "a\x00b\n")"},
        {"render --scene " + long_name, "corvane render: --scene: unknown scene '" + std::string(56, 'x') + "..." +
                                            std::string(21, 'x') + "' (scenes: cornell, sky); see 'corvane render --help'"},
    };
    for (const auto& c : cases) {
        const ToolRun r = run_tool(c.args + " -o a.png");
        EXPECT_EQ(r.status, 2) << c.args;
        EXPECT_EQ(r.err, c.line + "\n") << c.args;
    }
}

TEST_F(CliMessages, BinaryOutputToATerminalIsRefused) {
    // Standard output, and the terminal by its name: the pseudo-terminal's
    // own, where no file could be renamed into place should the check fail.
    for (const char* output : {"-", "\"$(tty)\""}) {
        // The shell expands $(tty) while its standard input is this pseudo-terminal, so the second
        // case names the very device the run is on.
        const TerminalRun r =
            run_on_terminal(std::string("render --width 4 --height 4 --passes 1 --format png -o ") + output, 80);
        // WEXITSTATUS has a meaning only after a normal exit, so that is established first.
        ASSERT_TRUE(WIFEXITED(r.wait_status)) << output;
        EXPECT_EQ(WEXITSTATUS(r.wait_status), 2) << output;
        // The whole screen is compared: a single byte of PNG data sent before the refusal would
        // show up here.
        EXPECT_EQ(r.screen,
                  "corvane render: refusing to write binary data to a terminal; redirect it or use -o FILE; "
                  "see 'corvane render --help'\r\n");
    }
}

// One render at several widths, from roomy to hopeless. What gives way as the width shrinks is
// fixed by the table: the rate, then the bar, then the times, down to the bare pass count and at
// last nothing.
TEST_F(CliMessages, ProgressBarFitsTheTerminalAndShowsElapsedAndLeft) {
    // At 45 columns the bar comes and goes with the digits of the pass count.
    enum Bar { none, drawn, as_room_allows };
    const struct {
        unsigned short columns;
        Bar bar;
        const char* shows;  // in every redraw
    } cases[] = {{200, drawn, "M samples/s  "}, {80, drawn, " elapsed, "}, {45, as_room_allows, " elapsed, "},
                 {20, none, " pass"}, {4, none, nullptr}};
    for (const auto& c : cases) {
        // The budget, not the pass bound, ends the run: one worker is far from the bound in 0.7 s.
        // Denoised, so that the features give the bar its noise estimate.
        const TerminalRun r =
            run_on_terminal("render --width 32 --height 24 --threads 1 --time 0.7 --denoise -o a.png", c.columns);
        ASSERT_TRUE(WIFEXITED(r.wait_status) && WEXITSTATUS(r.wait_status) == 0) << r.screen;
        const std::vector<std::string> redraws = bar_redraws(r.screen);
        // Too narrow for even the count: nothing is drawn.
        EXPECT_EQ(redraws.size() >= 2, c.shows != nullptr) << c.columns << ": " << r.screen;
        for (const std::string& line : redraws) {
            // Strictly less: at 80 columns a redraw may take at most 79, which leaves the last
            // column free and the cursor on the same line.
            EXPECT_LT(line.size(), c.columns) << "a full line would wrap: " << line;
            if (c.bar != as_room_allows) {
                // The opening bracket stands for the bar itself; the text around it carries none.
                EXPECT_EQ(line.find('[') != std::string::npos, c.bar == drawn) << c.columns << ": " << line;
            }
            EXPECT_NE(line.find(c.shows), std::string::npos) << c.columns << ": " << line;
            if (c.columns >= 45) {
                EXPECT_NE(line.find(" left"), std::string::npos) << line;
            }
        }
        // Looked for at the widest setting alone and in at least one redraw, because the first
        // redraw can come before an estimate exists.
        if (c.columns == 200) {
            EXPECT_TRUE(std::any_of(redraws.begin(), redraws.end(),
                                    [](const std::string& line) { return line.find(" dB  ") != std::string::npos; }))
                << "the noise estimate, once there are two passes: " << r.screen;
        }
        // The bar's line is cleared, then the summary is the only new line.
        EXPECT_EQ(std::count(r.screen.begin(), r.screen.end(), '\n'), 1) << r.screen;
        EXPECT_NE(r.screen.find("\r\x1b[Kcorvane render: 32x24 cornell, "), std::string::npos) << r.screen;
    }
}

TEST_F(CliMessages, CtrlCClearsTheBarLineAndEndsByTheSignal) {
    // At the pass bound the render is still running whenever the key comes.
    const TerminalRun r = run_on_terminal(
        "render --width 64 --height 48 --passes " + std::to_string(kMaxPasses) + " -o a.png", 80, " passes");
    // The tool must die of the signal, not exit with a number of its own; a calling shell then
    // knows that the user interrupted it.
    ASSERT_TRUE(WIFSIGNALED(r.wait_status)) << r.screen;
    EXPECT_EQ(WTERMSIG(r.wait_status), SIGINT);
    // The bar's line cleared, then one line on what was lost.
    const std::string cleared = "\r\x1b[Kcorvane render: interrupted: ";
    // The last match is taken, since the bar has been redrawn many times before.
    const std::size_t at = r.screen.rfind(cleared);
    ASSERT_NE(at, std::string::npos) << r.screen;
    // Skips the return and the three bytes of the erase sequence, 1 + 3 = 4, so that what is left
    // starts at "corvane render:".
    const std::string said = r.screen.substr(at + 4);
    EXPECT_NE(said.find(" lost; --checkpoint FILE saves a render's state so that it resumes\r\n"),
              std::string::npos) << said;
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    EXPECT_TRUE(files().empty());
}

TEST_F(CliMessages, AResumedRenderCountsTheWholeRenderInItsBar) {
    // Leaves a checkpoint of 3 passes in ck for the run below to go on from.
    ASSERT_EQ(run_tool("render --width 16 --height 12 --passes 3 --checkpoint ck -q -o a.png").status, 0);
    // The first redraw comes after the first pass of this run.
    const TerminalRun r = run_on_terminal("render --width 16 --height 12 --passes 400 --checkpoint ck -o a.png", 120);
    ASSERT_TRUE(WIFEXITED(r.wait_status) && WEXITSTATUS(r.wait_status) == 0) << r.screen;
    const std::vector<std::string> redraws = bar_redraws(r.screen);
    ASSERT_FALSE(redraws.empty()) << r.screen;
    // Three passes from the checkpoint and one of this run make 4. A bar counting this run alone
    // would start at 1.
    EXPECT_NE(redraws.front().find("  4/400 passes"), std::string::npos) << redraws.front();
}

// The chunks of a PNG file, in order: type and data.
std::vector<std::pair<std::string, std::string>> png_chunks(const std::string& png) {
    // Reads the layout by hand instead of through a PNG library, so that a chunk a decoder would
    // skip silently still turns up in the list.
    std::vector<std::pair<std::string, std::string>> chunks;
    // Starts after the 8-byte signature. A chunk is 4 bytes of length, 4 of type, the data and 4
    // of checksum, so fewer than 12 remaining bytes cannot hold one.
    for (std::size_t at = 8; at + 12 <= png.size();) {
        // The step through unsigned char matters where char is signed: the byte 0xb1 would
        // otherwise widen to 0xffffffb1 and spoil the length.
        const auto byte = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(png[i])); };
        // Lengths are big-endian: 0, 0, 0, 13 gives 13, the size of the IHDR data.
        const std::uint32_t length = byte(at) << 24 | byte(at + 1) << 16 | byte(at + 2) << 8 | byte(at + 3);
        chunks.emplace_back(png.substr(at + 4, 4), png.substr(at + 8, length));
        // For that IHDR at 8 the next chunk is at 8 + 12 + 13 = 33. The checksums are stepped
        // over, not verified.
        at += 12 + length;
    }
    return chunks;
}

TEST_F(CliMessages, PngHoldsGammaAndTheSettingsAndNothingOfTheRun) {
    const struct {
        // Options as typed, against the expected texts below: the view is recorded as the short
        // decimal of the float in use, so 0.30000001, which is the same float as 0.3, is written
        // as 0.3.
        const char* angles;
        const char* yaw;
        const char* pitch;
    } cases[] = {
        {"", "0", "0.3"},  // the sky scene's start pitch
        {"--yaw 0.30000001 --pitch -2.5", "0.3", "-2.5"},
        {"--yaw 3.14159265358979 --pitch 1e-7", "3.1415927", "1e-07"},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(run_tool(std::string("render --scene sky --width 6 --height 4 --passes 2 -o a.png ") + c.angles).status, 0);
        const auto chunks = png_chunks(read_text(work() / "a.png"));
        std::vector<std::string> types;
        std::vector<std::string> text;
        for (const auto& [type, data] : chunks) {
            // A run of IDAT chunks counts as one, because how the pixel data is split says nothing
            // about what the file records.
            if (type != "IDAT" || types.back() != "IDAT") types.push_back(type);
            // A tEXt chunk is a keyword, a zero byte and the text, so "Size", zero, "6x4" becomes
            // "Size=6x4".
            if (type == "tEXt") text.push_back(data.substr(0, data.find('\0')) + "=" + data.substr(data.find('\0') + 1));
        }
        // No tIME, no pHYs, nothing else that would differ between machines.
        EXPECT_EQ(types, (std::vector<std::string>{"IHDR", "gAMA", "tEXt", "tEXt", "tEXt", "tEXt", "tEXt", "tEXt",
                                                   "IDAT", "IEND"}));
        // 0xb18f is 45455, the gamma times 100000. The length is given because the literal starts
        // with zero bytes, at which a plain conversion would stop.
        EXPECT_EQ(chunks[1].second, std::string("\x00\x00\xb1\x8f", 4)) << "gAMA 45455: exponent 1/2.2";
        EXPECT_EQ(text, (std::vector<std::string>{"Software=corvane " CORVANE_VERSION, "Scene=sky", "Size=6x4",
                                                  "Passes=2", std::string("Yaw=") + c.yaw,
                                                  std::string("Pitch=") + c.pitch}));
    }
    // The same settings give the same bytes however many workers ran and
    // however long the run was allowed.
    ASSERT_EQ(run_tool("render --width 24 --height 16 --passes 3 -q -o b.png").status, 0);
    // The generous time budget is never what ends 3 passes of this size, so any difference would
    // come from the worker count or from recording the budget.
    ASSERT_EQ(run_tool("render --width 24 --height 16 --passes 3 --threads 1 --time 1000 -q -o c.png").status, 0);
    EXPECT_EQ(read_text(work() / "b.png"), read_text(work() / "c.png"));
}

}  // namespace
}  // namespace corvane
