// Command-line options of `corvane render` and `corvane bench`, and their checks.
#pragma once

#include <CLI/CLI.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace corvane::cli {

enum class Format { png, pfm, rgba, exr };

struct RenderOptions {
    std::string scene = "cornell";
    std::uint32_t width = 640;
    std::uint32_t height = 480;
    std::uint32_t passes = 128;
    bool passes_given = false;
    std::optional<float> yaw;
    std::optional<float> pitch;
    std::optional<std::uint32_t> threads;
    std::optional<double> time_budget;  // seconds
    std::string output;                 // empty: <scene>.png
    std::optional<Format> format;
    bool quiet = false;

    bool sky() const { return scene == "sky"; }
};

struct BenchOptions {
    std::uint32_t width = 320;
    std::uint32_t height = 240;
    std::uint32_t passes = 32;
};

// Thrown for input that is wrong in itself; the message names the option.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Registers the options on `command`, writing into `options`.
void add_render_options(CLI::App& command, RenderOptions& options);

void add_bench_options(CLI::App& command, BenchOptions& options);

// Checks what CLI11 cannot (finite angles, a known format) and fills in the
// output path and the format. Throws UsageError.
void finish_render_options(RenderOptions& options);

const char* format_name(Format format);

}  // namespace corvane::cli
