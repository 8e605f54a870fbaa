// Command-line options of `corvane render`, `corvane bench` and `corvane
// compare`, and their checks.
#pragma once

#include <CLI/CLI.hpp>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "corvane/camera.hpp"
#include "corvane/film.hpp"
#include "corvane/scene_changes.hpp"
#include "corvane/scene_file.hpp"
#include "formats/image.hpp"
#include "image_files/output_encoding.hpp"

namespace corvane::cli {

using files::Format;

struct RenderOptions {
    std::string scene = "cornell";  // a built-in scene's name or a scene file's path
    std::uint32_t width = 640;
    std::uint32_t height = 480;
    std::uint32_t passes = 128;
    bool passes_given = false;
    std::optional<float> yaw;
    std::optional<float> pitch;
    CameraChanges camera;  // --fov, --distance, --look-at, --position, --up, --aperture, --focus-distance
    std::uint32_t seed = 0;
    std::optional<std::uint32_t> threads;  // any count; the render runs at most the cores
    std::optional<double> time_budget;     // seconds
    std::optional<double> noise_target;    // dB of estimated PSNR
    std::string output;                    // empty until finished: <scene>.png
    bool output_given = false;             // so that -o "" is refused, not taken as the default
    std::optional<Format> format;
    bool aovs = false;     // OpenEXR: the feature buffers as layers beside the image
    bool denoise = false;  // the output is the denoised image
    Display display;       // PNG and raw RGBA only
    bool quiet = false;

    // Resumable renders: the state file, and seconds between saves.
    std::string checkpoint;  // empty: none
    double checkpoint_every = 60.0;

    LightingChanges lighting;  // --env, --background, --ground...

    // Whether the passes add the feature sums, which slow them: for what
    // reads them (the denoiser, the noise target's estimate, the OpenEXR
    // layers), and for a checkpoint, whose state holds them so that a run
    // resumed with any of those gives a straight run's bytes.
    bool keeps_features() const { return denoise || noise_target || aovs || !checkpoint.empty(); }
};

struct BenchOptions {
    std::uint32_t width = 320;
    std::uint32_t height = 240;
    std::uint32_t passes = 32;
};

struct CompareOptions {
    std::string image;      // A, the image under test
    std::string reference;  // B
    std::optional<ImageSize> size;  // raw files only
    std::string diff;               // empty: no difference image
    std::optional<double> max_rmse;
    std::optional<double> min_psnr;  // dB
};

// Thrown for input that is wrong in itself; the message names the option
// and shows the value quoted. `command` is the one whose help applies
// ("render", "bench", "compare"; empty for the program as a whole).
struct UsageError : std::runtime_error {
    explicit UsageError(const std::string& problem, std::string command_name = "")
        : std::runtime_error(problem), command(std::move(command_name)) {}
    std::string command;
};

// What the options change in the scene they load.
SceneChanges scene_changes_of(const RenderOptions& options);

// Registers the options on `command`, writing into `options`.
void add_render_options(CLI::App& command, RenderOptions& options);

void add_bench_options(CLI::App& command, BenchOptions& options);

void add_compare_options(CLI::App& command, CompareOptions& options);

// Checks what the parser cannot: both images named. Throws UsageError.
void finish_compare_options(const CompareOptions& options);

// Checks what needs the options together (the output's name and format,
// the pass count's bound) and fills in the output path and the format.
// Throws UsageError.
void finish_render_options(RenderOptions& options);

const char* format_name(Format format);

// The output a render writes when -o is not given: the scene's name, or the
// scene file's name without folder and extension, with .png.
std::string default_output(const std::string& scene);

}  // namespace corvane::cli
