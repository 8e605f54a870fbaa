// Cores a launcher's binding keeps from the render. Open MPI binds each rank
// to one core when there are at most two ranks, even a lone one, and the
// thread pool then runs one worker: the render quietly uses part of the
// machine.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "mpi/mpi_job.hpp"

namespace corvane::mpi {

struct Binding {
    bool anywhere = false;     // on some machine the ranks may use fewer cores than they would use
    bool on_leaders = false;   // so on rank 0's machine, where these counts come from:
    unsigned usable = 0;       // cores its ranks may use together
    unsigned cores = 0;        // cores it has
};

// Collective. `threads` is each rank's --threads.
Binding find_binding(const Job& job, std::optional<std::uint32_t> threads);

// What the summary says after the ranks and workers: "" when nothing is
// bound, else ", bound to 1 of 2 cores (mpirun --bind-to none lifts the
// binding)".
std::string binding_note(const Binding& binding);

}  // namespace corvane::mpi
