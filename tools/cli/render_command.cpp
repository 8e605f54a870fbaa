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
#include "output_file.hpp"
#include "pass_loop.hpp"
#include "render_setup.hpp"
#include "signals.hpp"
#include "terminal_text.hpp"

namespace corvane::cli {

std::vector<std::uint8_t> encode_output(const Film& film, const RenderSettings& s, Format format) {
    switch (format) {
    case Format::pfm: return encode_pfm(film);
    case Format::rgba: return film.to_rgba8();
    case Format::exr: return encode_exr(film, {"corvane " CORVANE_VERSION, s.scene, film.passes(), s.yaw, s.pitch});
    case Format::png: break;
    }
    const TextChunks text = {
        {"Software", "corvane " CORVANE_VERSION},
        {"Scene", s.scene},
        {"Size", std::to_string(s.width) + "x" + std::to_string(s.height)},
        {"Passes", std::to_string(film.passes())},
        {"Yaw", shortest_text(s.yaw)},
        {"Pitch", shortest_text(s.pitch)},
    };
    return encode_png(film.to_rgba8(), s.width, s.height, text);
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
    const auto save = [&] { checkpoint->save(settings_of(renderer), renderer.film()); };
    const PassesRun rendered = run_passes(renderer, plan_of(o, true), decide_alone, save);
    if (rendered.signal != 0) {
        if (!o.quiet) {
            std::fprintf(stderr, "corvane render: interrupted after %s, saved to %s\n",
                         count_of(renderer.samples(), "pass", "passes").c_str(), quote(o.checkpoint).c_str());
        }
        signals::die_of_signal(rendered.signal);
    }
    if (!o.quiet && o.time_budget && renderer.samples() == kMaxPasses && rendered.seconds < *o.time_budget) {
        std::fprintf(stderr, "corvane render: stopped at %u passes, the most the image takes without drifting\n", kMaxPasses);
    }

    write_output(o.output, encode_output(renderer.film(), settings_of(renderer), *o.format));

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
