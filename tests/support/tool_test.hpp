// What the end-to-end tests of the tools share: a fresh folder for every
// test, one way to run the tool, and reading back what a run wrote.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/temp_folder.hpp"

namespace tool_test {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Ulimits that cap memory cannot be combined with a sanitizer's shadow memory.
inline bool under_a_sanitizer() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
    return true;
#endif
#endif
    return false;
}

inline Bytes read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

inline std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// How a run ended: its exit status (-1 when a signal ended the shell) and
// what it wrote to standard output and error.
struct ToolRun {
    int status = -1;
    std::string out;
    std::string err;
};

// A folder of the test's own under the temporary directory, named after the
// process and the test so that parallel runs never meet; removed afterwards.
// The tools run in work(); root() holds what the test keeps beside it.
class FolderTest : public testing::Test {
protected:
    void SetUp() override { fs::create_directories(work()); }

    const fs::path& root() const { return root_; }
    fs::path work() const { return root_ / "work"; }

#ifdef CORVANE_CLI
    // Runs corvane with `args` (shell words) in the work folder.
    ToolRun run_tool(const std::string& args, const std::string& redirect = "") const {
        return run_script("\"$C\" " + args, redirect);
    }

    // Runs a shell script in the work folder, where $C names corvane.
    // `redirect` replaces the capture of standard output.
    ToolRun run_script(const std::string& script, const std::string& redirect = "") const {
        const fs::path out = root() / "out";
        const fs::path err = root() / "err";
        const std::string command = "cd '" + work().string() + "' && C='" CORVANE_CLI "' && { " + script + "; } " +
                                    (redirect.empty() ? "> '" + out.string() + "'" : redirect) + " 2> '" +
                                    err.string() + "'";
        fs::remove(out);
        const int raw = std::system(command.c_str());
        return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, read_text(out), read_text(err)};
    }
#endif

    // The names in work(), sorted.
    std::vector<std::string> files() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(work())) names.push_back(entry.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }

private:
    corvane::testing_support::TempFolder folder_;
    fs::path root_ = folder_.path();
};

}  // namespace tool_test
