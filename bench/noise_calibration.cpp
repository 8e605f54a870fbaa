// How honest the noise estimate is: for one render's options and each
// target, the pass at which the watched estimate (what a noise target stops
// on) first reaches the target, its figures and the frame's there, beside
// the true ones of that frame against an independent render (the next
// seed) of 16 times the passes of the highest target. The true figures go
// through the estimate's own rule (estimated_noise), over the same tiles
// and the same surface pixels, so the two columns measure one thing. Run
// by hand; its tables are in docs/clean-images.md.
//
//   corvane_noise_calibration [render options]   (default: the Cornell box, 160x120)
//   corvane_noise_calibration --scene sky --width 640 --height 480
//   corvane_noise_calibration --scene model.glb --env map.hdr
#include <CLI/CLI.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "corvane/film.hpp"
#include "corvane/renderer.hpp"
#include "hostkit/command_line.hpp"
#include "hostkit/memory_limit.hpp"
#include "hostkit/render_setup.hpp"

namespace {

using corvane::Film;
using corvane::NoiseEstimate;
using corvane::Renderer;

constexpr double kTargets[] = {30.0, 35.0, 40.0};
constexpr std::uint32_t kReferenceTimes = 16;

struct Stop {
    double target = 0.0;
    std::uint32_t frame_rule_passes = 0;  // where the whole frame's estimate reached it
    std::uint32_t passes = 0;             // where the watched estimate reached it
    NoiseEstimate estimate;
    std::vector<std::uint8_t> frame;
    std::vector<bool> surface;  // the pixels that showed a surface then
};

std::vector<bool> surface_of(const Film& film) {
    std::vector<bool> surface;
    for (const corvane::FeatureSums& f : film.features()) surface.push_back(f.inverse_distance > 0.0f);
    return surface;
}

// The true figures of a stop's frame against `reference`, in noise_parts'
// layout so that estimated_noise applies its rule to them.
NoiseEstimate true_noise(const Stop& stop, std::uint64_t width, const std::vector<std::uint8_t>& reference) {
    const std::uint64_t height = stop.surface.size() / width;
    const std::uint64_t per_row = corvane::noise_parts_per_row(width);
    const std::vector<std::uint8_t>& frame = stop.frame;
    std::vector<double> parts(height * per_row);
    for (std::uint64_t y = 0; y < height; ++y) {
        for (std::uint64_t x = 0; x < width; ++x) {
            const std::uint64_t i = y * width + x;
            double error = 0.0;
            for (std::uint64_t c = 0; c < 3; ++c) {
                const double d = static_cast<double>(frame[4 * i + c]) - static_cast<double>(reference[4 * i + c]);
                error += d * d;
            }
            parts[y * per_row] += error;
            if (!stop.surface[i]) continue;
            parts[y * per_row + 1 + 2 * (x / corvane::kNoiseTile)] += error;
            parts[y * per_row + 2 + 2 * (x / corvane::kNoiseTile)] += 1.0;
        }
    }
    return *corvane::estimated_noise(parts, width);
}

// Seconds spent in passes and in estimates, for what the estimate costs.
struct Seconds {
    double passes = 0.0;
    double estimates = 0.0;
};

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::vector<Stop> stops_of(Renderer& run, Seconds& spent) {
    std::vector<Stop> stops;
    for (const double target : kTargets) {
        Stop stop;
        stop.target = target;
        stops.push_back(stop);
    }
    std::size_t next = 0;
    std::size_t next_frame = 0;
    while (next < stops.size()) {
        const auto pass_start = std::chrono::steady_clock::now();
        run.render_pass();
        const auto estimate_start = std::chrono::steady_clock::now();
        const std::optional<NoiseEstimate> e = corvane::estimated_noise(run.film().noise_parts(), run.width());
        spent.estimates += seconds_since(estimate_start);
        spent.passes += std::chrono::duration<double>(estimate_start - pass_start).count();
        if (!e) continue;
        while (next_frame < stops.size() && e->frame >= stops[next_frame].target) {
            stops[next_frame++].frame_rule_passes = run.samples();
        }
        while (next < stops.size() && e->watched >= stops[next].target) {
            stops[next].passes = run.samples();
            stops[next].estimate = *e;
            stops[next].surface = surface_of(run.film());
            stops[next++].frame = run.film().to_rgba8();
        }
    }
    return stops;
}

std::string joined(int argc, char** argv) {
    std::string text;
    for (int i = 1; i < argc; ++i) text += (i > 1 ? " " : "") + std::string(argv[i]);
    return text.empty() ? "--scene cornell" : text;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace corvane::cli;
    CommandLine command_line;
    std::vector<std::string> args{"render"};
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    for (const char* size : {"--width", "--height"}) {
        if (std::find(args.begin(), args.end(), size) == args.end()) {
            args.insert(args.end(), {size, size[2] == 'w' ? "160" : "120"});
        }
    }
    try {
        command_line.parse(args);
        RenderOptions& o = command_line.render;
        const MemoryLimit memory = memory_limit_for(o);
        check_render_options(o, memory);
        const SceneInput scene = scene_of(o, memory);
        Renderer run = make_renderer(o, scene.scene);
        run.keep_features(true);
        Seconds spent;
        const std::vector<Stop> stops = stops_of(run, spent);
        Renderer reference = make_renderer(o, scene.scene);
        reference.set_seed(run.seed() + 1);
        while (reference.samples() < kReferenceTimes * stops.back().passes) reference.render_pass();
        const std::vector<std::uint8_t> truth = reference.film().to_rgba8();

        const double passes = run.samples();
        std::printf("`%s` (%ux%u), reference %u passes at seed %u; a pass %.3f ms, an estimate %.3f ms\n\n",
                    joined(argc, argv).c_str(), o.width, o.height, reference.samples(), reference.seed(),
                    1e3 * spent.passes / passes, 1e3 * spent.estimates / passes);
        std::printf("| target dB | stop pass (frame rule) | stop pass | watched estimate | true | difference |"
                    " frame estimate | true | difference |\n|---|---|---|---|---|---|---|---|---|\n");
        for (const Stop& s : stops) {
            const NoiseEstimate actual = true_noise(s, run.width(), truth);
            std::printf("| %.0f | %u | %u | %.2f | %.2f | %+.2f | %.2f | %.2f | %+.2f |\n", s.target,
                        s.frame_rule_passes, s.passes, s.estimate.watched, actual.watched,
                        s.estimate.watched - actual.watched, s.estimate.frame, actual.frame,
                        s.estimate.frame - actual.frame);
        }
    } catch (const CLI::ParseError& e) {
        std::fputs(command_line.help_or_version(e).c_str(), stdout);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "corvane_noise_calibration: %s\n", e.what());
        return 2;
    }
}
