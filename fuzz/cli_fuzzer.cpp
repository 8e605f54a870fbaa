// Fuzzes the command line of `corvane`: the input, split at NUL bytes, is
// the argument list. Parsing writes no file; a command line that parses must
// describe a render that can run.
#include <CLI/CLI.hpp>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "command_line.hpp"
#include "corvane/api.hpp"
#include "memory_limit.hpp"

namespace {

void require(bool condition) {
    if (!condition) std::abort();
}

std::vector<std::string> split(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> args(1);
    for (std::size_t i = 0; i < size && args.size() <= 32; ++i) {
        if (data[i] == 0) args.emplace_back();
        else args.back() += static_cast<char>(data[i]);
    }
    return args;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace corvane::cli;
    CommandLine command_line;
    try {
        command_line.parse(split(data, size));
    } catch (const CLI::ParseError&) {
        return 0;
    }
    if (command_line.wants_bench()) {
        const BenchOptions& b = command_line.bench;
        require(b.width >= 1 && b.height >= 1 && b.passes >= 1);
        return 0;
    }
    RenderOptions& o = command_line.render;
    try {
        finish_render_options(o);
        check_memory(o, MemoryLimit{std::uint64_t{1} << 30, "test"});
    } catch (const UsageError&) {
        return 0;
    }
    require(o.width >= 1 && o.height >= 1 && o.passes >= 1 && o.passes <= corvane::kMaxPasses);
    require(o.scene == "cornell" || o.scene == "sky");
    require(o.format.has_value() && !o.output.empty());
    if (o.yaw) require(std::isfinite(*o.yaw));
    if (o.pitch) require(std::isfinite(*o.pitch));
    if (o.threads) require(*o.threads >= 1);
    if (o.time_budget) require(*o.time_budget > 0 && std::isfinite(*o.time_budget));
    require(peak_memory(o.width, o.height, *o.format) <= std::uint64_t{1} << 30);
    return 0;
}
