// `corvane-mpi render`: one image rendered by every rank of the job, each
// holding its share of the rows; the file is byte for byte what
// `corvane render` writes with the same options.
#pragma once

#include "mpi/mpi_job.hpp"
#include "hostkit/options.hpp"
#include "hostkit/render_setup.hpp"

namespace corvane::mpi {

// Collective: the render job of every rank. Returns the exit status every
// rank agrees on: 0 done, 1 an output that cannot be written, 2 a
// checkpoint that cannot be resumed, 128 + signal after an interrupt.
// Throws on a failure of this rank (the caller ends the job).
int run_mpi_render(const Job& job, const cli::RenderOptions& options, const cli::SceneInput& scene);

}  // namespace corvane::mpi
