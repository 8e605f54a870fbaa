/*
 * Takes a render from its options to its output file, in one process or in many that run the same
 * code side by side. run_render_job() checks the paths, builds the renderer, resumes a checkpoint
 * if one is named, runs the passes and writes the image. The leader alone reads and writes the
 * files and prints, then passes its status on through JobSteps so that every process takes the
 * same branch. Calls on the steps that involve all processes must therefore be reached by all of
 * them, in the same order.
 */
#include "hostkit/render_job.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <string>
#include <utility>

#include "hostkit/command_line.hpp"
#include "corvane/api.hpp"
#include "hostkit/exit_status.hpp"
#include "image_files/output_file.hpp"
#include "image_files/output_target.hpp"
#include "hostkit/render_command.hpp"
#include "hostkit/render_setup.hpp"
#include "terminal/signals.hpp"
#include "terminal/terminal_text.hpp"

namespace corvane::cli {

using files::check_output;
using files::would_replace;
using files::write_output;

namespace {

// The leader checks, every process learns the answer: a mistyped folder is
// found now, not after the whole budget is spent.
int check_output_on_leader(const RenderOptions& o, JobSteps& steps) {
    int status = kDone;
    if (steps.leader()) {
        try {
            check_output(o.output);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s render: %s\n", steps.tool().c_str(), printable(e.what()).c_str());
            status = kRunError;
        }
    }
    // Reached after a failure too: if the leader returned from the catch block, the others would
    // never get their answer.
    return steps.from_leader(status);
}

// An output or state file that is one of the scene's own files would
// replace it: refused before anything is written.
std::optional<std::string> input_replaced(const RenderOptions& o, const std::vector<SceneFileStamp>& inputs) {
    for (const SceneFileStamp& input : inputs) {
        for (const auto& [option, path] : {std::pair{"-o", &o.output}, std::pair{"--checkpoint", &o.checkpoint}}) {
            if (path->empty() || !would_replace(*path, input.path)) continue;
            return std::string(option) + ": " + quote(*path) + " is " +
                   (input.path == o.scene ? "the scene file" : "a file the scene reads (" + quote(input.path) + ")") +
                   "; name another file";
        }
    }
    return std::nullopt;
}

// UsageError serves only to word the message here. It is not thrown, because a throw on the leader
// would skip from_leader() and leave the other processes without a status.
int check_inputs_kept_on_leader(const RenderOptions& o, const SceneInput& scene, JobSteps& steps) {
    int status = kDone;
    if (steps.leader()) {
        if (const std::optional<std::string> problem = input_replaced(o, scene.files)) {
            std::fprintf(stderr, "%s\n", usage_line(UsageError(*problem, "render"), steps.tool()).c_str());
            status = kUsageError;
        }
    }
    return steps.from_leader(status);
}

// The leader holds and reads the checkpoint; every process continues its
// rows of it. Returns the passes resumed, or nothing when the file was
// refused (the leader has said why).
std::optional<std::uint32_t> resume(const RenderOptions& o, const RenderSettings& settings, JobSteps& steps,
                                    Renderer& share, std::optional<CheckpointFile>& checkpoint) {
    int status = kDone;
    std::optional<Checkpoint> saved;
    if (steps.leader()) {
        try {
            // Filled in the caller's variable, since the save step goes on using this file long
            // after resume() has returned. On the other processes it stays empty.
            checkpoint.emplace(o.checkpoint, o.output);
            saved = checkpoint->load(settings);
        } catch (const CheckpointError& e) {
            std::fprintf(stderr, "%s\n", usage_line(UsageError(e.what(), "render"), steps.tool()).c_str());
            status = kUsageError;
        }
    }
    if (steps.from_leader(status) != kDone) return std::nullopt;
    steps.resume(share, std::move(saved));
    // No pass has been rendered yet, so this count is exactly what was resumed, 0 for a fresh
    // render.
    return share.samples();
}

// ", 34.2 dB estimated (31.0 dB watched)": the noise estimate as the
// summary gives it, the figure a target stops on beside the whole frame's.
std::string estimate_text(const std::optional<NoiseEstimate>& noise) {
    if (!noise) return "";
    if (std::isinf(noise->frame) && std::isinf(noise->watched)) return ", no noise left";
    char text[80];
    std::snprintf(text, sizeof text, ", %.1f dB estimated (%.1f dB watched)", noise->frame, noise->watched);
    return text;
}

void say_summary(const RenderOptions& o, const Renderer& share, const PassesRun& run, std::uint32_t resumed,
                 const std::optional<NoiseEstimate>& noise, const std::string& workers, const std::string& tool) {
    // Only this run's passes count, to match its seconds: 800x600 with 50 passes in 12 s is 24
    // million samples, or 2.00 M samples/s. A run that rendered nothing has 0 seconds and reports
    // a rate of 0.
    const double samples = static_cast<double>(share.width() * share.height()) * run.rendered;
    const double rate = run.seconds > 0.0 ? samples / run.seconds / 1e6 : 0.0;
    const std::string from = resumed != 0 ? " (" + std::to_string(resumed) + " resumed)" : "";
    std::fprintf(stderr, "%s render: %ux%u %s, %s%s in %.2f s, %.2f M samples/s%s, %s -> %s\n", tool.c_str(), o.width,
                 o.height, printable(o.scene).c_str(), count_of(share.samples(), "pass", "passes").c_str(), from.c_str(),
                 run.seconds, rate, estimate_text(noise).c_str(), workers.c_str(),
                 o.output == "-" ? "standard output" : quote(o.output).c_str());
}

}  // namespace

void JobSteps::resume(Renderer& share, std::optional<Checkpoint> saved) {
    if (!saved) return;
    share.restore(saved->passes, std::move(saved->sums), saved->feature_passes, std::move(saved->features));
}

std::string JobSteps::workers(const Renderer& share) const {
    // Rows are what a worker takes, so a short image keeps some idle.
    return count_of(std::min<std::uint64_t>(share.workers(), share.height()), "worker", "workers");
}

// An override may return an exit status instead, which run_render_job() hands on as its own.
int JobSteps::interrupted(int signal) { signals::die_of_signal(signal); }

std::optional<NoiseEstimate> JobSteps::estimate(const Renderer& share) {
    return estimated_noise(share.film().noise_parts(), share.width());
}

int run_render_job(const RenderOptions& o, const SceneInput& scene, JobSteps& steps) {
    if (const int status = check_inputs_kept_on_leader(o, scene, steps); status != kDone) return status;
    if (const int status = check_output_on_leader(o, steps); status != kDone) return status;
    Renderer share = make_renderer(o, scene.scene, steps.rows());
    // The same settings go to the checkpoint's load, to each save and to the output's encoding, so
    // that all three describe one render.
    const RenderSettings settings = settings_of(share, scene.files, scene.changes);

    std::optional<CheckpointFile> checkpoint;  // the leader's
    std::uint32_t resumed = 0;
    if (!o.checkpoint.empty()) {
        const auto passes = resume(o, settings, steps, share, checkpoint);
        if (!passes) return kUsageError;
        resumed = *passes;
    }
    if (o.checkpoint.empty() && steps.leader() && !o.quiet) signals::explain_lost_passes(steps.tool() + " render");
    const auto save = [&] {
        // Every process calls save, but the inner function runs on the leader alone, the only one
        // whose checkpoint is filled. run_passes() saves only when the plan has a checkpoint
        // interval, and plan_of() sets one only when a checkpoint file is named.
        steps.with_whole_film(share.film(), [&](const Film& whole) { checkpoint->save(settings, whole); });
    };
    const std::unique_ptr<Agreement> agreement = steps.agreement();
    const PassesRun run = run_passes(share, plan_of(o, steps.leader()), *agreement, save,
                                     [&steps, &share] { return steps.estimate(share); });
    const bool speak = steps.leader() && !o.quiet;
    // run_passes() has already saved the state by now, and it notes interrupts only when there are
    // checkpoints, so the message can name the file. The output image is not written in this case.
    if (run.signal != 0) {
        if (speak) {
            std::fprintf(stderr, "%s render: interrupted after %s, saved to %s\n", steps.tool().c_str(),
                         count_of(share.samples(), "pass", "passes").c_str(), quote(o.checkpoint).c_str());
        }
        return steps.interrupted(run.signal);
    }
    // Tells why an open-ended run stopped early: with a budget of 60 s, reaching kMaxPasses after
    // 41 s prints this, while ending at 61 s does not, as the budget was used up.
    if (speak && (o.time_budget || o.noise_target) && share.samples() == kMaxPasses && !run.clean &&
        !(o.time_budget && run.seconds >= *o.time_budget)) {
        std::fprintf(stderr, "%s render: stopped at %u passes, the most the image takes without drifting\n",
                     steps.tool().c_str(), kMaxPasses);
    }

    std::optional<NoiseEstimate> noise;
    // Every process has to take part in gathering the film, so the test of speak sits inside the
    // function and not around the call. The estimate is made anew because the loop's last one may
    // be several passes old.
    steps.with_whole_film(share.film(), [&](const Film& whole) {
        write_output(o.output, encode_output(whole, settings, *o.format, o.aovs, o.denoise, o.display));
        if (speak) noise = estimated_noise(whole.noise_parts(), whole.width());
    });
    // A missed target is only reported: the image has been written and the status stays kDone.
    if (speak && o.noise_target && !run.clean) {
        std::fprintf(stderr, "%s render: the noise target of %g dB was not reached%s\n", steps.tool().c_str(),
                     *o.noise_target, noise ? "" : ": it takes at least 2 passes");
    }
    if (speak) say_summary(o, share, run, resumed, noise, steps.workers(share), steps.tool());
    return kDone;
}

}  // namespace corvane::cli
