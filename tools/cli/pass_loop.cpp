#include "pass_loop.hpp"

#include <chrono>

#include "signals.hpp"
#include "progress.hpp"

namespace corvane::cli {

PassesRun run_passes(Renderer& renderer, const PassPlan& plan, const Agree& agree, const Save& save) {
    PassesRun run;
    // An unbounded count stays unbounded for the progress bar.
    const std::uint32_t to_do = plan.passes == UINT32_MAX ? UINT32_MAX
                                : plan.passes > renderer.samples() ? plan.passes - renderer.samples()
                                                                   : 0;
    ProgressBar progress(plan.progress && plan.leader, to_do, plan.time_budget, plan.image_pixels);
    // With checkpoints an interrupt is only noted, to be saved after the pass.
    const signals::InterruptNote interrupts(plan.checkpoint_every.has_value());
    const auto start = std::chrono::steady_clock::now();
    const auto elapsed = [start] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    // A fresh render saves its empty state at once: a checkpoint that cannot
    // be written fails now, not when the first save is due hours later.
    if (plan.checkpoint_every && renderer.samples() == 0) save();
    double last_save = 0.0;
    while (renderer.samples() < plan.passes) {
        renderer.render_pass();
        ++run.rendered;
        run.seconds = elapsed();
        progress.update(run.rendered, run.seconds);

        PassDecision wish;
        if (plan.leader) {
            wish.stop = renderer.samples() >= plan.passes || (plan.time_budget && run.seconds >= *plan.time_budget);
            wish.save = plan.checkpoint_every && run.seconds - last_save >= *plan.checkpoint_every;
        }
        wish.signal = interrupts.caught();
        const PassDecision decision = agree(wish);
        const bool stop = decision.stop || decision.signal != 0;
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
