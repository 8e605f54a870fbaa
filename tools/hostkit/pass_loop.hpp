// The passes of one run, shared by the single-process and the MPI renderer:
// when to stop and when to save a checkpoint. Every process of a render
// follows the same decisions after the same passes, so all hold the same
// pass count.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>

#include "corvane/api.hpp"
#include "corvane/film.hpp"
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
    std::optional<double> noise_target;      // dB: stop once the watched estimate reaches it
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

// The pass count a run stops at: the one given, else with a time budget or
// a noise target alone the most passes an image takes, else `otherwise`.
inline std::uint32_t passes_to_stop_at(std::optional<std::uint32_t> given, const std::optional<double>& time_budget,
                                       const std::optional<double>& noise_target, std::uint32_t otherwise) {
    if (given) return *given;
    return time_budget || noise_target ? kMaxPasses : otherwise;
}

// Any process's wish counts: what one of them asks for, all do.
inline PassDecision merged(const PassDecision& a, const PassDecision& b) {
    return {a.stop || b.stop, a.save || b.save, std::max(a.signal, b.signal), a.estimate || b.estimate};
}

// Turns every process's wish after a pass into the decision all of them
// follow. A decision may come some passes after its wishes (its lag), so
// that no process waits for a slower one unless that one is the lag behind;
// the lag is the agreement's alone, and every process takes each decision
// after the same pass.
class Agreement {
public:
    virtual ~Agreement() = default;
    // Hands in this process's wish after a pass; returns the decision on the
    // wishes of `lag` passes ago (an empty one in the first `lag` passes).
    virtual PassDecision agree(const PassDecision& wish) = 0;
    // Once the run stops: decides every wish still on its way and returns
    // them merged, so that an interrupt among them is not lost.
    virtual PassDecision settle() = 0;
};

// One process: every wish is the decision, at once (a lag of 0).
class AgreeAlone final : public Agreement {
public:
    PassDecision agree(const PassDecision& wish) override { return wish; }
    PassDecision settle() override { return {}; }
};

// Saves the renderer's state; under MPI every process takes part.
using Save = std::function<void()>;
// The whole image's noise estimate, the same on every process; under MPI
// every process takes part.
using Estimate = std::function<std::optional<NoiseEstimate>()>;

// Whether an estimate meets a noise target: the one stopping rule of every
// host (a target watches the worst of what the image shows).
inline bool reached(const std::optional<NoiseEstimate>& estimate, const std::optional<double>& target) {
    return target && estimate && estimate->watched >= *target;
}

// Renders from renderer.samples() until the plan's pass count, its time
// budget, its noise target or an interrupt; with checkpoints, saves before
// the first pass of a fresh render, when one is due, and at the end.
// Interrupts are caught only while checkpoints can save them. A render
// resumed at or past its noise target renders no pass. The pass count and
// the noise target stop at their exact pass whatever the agreement's lag;
// the time budget, a due save and an interrupt take effect `lag` passes
// after the leader's clock or the signal.
PassesRun run_passes(Renderer& renderer, const PassPlan& plan, Agreement& agreement, const Save& save,
                     const Estimate& estimate);

}  // namespace corvane::cli
