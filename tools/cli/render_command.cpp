#include "render_command.hpp"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>

#include "corvane/api.hpp"
#include "corvane/renderer.hpp"
#include "corvane/version.hpp"
#include "exr_format.hpp"
#include "image_formats.hpp"
#include "interrupts.hpp"
#include "output_file.hpp"
#include "pass_loop.hpp"
#include "render_setup.hpp"
#include "terminal_text.hpp"

namespace corvane::cli {

namespace {

std::string angle_text(float value) { return shortest_text(value); }

}  // namespace

std::vector<std::uint8_t> encode_output(const Renderer& renderer, const RenderOptions& o) {
    switch (*o.format) {
    case Format::pfm: return encode_pfm(renderer);
    case Format::rgba: return renderer.to_rgba8();
    case Format::exr: return encode_exr(renderer, {"corvane " CORVANE_VERSION, o.scene, renderer.samples()});
    case Format::png: break;
    }
    const TextChunks text = {
        {"Software", "corvane " CORVANE_VERSION},
        {"Scene", o.scene},
        {"Size", std::to_string(renderer.width()) + "x" + std::to_string(renderer.height())},
        {"Passes", std::to_string(renderer.samples())},
        {"Yaw", angle_text(renderer.yaw())},
        {"Pitch", angle_text(renderer.pitch())},
    };
    return encode_png(renderer.to_rgba8(), static_cast<std::uint32_t>(renderer.width()),
                      static_cast<std::uint32_t>(renderer.height()), text);
}

int run_render(const RenderOptions& o) {
    // A mistyped folder is found now, not after the whole budget is spent.
    check_output(o.output);
    Renderer renderer = make_renderer(o);

    // Resumable renders: continue from the checkpoint, save it as the plan says.
    std::optional<CheckpointFile> checkpoint;
    std::uint32_t resumed = 0;
    if (!o.checkpoint.empty()) {
        checkpoint.emplace(o.checkpoint, o.output);
        if (auto saved = checkpoint->load(settings_of(renderer))) {
            renderer.restore(saved->passes, saved->sums);
            resumed = saved->passes;
        }
    }
    const auto save = [&] { checkpoint->save(settings_of(renderer), renderer.samples(), renderer.sums()); };
    const PassesRun rendered = run_passes(renderer, plan_of(o, true), decide_alone, save);
    if (rendered.signal != 0) {
        if (!o.quiet) {
            std::fprintf(stderr, "corvane render: interrupted after %s, saved to %s\n",
                         count_of(renderer.samples(), "pass", "passes").c_str(), quote(o.checkpoint).c_str());
        }
        die_of_signal(rendered.signal);
    }
    if (!o.quiet && o.time_budget && renderer.samples() == kMaxPasses && rendered.seconds < *o.time_budget) {
        std::fprintf(stderr, "corvane render: stopped at %u passes, the most the image takes without drifting\n", kMaxPasses);
    }

    write_output(o.output, encode_output(renderer, o));

    if (!o.quiet) {
        const double samples = static_cast<double>(renderer.width() * renderer.height()) * rendered.rendered;
        const double rate = rendered.seconds > 0.0 ? samples / rendered.seconds / 1e6 : 0.0;
        const std::string from = resumed != 0 ? " (" + std::to_string(resumed) + " resumed)" : "";
        // Rows are what a worker takes, so a short image keeps some idle.
        const std::uint64_t workers = std::min<std::uint64_t>(renderer.workers(), renderer.height());
        std::fprintf(stderr, "corvane render: %ux%u %s, %s%s in %.2f s, %.2f M samples/s, %s -> %s\n", o.width,
                     o.height, o.scene.c_str(), count_of(renderer.samples(), "pass", "passes").c_str(), from.c_str(),
                     rendered.seconds, rate, count_of(workers, "worker", "workers").c_str(),
                     o.output == "-" ? "standard output" : quote(o.output).c_str());
    }
    return 0;
}

}  // namespace corvane::cli
