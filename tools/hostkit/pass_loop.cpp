#include "hostkit/pass_loop.hpp"

#include <chrono>

#include "terminal/signals.hpp"
#include "hostkit/progress_bar.hpp"

namespace corvane::cli {

namespace {

// What the leader asks for after a pass. A wish still on its way to its
// decision is not made again meanwhile: under a lag one due save would
// otherwise become several.
class LeaderWishes {
public:
    explicit LeaderWishes(const PassPlan& plan) : plan_(plan) {}

    PassDecision after_pass(double seconds, bool redraw_due) {
        PassDecision wish;
        if (!plan_.leader) return wish;
        wish.stop = plan_.time_budget && seconds >= *plan_.time_budget;
        wish.save = plan_.checkpoint_every && !save_asked_ && seconds - last_save_ >= *plan_.checkpoint_every;
        // A noise target has the estimate made after every pass anyway.
        wish.estimate = !plan_.noise_target && !estimate_asked_ && redraw_due;
        save_asked_ = save_asked_ || wish.save;
        estimate_asked_ = estimate_asked_ || wish.estimate;
        return wish;
    }
    void follow(const PassDecision& decision) {
        if (decision.save) save_asked_ = false;
        if (decision.estimate) estimate_asked_ = false;
    }
    void saved(double seconds) { last_save_ = seconds; }

private:
    const PassPlan& plan_;
    double last_save_ = 0.0;
    bool save_asked_ = false;
    bool estimate_asked_ = false;
};

}  // namespace

PassesRun run_passes(Renderer& renderer, const PassPlan& plan, Agreement& agreement, const Save& save,
                     const Estimate& estimate) {
    PassesRun run;
    ProgressBar progress(plan.progress && plan.leader, renderer.samples(), plan.passes, plan.time_budget,
                         plan.image_pixels, plan.noise_target);
    // With checkpoints an interrupt is only noted, to be saved after the pass.
    const signals::InterruptNote interrupts(plan.checkpoint_every.has_value());
    const auto start = std::chrono::steady_clock::now();
    const auto elapsed = [start] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    // A fresh render saves its empty state at once: a checkpoint that cannot
    // be written fails now, not when the first save is due hours later.
    if (plan.checkpoint_every && renderer.samples() == 0) save();
    // A state saved when the target was reached is finished already.
    if (plan.noise_target && renderer.samples() != 0 && reached(estimate(), plan.noise_target)) {
        run.clean = true;
        return run;
    }
    LeaderWishes wishes(plan);
    while (renderer.samples() < plan.passes) {
        renderer.render_pass();
        ++run.rendered;
        signals::set_passes_done(renderer.samples());
        run.seconds = elapsed();

        PassDecision wish = wishes.after_pass(run.seconds, progress.due());
        wish.signal = interrupts.caught();
        PassDecision decision = agreement.agree(wish);
        wishes.follow(decision);
        // Every process estimates after the same passes, so all learn the
        // same figure; a target needs it after every pass to stop at the
        // pass that reached it, whatever the agreement's lag.
        const bool estimated = plan.noise_target || decision.estimate;
        const std::optional<NoiseEstimate> noise = estimated ? estimate() : std::nullopt;
        if (estimated) progress.update(run.rendered, run.seconds, noise);
        run.clean = reached(noise, plan.noise_target);
        // Every process knows the pass count: it needs no agreement.
        const bool stop = renderer.samples() >= plan.passes || decision.stop || decision.signal != 0 || run.clean;
        if (stop) decision = merged(decision, agreement.settle());
        if (plan.checkpoint_every && (decision.save || stop)) {
            save();
            wishes.saved(elapsed());
        }
        if (stop) {
            run.signal = decision.signal;
            break;
        }
    }
    progress.finish();
    return run;
}

}  // namespace corvane::cli
