// A render's renderer and pass plan from its options: the same for one
// process and for every process of an MPI job.
#pragma once

#include "checkpoint.hpp"
#include "corvane/renderer.hpp"
#include "options.hpp"
#include "pass_loop.hpp"

namespace corvane::cli {

// The renderer of `share`'s rows, at the options' view, with --threads.
Renderer make_renderer(const RenderOptions& options, RowShare share = {});

// The passes, budget and checkpoint interval of the options; `leader` is
// the one process that decides by the clock and draws the progress bar.
PassPlan plan_of(const RenderOptions& options, bool leader);

}  // namespace corvane::cli
