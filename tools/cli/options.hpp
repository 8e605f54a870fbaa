// Command-line options of `corvane render` and `corvane bench`, and their checks.
#pragma once

#include <CLI/CLI.hpp>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

namespace corvane::cli {

enum class Format { png, pfm, rgba, exr };

struct RenderOptions {
    std::string scene = "cornell";  // a built-in scene's name or a scene file's path
    std::uint32_t width = 640;
    std::uint32_t height = 480;
    std::uint32_t passes = 128;
    bool passes_given = false;
    std::optional<float> yaw;
    std::optional<float> pitch;
    std::optional<std::uint32_t> threads;  // any count; the render runs at most the cores
    std::optional<double> time_budget;     // seconds
    std::string output;                    // empty until finished: <scene>.png
    bool output_given = false;             // so that -o "" is refused, not taken as the default
    std::optional<Format> format;
    bool quiet = false;

    // Resumable renders: the state file, and seconds between saves.
    std::string checkpoint;  // empty: none
    double checkpoint_every = 60.0;

};

struct BenchOptions {
    std::uint32_t width = 320;
    std::uint32_t height = 240;
    std::uint32_t passes = 32;
};

// Thrown for input that is wrong in itself; the message names the option
// and shows the value quoted. `command` is the one whose help applies
// ("render", "bench"; empty for the program as a whole).
struct UsageError : std::runtime_error {
    explicit UsageError(const std::string& problem, std::string command_name = "")
        : std::runtime_error(problem), command(std::move(command_name)) {}
    std::string command;
};

// Registers the options on `command`, writing into `options`.
void add_render_options(CLI::App& command, RenderOptions& options);

void add_bench_options(CLI::App& command, BenchOptions& options);

// Checks what needs the options together (the output's name and format,
// the pass count's bound) and fills in the output path and the format.
// Throws UsageError.
void finish_render_options(RenderOptions& options);

const char* format_name(Format format);

// Whether a --scene value names a scene file rather than a built-in scene:
// it ends in .json or holds a '/'.
bool is_scene_file(const std::string& scene);

// The output a render writes when -o is not given: the scene's name, or the
// scene file's name without folder and extension, with .png.
std::string default_output(const std::string& scene);

}  // namespace corvane::cli
