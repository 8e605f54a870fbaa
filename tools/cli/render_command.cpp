#include "render_command.hpp"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include "corvane/api.hpp"
#include "corvane/renderer.hpp"
#include "corvane/version.hpp"
#include "exr_format.hpp"
#include "image_formats.hpp"
#include "output_file.hpp"
#include "progress.hpp"
#include "terminal_text.hpp"

namespace corvane::cli {

namespace {

struct Rendered {
    std::uint32_t passes = 0;
    double seconds = 0.0;
    std::size_t workers = 0;
};

// Runs passes until the count is reached or the time budget has run out
// (after at least one pass).
Rendered render_passes(Renderer& renderer, const RenderOptions& o) {
    Rendered result;
    // Rows are what a worker takes, so a short image keeps some idle.
    result.workers = std::min<std::uint64_t>(renderer.workers(), renderer.height());
    ProgressBar progress(!o.quiet && isatty(STDERR_FILENO) == 1, o.passes, o.time_budget,
                         renderer.width() * renderer.height());
    const auto start = std::chrono::steady_clock::now();
    while (result.passes < o.passes) {
        renderer.render_pass();
        ++result.passes;
        result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        progress.update(result.passes, result.seconds);
        if (o.time_budget && result.seconds >= *o.time_budget) break;
    }
    progress.finish();
    return result;
}

std::string angle_text(float value) { return shortest_text(value); }

std::vector<std::uint8_t> encode(const Renderer& renderer, const RenderOptions& o, const Rendered& r) {
    switch (*o.format) {
    case Format::pfm: return encode_pfm(renderer);
    case Format::rgba: return renderer.to_rgba8();
    case Format::exr: return encode_exr(renderer, {"corvane " CORVANE_VERSION, o.scene, r.passes});
    case Format::png: break;
    }
    const TextChunks text = {
        {"Software", "corvane " CORVANE_VERSION},
        {"Scene", o.scene},
        {"Size", std::to_string(renderer.width()) + "x" + std::to_string(renderer.height())},
        {"Passes", std::to_string(r.passes)},
        {"Yaw", angle_text(renderer.yaw())},
        {"Pitch", angle_text(renderer.pitch())},
    };
    return encode_png(renderer.to_rgba8(), static_cast<std::uint32_t>(renderer.width()),
                      static_cast<std::uint32_t>(renderer.height()), text);
}

}  // namespace

int run_render(const RenderOptions& o) {
    // A mistyped folder is found now, not after the whole budget is spent.
    check_output(o.output);
    Renderer renderer(o.width, o.height, o.sky());
    // One angle alone keeps the start view's other angle.
    if (o.yaw || o.pitch) renderer.set_camera(o.yaw.value_or(renderer.yaw()), o.pitch.value_or(renderer.pitch()));

    // More workers than cores would only share them, so a larger --threads
    // means all cores (and the pool is never asked for more than it has).
    if (o.threads) renderer.set_max_workers(*o.threads);
    const Rendered rendered = render_passes(renderer, o);
    if (!o.quiet && o.time_budget && rendered.passes == kMaxPasses && rendered.seconds < *o.time_budget) {
        std::fprintf(stderr, "corvane render: stopped at %u passes, the most the image takes without drifting\n", kMaxPasses);
    }

    write_output(o.output, encode(renderer, o, rendered));

    if (!o.quiet) {
        const double samples = static_cast<double>(renderer.width() * renderer.height()) * rendered.passes;
        std::fprintf(stderr, "corvane render: %ux%u %s, %s in %.2f s, %.2f M samples/s, %s -> %s\n", o.width,
                     o.height, o.scene.c_str(), count_of(rendered.passes, "pass", "passes").c_str(),
                     rendered.seconds, samples / rendered.seconds / 1e6,
                     count_of(rendered.workers, "worker", "workers").c_str(),
                     o.output == "-" ? "standard output" : quote(o.output).c_str());
    }
    return 0;
}

}  // namespace corvane::cli
