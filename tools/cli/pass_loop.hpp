// The passes of one run, shared by the single-process and the MPI renderer:
// when to stop and when to save a checkpoint. Every process of a render
// follows one decision after every pass, so all hold the same pass count.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "corvane/renderer.hpp"

namespace corvane::cli {

struct PassDecision {
    bool stop = false;      // the run ends after this pass
    bool save = false;      // a checkpoint is due
    int signal = 0;         // an interrupt arrived: save and stop
    bool estimate = false;  // the noise estimate is wanted (a target, or the progress bar redraws)
};

struct PassPlan {
    std::uint32_t passes = 0;                // in all, counting those resumed
    std::optional<double> time_budget;       // seconds of this run
    std::optional<double> checkpoint_every;  // seconds; none: no checkpoints
    std::optional<double> noise_target;      // dB: stop once the estimated PSNR reaches it
    bool leader = true;                      // decides by the clock and draws the progress bar
    bool progress = false;
    std::uint64_t image_pixels = 0;  // of the whole image, for the progress bar's rate
};

struct PassesRun {
    std::uint32_t rendered = 0;  // by this run
    double seconds = 0.0;
    int signal = 0;  // the interrupt that ended the run, 0 when none
    bool clean = false;  // the noise target ended the run
};

// Turns this process's wish into the decision every process follows.
using Agree = std::function<PassDecision(const PassDecision& wish)>;
// Saves the renderer's state; under MPI every process takes part.
using Save = std::function<void()>;
// The whole image's estimated PSNR, the same on every process; under MPI
// every process takes part.
using Estimate = std::function<std::optional<double>()>;

// Renders from renderer.samples() until the plan's pass count, its time
// budget, its noise target or an interrupt; with checkpoints, saves before
// the first pass of a fresh render, when one is due, and at the end.
// Interrupts are caught only while checkpoints can save them. A render
// resumed at or past its noise target renders no pass.
PassesRun run_passes(Renderer& renderer, const PassPlan& plan, const Agree& agree, const Save& save,
                     const Estimate& estimate);

// The decision of a render that has one process.
PassDecision decide_alone(const PassDecision& wish);

}  // namespace corvane::cli
