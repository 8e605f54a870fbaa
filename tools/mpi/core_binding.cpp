#include "mpi/core_binding.hpp"

#include <sched.h>

#include <algorithm>
#include <thread>

namespace corvane::mpi {

namespace {

// The cores this process may run on; all of them when the system will not say.
cpu_set_t allowed_cores(unsigned cores) {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) != 0) {
        for (unsigned c = 0; c < std::min<unsigned>(cores, CPU_SETSIZE); ++c) CPU_SET(c, &set);
    }
    return set;
}

}  // namespace

Binding find_binding(const Job& job, std::optional<std::uint32_t> threads) {
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    cpu_set_t usable = allowed_cores(cores);
    unsigned long long wanted = std::min<unsigned long long>(threads.value_or(cores), cores);

    // Ranks sharing a machine may each be bound to a core of their own and
    // together use it all: compare what they may use together, the union of
    // their cores, with what they would use unbound.
    MPI_Comm machine = MPI_COMM_NULL;
    MPI_Comm_split_type(job.comm, MPI_COMM_TYPE_SHARED, job.rank, MPI_INFO_NULL, &machine);
    MPI_Allreduce(MPI_IN_PLACE, &usable, sizeof(usable), MPI_BYTE, MPI_BOR, machine);
    MPI_Allreduce(MPI_IN_PLACE, &wanted, 1, MPI_UNSIGNED_LONG_LONG, MPI_SUM, machine);
    MPI_Comm_free(&machine);

    Binding binding;
    binding.usable = static_cast<unsigned>(CPU_COUNT(&usable));
    binding.cores = cores;
    binding.on_leaders = binding.usable < std::min<unsigned long long>(wanted, cores);
    binding.anywhere = max_over_ranks(job, binding.on_leaders ? 1 : 0) == 1;
    return binding;
}

std::string binding_note(const Binding& b) {
    if (!b.anywhere) return "";
    const std::string where = b.on_leaders
                                  ? "bound to " + std::to_string(b.usable) + " of " + std::to_string(b.cores) + " cores"
                                  : "some ranks bound to fewer cores than their machine has";
    return ", " + where + " (mpirun --bind-to none lifts the binding)";
}

}  // namespace corvane::mpi
