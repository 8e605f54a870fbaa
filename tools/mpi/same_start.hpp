// Every rank of a job must run the same command with the same image
// settings: mpiexec's `A : B` form or a job script's mistake can start them
// with different command lines, which would mix views, overflow rank 0's
// gather or leave ranks waiting in different collectives.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "mpi/mpi_job.hpp"
#include "hostkit/options.hpp"

namespace corvane::mpi {

// What a rank was started to do, as names and comparable values: the
// command ("render", "render --help", "--version", ...) and, for a render,
// every setting that shapes the image or the job's collectives.
struct Start {
    std::string command;
    std::vector<std::pair<std::string, std::string>> settings;
};

// A render's start from finished options and the scene they name: floats
// by their exact bits, so that "--yaw 1" and "--yaw 1.0" agree and
// "--yaw 1.0000001" does not. A scene file is rank 0's alone: the others
// load the bytes it sends.
Start render_start(const cli::RenderOptions& options);

// Collective. True when every rank's start equals rank 0's; otherwise rank 0
// has written one line naming the differences and the ranks.
bool same_start_everywhere(const Job& job, const Start& mine);

// The line rank 0 writes for `starts` (one per rank, rank 0's first);
// empty when they all agree.
std::string differences_line(const std::vector<Start>& starts);

}  // namespace corvane::mpi
