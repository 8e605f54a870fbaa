#include "pass_loop.hpp"

#include <chrono>

#include "signals.hpp"
#include "progress.hpp"

namespace corvane::cli {

namespace {

bool reached(const std::optional<double>& psnr, const std::optional<double>& target) {
    return target && psnr && *psnr >= *target;
}

}  // namespace

PassesRun run_passes(Renderer& renderer, const PassPlan& plan, const Agree& agree, const Save& save,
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
    double last_save = 0.0;
    while (renderer.samples() < plan.passes) {
        renderer.render_pass();
        ++run.rendered;
        signals::set_passes_done(renderer.samples());
        run.seconds = elapsed();

        PassDecision wish;
        if (plan.leader) {
            wish.stop = renderer.samples() >= plan.passes || (plan.time_budget && run.seconds >= *plan.time_budget);
            wish.save = plan.checkpoint_every && run.seconds - last_save >= *plan.checkpoint_every;
            wish.estimate = plan.noise_target || progress.due();
        }
        wish.signal = interrupts.caught();
        const PassDecision decision = agree(wish);
        // Every process learns the same estimate, so all stop at one pass.
        const std::optional<double> psnr = decision.estimate ? estimate() : std::nullopt;
        progress.update(run.rendered, run.seconds, psnr);
        run.clean = reached(psnr, plan.noise_target);
        const bool stop = decision.stop || decision.signal != 0 || run.clean;
        if (plan.checkpoint_every && (decision.save || stop)) {
            save();
            last_save = elapsed();
        }
        if (stop) {
            run.signal = decision.signal;
            break;
        }
    }
    progress.finish();
    return run;
}

PassDecision decide_alone(const PassDecision& wish) { return wish; }

}  // namespace corvane::cli
