// corvane: the command-line host of the renderer.
//
// Exit status: 0 done, 1 the output could not be written, 2 bad input
// (nothing is written then).
#include <CLI/CLI.hpp>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "bench_command.hpp"
#include "options.hpp"
#include "render_command.hpp"

namespace {

constexpr int kUsageError = 2;
constexpr int kRunError = 1;

// Memory a render may use: what the kernel reports as available.
std::uint64_t available_memory() {
    std::ifstream meminfo("/proc/meminfo");
    std::string key;
    std::uint64_t kib = 0;
    std::string unit;
    while (meminfo >> key >> kib >> unit) {
        if (key == "MemAvailable:") return kib * 1024;
    }
    return static_cast<std::uint64_t>(sysconf(_SC_AVPHYS_PAGES)) * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
}

int parse_error(const CLI::App& app, const CLI::ParseError& e) {
    if (e.get_exit_code() == 0) return app.exit(e);  // --help, --version
    std::fprintf(stderr, "corvane: %s (see corvane --help)\n", e.what());
    return kUsageError;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace corvane::cli;

    CLI::App app("Corvane: a small, fast, progressive Monte-Carlo path tracer.", "corvane");
    app.set_version_flag("--version", "corvane " CORVANE_VERSION);
    app.require_subcommand(1);

    RenderOptions render_options;
    CLI::App* render = app.add_subcommand("render", "Render a built-in scene to a PNG, PFM or raw RGBA file");
    add_render_options(*render, render_options);

    BenchOptions bench_options;
    CLI::App* bench = app.add_subcommand("bench", "Measure samples per second with one worker and with all");
    add_bench_options(*bench, bench_options);

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return parse_error(app, e);
    }
    if (bench->parsed()) return run_bench(bench_options);

    try {
        finish_render_options(render_options, available_memory());
    } catch (const UsageError& e) {
        std::fprintf(stderr, "corvane render: %s\n", e.what());
        return kUsageError;
    }
    try {
        return run_render(render_options);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "corvane render: %s\n", e.what());
        return kRunError;
    }
}
