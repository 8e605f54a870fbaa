// The pass loop under an agreement whose decisions lag their wishes, as
// corvane-mpi's do: the stops that every process knows come at their exact
// pass, the leader's wishes take effect `lag` passes on and are not made
// again meanwhile, and an interrupt still on its way when the run stops is
// not lost.
#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <optional>
#include <utility>
#include <vector>

#include "corvane/film.hpp"
#include "corvane/renderer.hpp"
#include "corvane/scene.hpp"
#include "hostkit/pass_loop.hpp"

namespace {

using namespace corvane;
using cli::PassDecision;

// One process whose decisions come `lag` passes after its wishes.
class Lagged final : public cli::Agreement {
public:
    Lagged(std::size_t lag, int late_signal = 0) : lag_(lag), late_signal_(late_signal) {}
    PassDecision agree(const PassDecision& wish) override {
        waiting_.push_back(wish);
        if (waiting_.size() <= lag_) return {};
        const PassDecision decision = waiting_.front();
        waiting_.pop_front();
        return decision;
    }
    PassDecision settle() override {
        PassDecision rest;
        rest.signal = late_signal_;  // as if it came in the passes still on their way
        for (const PassDecision& d : waiting_) rest = cli::merged(rest, d);
        waiting_.clear();
        return rest;
    }

private:
    std::size_t lag_;
    int late_signal_;
    std::deque<PassDecision> waiting_;
};

struct Outcome {
    cli::PassesRun run;
    std::vector<std::uint32_t> saved_at;  // the pass count at every save
};

Outcome run(cli::PassPlan plan, cli::Agreement& agreement) {
    Renderer renderer(8, 6, Scene::sky_scene());
    renderer.keep_features(true);  // the estimate's odd passes
    Outcome out;
    out.run = cli::run_passes(
        renderer, plan, agreement, [&] { out.saved_at.push_back(renderer.samples()); },
        [&] { return estimated_noise(renderer.film().noise_parts(), 8); });
    return out;
}

cli::PassPlan plan_of(std::uint32_t passes) {
    cli::PassPlan plan;
    plan.passes = passes;
    return plan;
}

TEST(PassLoop, LaggedDecisions) {
    // Where lag 0 stops, for the stops that need no agreement: a target met
    // at the first estimate (2 passes), within the lag, and one met later.
    std::vector<std::pair<cli::PassPlan, std::uint32_t>> targets;
    for (const double decibels : {5.0, 30.0}) {
        cli::PassPlan noisy = plan_of(1000);
        noisy.noise_target = decibels;
        cli::AgreeAlone alone;
        targets.emplace_back(noisy, run(noisy, alone).run.rendered);
    }
    ASSERT_EQ(targets[0].second, 2u);
    ASSERT_LT(targets[1].second, 1000u);

    for (const std::size_t lag : {0, 1, 2, 5}) {
        SCOPED_TRACE(lag);
        Lagged bound(lag);
        EXPECT_EQ(run(plan_of(7), bound).run.rendered, 7u);
        for (const auto& [noisy, clean_at] : targets) {
            Lagged target(lag);
            const Outcome clean = run(noisy, target);
            EXPECT_EQ(clean.run.rendered, clean_at);
            EXPECT_TRUE(clean.run.clean);
        }

        // The budget is spent within the first pass: the run stops `lag` passes later.
        cli::PassPlan timed = plan_of(1000);
        timed.time_budget = 1e-12;
        Lagged clock(lag);
        EXPECT_EQ(run(timed, clock).run.rendered, 1 + lag);

        // A save due after every pass is wished once until it is made: a save
        // every lag + 1 passes, besides the first and the last.
        cli::PassPlan saving = plan_of(12);
        saving.checkpoint_every = 1e-12;
        Lagged saves(lag);
        std::vector<std::uint32_t> expected{0};
        for (std::uint32_t p = static_cast<std::uint32_t>(lag) + 1; p < 12; p += static_cast<std::uint32_t>(lag) + 1) {
            expected.push_back(p);
        }
        expected.push_back(12);
        EXPECT_EQ(run(saving, saves).saved_at, expected);

        // An interrupt among the wishes not yet decided when the pass count
        // ends the run: saved and reported, as if it had come in time.
        cli::PassPlan interrupted = plan_of(5);
        interrupted.checkpoint_every = 1000.0;
        Lagged late(lag, 15);
        const Outcome stopped = run(interrupted, late);
        EXPECT_EQ(stopped.run.signal, 15);
        EXPECT_EQ(stopped.saved_at, (std::vector<std::uint32_t>{0, 5}));
    }
}

TEST(PassLoop, ANoiseTargetStopsOnTheWatchedEstimateTheSameForAnyWorkerCount) {
    // The sky over the ground: the frame's estimate reaches the target
    // passes before the worst tile that shows a surface does, and the run
    // stops on the latter, at one pass with the same parts whatever the
    // workers.
    constexpr double kTarget = 30.0;
    std::vector<std::vector<double>> last_parts;
    for (const std::size_t workers : {1, 4}) {
        SCOPED_TRACE(workers);
        Renderer renderer(96, 64, Scene::sky_scene());
        renderer.keep_features(true);
        renderer.set_max_workers(workers);
        std::vector<NoiseEstimate> seen;
        cli::PassPlan plan = plan_of(1000);
        plan.noise_target = kTarget;
        cli::AgreeAlone alone;
        const cli::PassesRun run = cli::run_passes(renderer, plan, alone, [] {}, [&] {
            const std::optional<NoiseEstimate> e = estimated_noise(renderer.film().noise_parts(), 96);
            if (e) seen.push_back(*e);
            return e;
        });
        ASSERT_TRUE(run.clean);
        ASSERT_FALSE(seen.empty());
        EXPECT_GE(seen.back().watched, kTarget);
        std::size_t frame_first = seen.size();
        for (std::size_t i = 0; i + 1 < seen.size(); ++i) {
            EXPECT_LT(seen[i].watched, kTarget) << "no pass after the one that reached it";
            if (seen[i].frame >= kTarget && frame_first == seen.size()) frame_first = i;
        }
        EXPECT_LT(frame_first, seen.size() - 1) << "the whole frame alone would have stopped sooner";
        last_parts.push_back(renderer.film().noise_parts());
    }
    EXPECT_EQ(last_parts[0], last_parts[1]);
}

}  // namespace
