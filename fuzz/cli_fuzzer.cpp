// Fuzzes the command line of `corvane`: the input, split at NUL bytes, is
// the argument list. Parsing writes no file; a command line that parses must
// describe a render that can run, and one that does not gets a one-line
// message that a terminal shows as plain text.
#include <CLI/CLI.hpp>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "hostkit/command_line.hpp"
#include "corvane/api.hpp"
#include "hostkit/memory_limit.hpp"

namespace {

void require(bool condition) {
    if (!condition) std::abort();
}

// No control character, C0 or C1 (U+0080 to U+009F, as UTF-8 C2 80 to C2 9F).
void require_plain_line(const corvane::cli::UsageError& e) {
    const std::string line = corvane::cli::usage_line(e);
    for (std::size_t i = 0; i < line.size(); ++i) {
        const auto c = static_cast<unsigned char>(line[i]);
        require(c >= 0x20 && c != 0x7f);
        if (c == 0xc2 && i + 1 < line.size()) require(static_cast<unsigned char>(line[i + 1]) >= 0xa0);
    }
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
    } catch (const CLI::ParseError& e) {
        require(e.get_exit_code() == 0);  // only --help and --version
        return 0;
    } catch (const UsageError& e) {
        require_plain_line(e);
        return 0;
    }
    if (command_line.wants_bench()) {
        const BenchOptions& b = command_line.bench;
        require(b.width >= 1 && b.height >= 1 && b.passes >= 1);
        return 0;
    }
    if (command_line.wants_compare()) {
        const CompareOptions& c = command_line.compare;
        require(!c.image.empty() && !c.reference.empty());
        if (c.size) require(c.size->width >= 1 && c.size->height >= 1);
        if (c.max_rmse) require(std::isfinite(*c.max_rmse) && *c.max_rmse >= 0.0);
        if (c.min_psnr) require(std::isfinite(*c.min_psnr));
        require(c.diff.empty() || c.diff != "-");
        return 0;
    }
    RenderOptions& o = command_line.render;
    try {
        check_render_options(o, MemoryLimit{std::uint64_t{1} << 30, "test"});
    } catch (const UsageError& e) {
        require_plain_line(e);
        return 0;
    }
    require(o.width >= 1 && o.height >= 1 && o.passes >= 1 && o.passes <= corvane::kMaxPasses);
    require(o.scene == "cornell" || o.scene == "sky" || corvane::is_scene_file(o.scene));  // a file is read later
    require(o.format.has_value() && !o.output.empty());
    if (o.yaw) require(std::isfinite(*o.yaw));
    if (o.pitch) require(std::isfinite(*o.pitch));
    if (o.threads) require(*o.threads >= 1);
    if (o.time_budget) require(*o.time_budget > 0 && std::isfinite(*o.time_budget));
    if (o.noise_target) require(*o.noise_target > 0 && std::isfinite(*o.noise_target));
    require(!o.aovs || o.format == Format::exr);
    require(o.checkpoint_every > 0 && std::isfinite(o.checkpoint_every));
    require(o.checkpoint != "-" && (o.checkpoint.empty() || o.checkpoint != o.output));
    require(peak_memory(o.width, o.height, *o.format, o.aovs, o.denoise) <= std::uint64_t{1} << 30);
    return 0;
}
