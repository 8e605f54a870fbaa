// Writing the output file: replacement, writing through, refusals, signals.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "image_files/output_file.hpp"
#include "support/temp_folder.hpp"
#include "terminal/signals.hpp"
#include "terminal/terminal_text.hpp"

namespace corvane::files {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Holds no newline or null byte, so a file's contents can be compared with a string built from the
// same range.
const Bytes kImage = {'n', 'e', 'w', ' ', 'i', 'm', 'a', 'g', 'e'};

// Reads to the end of the stream. A path that cannot be opened gives an empty string, not an
// error. On a fifo the open waits for a writer and the read ends when the writer closes.
std::string contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Truncates whatever was there. The temporary stream is destroyed at the end of the statement, so
// the bytes are flushed before the next line runs.
void put(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

mode_t mode_of(const fs::path& path) {
    // stat follows links, so for a link this is the mode of its target. If the call fails, the
    // zeroed struct makes the result 0.
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    // Drops the file type and keeps the permission bits: 0100644 becomes 0644.
    return st.st_mode & 07777;
}

// What write_output throws, or "" when it does not.
std::string error_of(const std::function<void()>& call) {
    // Only std::runtime_error and its subclasses become text; an exception of another type passes
    // through to the caller.
    try {
        call();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "";
}

class OutputFile : public testing::Test {
protected:
    void SetUp() override {
        // With 022 a file created as 0666 ends up 0644, the mode the new-file cases expect
        // whatever umask the tests were started under. The umask belongs to the whole process, so
        // TearDown must put the old one back.
        previous_umask_ = ::umask(022);
    }
    void TearDown() override {
        ::umask(previous_umask_);
    }

    fs::path dir() const { return dir_; }

    // Every name under the folder, recursively, sorted: to see leftovers.
    std::vector<std::string> names() const {
        std::vector<std::string> found;
        list(dir_, found);
        // Directory order is unspecified, and the expected lists are written in sorted order,
        // where "real" comes before "real/t.png".
        std::sort(found.begin(), found.end());
        return found;
    }

private:
    void list(const fs::path& folder, std::vector<std::string>& found) const {
        for (const auto& e : fs::directory_iterator(folder)) {
            found.push_back(e.path().lexically_relative(dir_));
            // A link is listed but not followed: is_directory alone would look at the link's
            // target and could lead outside the folder or in circles.
            if (!e.is_symlink() && e.is_directory()) list(e.path(), found);
        }
    }

    // Must be declared before dir_, whose initializer calls folder_.path().
    corvane::testing_support::TempFolder folder_;
    fs::path dir_ = folder_.path();
    mode_t previous_umask_ = 022;
};

// Each TEST_P below runs once per Staging value, so both ways of staging must give the same
// visible result.
class Replacing : public OutputFile, public testing::WithParamInterface<Staging> {};

TEST_P(Replacing, FilesLinksAndLongNames) {
    // Already at the usual limit for a file name, so a temporary name formed by adding to this one
    // would be refused as too long.
    const std::string long_name = std::string(251, 'n') + ".png";              // 255 bytes
    std::string wide_name;                                                     // 254 bytes of two-byte letters
    // Each letter is the byte pair C3 A9, so shortening the name at an odd byte would split a
    // letter.
    for (int i = 0; i < 125; ++i) wide_name += "\xc3\xa9";
    wide_name += ".png";
    const struct {
        const char* what;
        std::function<void(const fs::path&)> arrange;
        std::string output;    // relative to the folder
        std::string written;   // where the bytes must land
        mode_t mode;
        // The complete sorted listing after the write, so a leftover temporary file fails the case
        // as surely as a missing one.
        std::vector<std::string> after;
    } cases[] = {
        {"a new file", [](const fs::path&) {}, "new.png", "new.png", 0644, {"new.png"}},
        {"a private file keeps its mode",
         [](const fs::path& d) {
             put(d / "old.png", "old");
             fs::permissions(d / "old.png", fs::perms::owner_read | fs::perms::owner_write);
         },
         "old.png", "old.png", 0600, {"old.png"}},
        {"a link stays a link",
         [](const fs::path& d) {
             // Builds a chain of two relative links, link.png to first to real/t.png. The bytes
             // and the kept mode 0600 must arrive at its far end, with both links intact.
             fs::create_directories(d / "real");
             put(d / "real/t.png", "old");
             fs::permissions(d / "real/t.png", fs::perms::owner_read | fs::perms::owner_write);
             fs::create_symlink("real/t.png", d / "first");
             fs::create_symlink("first", d / "link.png");
         },
         "link.png", "real/t.png", 0600, {"first", "link.png", "real", "real/t.png"}},
        {"a dangling link gets its file",
         [](const fs::path& d) { fs::create_symlink("target.png", d / "link.png"); }, "link.png", "target.png",
         0644, {"link.png", "target.png"}},
        {"a 255-byte name", [](const fs::path&) {}, long_name, long_name, 0644, {long_name}},
        {"a long name of two-byte letters", [&](const fs::path& d) { put(d / wide_name, "old"); }, wide_name,
         wide_name, 0644, {wide_name}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The cases share one folder, so it is emptied each time; otherwise names() would report
        // files of the case before.
        fs::remove_all(dir());
        fs::create_directories(dir());
        c.arrange(dir());
        write_output(dir() / c.output, kImage, GetParam());
        EXPECT_EQ(contents(dir() / c.written), std::string(kImage.begin(), kImage.end()));
        // symlink_status does not follow links, so this fails if the bytes were reached through a
        // link at the expected place.
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir() / c.written)));
        EXPECT_EQ(mode_of(dir() / c.written), c.mode);
        EXPECT_EQ(names(), c.after);
    }
}

TEST_P(Replacing, OwnerAndGroupAreKeptWherePermitted) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root may give a file away";
    put(dir() / "old.png", "old");
    ASSERT_EQ(::chown((dir() / "old.png").c_str(), 1234, 5678), 0);
    write_output(dir() / "old.png", kImage, GetParam());
    struct stat st {};
    ASSERT_EQ(::stat((dir() / "old.png").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 1234u);
    EXPECT_EQ(st.st_gid, 5678u);
}

TEST_P(Replacing, AHardLinkKeepsTheOldContents) {
    put(dir() / "old.png", "old");
    // Both names now share one inode. Writing in place would change "other" too, so its old
    // contents show that the new image came in as a separate file that took over the name.
    fs::create_hard_link(dir() / "old.png", dir() / "other");
    write_output(dir() / "old.png", kImage, GetParam());
    EXPECT_EQ(contents(dir() / "other"), "old");
    EXPECT_EQ(contents(dir() / "old.png"), std::string(kImage.begin(), kImage.end()));
}

// A write over the file-size limit raises SIGXFSZ: with its default the run
// dies there, and with the signal ignored the write fails. Either way
// nothing is left behind and the old file is whole. An unnamed file needs no
// handler, so there the default case stands for SIGKILL as well.
TEST_P(Replacing, ADeadlySignalOrAFailedWriteLeavesNoTrace) {
    for (const bool ignored : {false, true}) {
        SCOPED_TRACE(ignored ? "SIGXFSZ ignored" : "SIGXFSZ default");
        put(dir() / "old.png", "old");
        // The signal setting, the size limit and a possible death by signal all stay in the child,
        // leaving the test process untouched.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Set before install(), so that install() runs with the disposition under test already
            // in place.
            std::signal(SIGXFSZ, ignored ? SIG_IGN : SIG_DFL);
            cli::signals::install();
            // The 4096 bytes written below cannot fit in 1024, so the limit is hit partway through
            // the data.
            const rlimit small = {1024, 1024};
            ::setrlimit(RLIMIT_FSIZE, &small);
            // The child leaves by _exit, which skips destructors: the parent still needs the
            // temporary folder. Code 3 means the write failed with the size error, 4 that it
            // failed otherwise or did not fail.
            const std::string error = error_of([&] { write_output(dir() / "old.png", Bytes(4096, 1), GetParam()); });
            ::_exit(error.find("File too large") != std::string::npos ? 3 : 4);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        if (ignored) {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << status;
        } else {
            // The run must end by the signal itself. Cleaning up in a handler and then exiting
            // with a code would not satisfy this.
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << status;
        }
        EXPECT_EQ(names(), std::vector<std::string>{"old.png"});
        EXPECT_EQ(contents(dir() / "old.png"), "old");
    }
}

INSTANTIATE_TEST_SUITE_P(Staging, Replacing, testing::Values(Staging::unnamed_where_possible, Staging::named),
                         [](const auto& info) {
                             // Test name suffixes may hold only letters, digits and underscores,
                             // so the values are spelled out here.
                             return info.param == Staging::named ? "Named" : "UnnamedWherePossible";
                         });

TEST_F(OutputFile, AFifoIsWrittenThroughAndStaysAFifo) {
    ASSERT_EQ(::mkfifo((dir() / "fifo").c_str(), 0644), 0);
    check_output(dir() / "fifo");  // must not wait for a reader
    std::string received;
    // Opening one end of a fifo blocks until the other end is opened, so reading and writing need
    // two threads.
    std::thread reader([&] { received = contents(dir() / "fifo"); });
    write_output(dir() / "fifo", kImage);
    // The join comes before received is read, since the reader thread writes it without a lock.
    reader.join();
    EXPECT_EQ(received, std::string(kImage.begin(), kImage.end()));
    EXPECT_TRUE(fs::is_fifo(dir() / "fifo"));
    EXPECT_EQ(names(), std::vector<std::string>{"fifo"});
}

// The names of our own descriptors write at the descriptor's position, as
// "-" does: what was written to it before stays.
TEST_F(OutputFile, DescriptorNamesWriteToTheDescriptor) {
    for (const std::string prefix : {"/dev/fd/", "/proc/self/fd/"}) {
        SCOPED_TRACE(prefix);
        // O_TRUNC empties the log left by the first prefix, so both rounds start from nothing.
        const int fd = ::open((dir() / "log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        // Moves the position to 5. Opening the file afresh by its path would start at 0 and
        // overwrite "head "; the expected "head new image" needs the descriptor's own position,
        // and a check that writes nothing.
        ASSERT_EQ(::write(fd, "head ", 5), 5);
        check_output(prefix + std::to_string(fd));
        write_output(prefix + std::to_string(fd), kImage);
        ::close(fd);
        EXPECT_EQ(contents(dir() / "log"), "head new image");
        EXPECT_EQ(names(), std::vector<std::string>{"log"});
    }
}

TEST_F(OutputFile, UnwritablePathsAreRefusedAlikeBeforeAndAtTheWrite) {
    put(dir() / "file", "x");
    // The link points to itself, so resolving it can never end.
    fs::create_symlink("loop", dir() / "loop");
    const int read_only = ::open((dir() / "file").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(read_only, 0);
    const struct {
        std::string path;
        std::string reason;
    } cases[] = {
        {dir() / "missing/x.png", "No such file or directory"},
        {dir() / "file/x.png", "Not a directory"},
        {dir(), "it is a folder"},
        {dir().string() + "/", "it is a folder"},
        {dir() / "loop", "Too many levels of symbolic links"},
        {"/dev/fd/" + std::to_string(read_only), "Bad file descriptor"},
        {"", "no file name"},
    };
    for (const auto& c : cases) {
        // The same text is expected from the check and from the write, so a path refused early
        // reads just as it would if it were refused late.
        const std::string expected = "cannot write " + quote(c.path) + ": " + c.reason;
        EXPECT_EQ(error_of([&] { check_output(c.path); }), expected);
        EXPECT_EQ(error_of([&] { write_output(c.path, kImage); }), expected);
    }
    ::close(read_only);
    // Seven refusals, each tried twice, may neither create a file nor replace the loop link.
    EXPECT_EQ(names(), (std::vector<std::string>{"file", "loop"}));
    EXPECT_EQ(contents(dir() / "file"), "x");
}

}  // namespace
}  // namespace corvane::files
