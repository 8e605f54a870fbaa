// The memory a render may take: the least of the system's limits.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "hostkit/memory_limit.hpp"
#include "support/temp_folder.hpp"

namespace corvane::cli {
namespace {

namespace fs = std::filesystem;
constexpr std::uint64_t kMiB = 1 << 20;

// A stand-in for / holding only the files that are read.
class FakeRoot {
public:
    // The paths are given without a leading slash. With one, root_ / path would discard root_ and
    // point into the real file system.
    explicit FakeRoot(const std::map<std::string, std::string>& files) {
        for (const auto& [path, text] : files) {
            fs::create_directories((root_ / path).parent_path());
            std::ofstream(root_ / path) << text;
        }
    }
    std::string path() const { return root_; }

private:
    corvane::testing_support::TempFolder folder_;
    // Initialized from folder_, which therefore has to be declared first.
    fs::path root_ = folder_.path();
};

// The three amounts differ, so taking the wrong row shows. MemAvailable is 4194304 kB, which
// divided by 1024 is 4096 MiB.
const std::string kMeminfo = "MemTotal:       16000000 kB\nMemFree:         1000000 kB\nMemAvailable:    4194304 kB\n";

TEST(MemoryLimit, TheLeastOfAvailableMemoryAndEveryCgroupAbove) {
    const std::string v2_mount = "30 25 0:26 / /sys/fs/cgroup rw,nosuid - cgroup2 cgroup2 rw\n";
    // Under v1 each controller has its own mount. The cpu line is there to be passed over, as is
    // the cpu entry in that case's cgroup file.
    const std::string v1_mount =
        "31 25 0:27 / /sys/fs/cgroup/memory rw,nosuid - cgroup cgroup rw,memory\n"
        "32 25 0:28 / /sys/fs/cgroup/cpu rw,nosuid - cgroup cgroup rw,cpu,cpuacct\n";
    const struct {
        const char* what;
        std::map<std::string, std::string> files;
        // What is left, not the limit itself: 1073741824 less 536870912 in use is 512 MiB, and
        // 2147483648 less 1073741824 is 1024 MiB. With 2000 used of 1000 the answer is 0, where an
        // unsigned subtraction would wrap to a huge number.
        std::uint64_t bytes;
        // Names the limit that turned out smallest, so a right amount taken from the wrong place
        // still fails.
        std::string source;
    } cases[] = {
        {"no cgroup limit",
         {{"proc/meminfo", kMeminfo},
          {"proc/self/cgroup", "0::/a\n"},
          {"proc/self/mountinfo", v2_mount},
          {"sys/fs/cgroup/a/memory.max", "max\n"}},
         4096 * kMiB,
         "MemAvailable"},
        {"v2, limited two levels up",
         {{"proc/meminfo", kMeminfo},
          {"proc/self/cgroup", "0::/a/b\n"},
          {"proc/self/mountinfo", v2_mount},
          {"sys/fs/cgroup/a/b/memory.max", "max\n"},
          {"sys/fs/cgroup/a/memory.max", "1073741824\n"},
          {"sys/fs/cgroup/a/memory.current", "536870912\n"}},
         512 * kMiB,
         "cgroup memory.max"},
        {"v1, limited where the process is",
         {{"proc/meminfo", kMeminfo},
          {"proc/self/cgroup", "5:cpu,cpuacct:/other\n4:memory:/job\n0::/\n"},
          {"proc/self/mountinfo", v1_mount},
          {"sys/fs/cgroup/memory/job/memory.limit_in_bytes", "2147483648\n"},
          {"sys/fs/cgroup/memory/job/memory.usage_in_bytes", "1073741824\n"},
          {"sys/fs/cgroup/memory/memory.limit_in_bytes", "9223372036854771712\n"}},
         1024 * kMiB,
         "cgroup memory.limit_in_bytes"},
        {"usage above the limit", 
         {{"proc/meminfo", kMeminfo},
          {"proc/self/cgroup", "0::/\n"},
          {"proc/self/mountinfo", v2_mount},
          {"sys/fs/cgroup/memory.max", "1000\n"},
          {"sys/fs/cgroup/memory.current", "2000\n"}},
         0,
         "cgroup memory.max"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const FakeRoot root(c.files);
        const MemoryLimit limit = memory_limit(1, root.path());
        EXPECT_EQ(limit.bytes, c.bytes);
        EXPECT_EQ(limit.source, c.source);
    }
}

// The room under ulimit -v is what is left beside the process's own mappings
// and its threads' stacks; the real /proc is read for the former.
TEST(MemoryLimit, AddressSpaceLimitLessWhatIsMapped) {
    // The lowered limit would otherwise hold for every later test in this process.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The first field of statm is the total mapped size in pages, hence the multiplication by
        // the page size below.
        std::ifstream statm("/proc/self/statm");
        std::uint64_t pages = 0;
        statm >> pages;
        const std::uint64_t mapped = pages * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
        // The limit counts what is already mapped, so that is added to leave 600 MiB of room. Exit
        // code 2 tells a refused setrlimit from a wrong answer, which is 1.
        const rlimit as = {mapped + 600 * kMiB, RLIM_INFINITY};
        if (::setrlimit(RLIMIT_AS, &as) != 0) ::_exit(2);
        // Four threads at 8 MiB of stack take 32 MiB, so at most 568 MiB may be reported. The
        // lower bound of 500 MiB leaves slack for memory mapped since statm was read.
        const MemoryLimit limit = memory_limit(4);
        // 600 MiB less four stacks, give or take what reading the files mapped.
        const bool ok = limit.source == "ulimit -v" && limit.bytes <= 600 * kMiB - 4 * 8 * kMiB &&
                        limit.bytes > 500 * kMiB;
        ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// What each format holds is tied to a measured peak end to end
// (Cli.TheMemoryEstimateCoversTheMeasuredPeak); here the refusal's wording.
TEST(MemoryLimit, ARenderBeyondTheLimitIsRefusedNamingBoth) {
    RenderOptions o;
    o.width = 4000;
    o.height = 4000;
    o.format = Format::png;
    // A limit exactly equal to the estimated peak must pass; an exception here would fail the
    // test.
    check_memory(o, {peak_memory(4000, 4000, Format::png), "MemAvailable"});
    try {
        check_memory(o, {100 * kMiB, "ulimit -v"});
        FAIL() << "a render larger than the limit passed";
    } catch (const UsageError& e) {
        // rfind with position 0 matches only at the start, so the message has to open with the
        // options to change. The amount needed is left out of the comparison.
        EXPECT_EQ(std::string(e.what()).rfind("--width/--height: a 4000x4000 png image needs ", 0), 0u) << e.what();
        EXPECT_NE(std::string(e.what()).find("but only 100 MiB is available (ulimit -v)"), std::string::npos)
            << e.what();
    }
}

}  // namespace
}  // namespace corvane::cli
