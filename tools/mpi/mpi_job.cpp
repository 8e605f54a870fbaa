#include "mpi_job.hpp"

#include "terminal_text.hpp"

#include <cstdio>
#include <cstdlib>

namespace corvane::mpi {

Job world_job() {
    Job job;
    MPI_Comm_rank(MPI_COMM_WORLD, &job.rank);
    MPI_Comm_size(MPI_COMM_WORLD, &job.size);
    return job;
}

int max_over_ranks(const Job& job, int value) {
    MPI_Allreduce(MPI_IN_PLACE, &value, 1, MPI_INT, MPI_MAX, job.comm);
    return value;
}

int from_leader(const Job& job, int value) {
    MPI_Bcast(&value, 1, MPI_INT, 0, job.comm);
    return value;
}

void abort_job(const Job& job, const std::string& message, int status) {
    std::fprintf(stderr, "corvane-mpi render: rank %d: %s\n", job.rank, cli::printable(message).c_str());
    std::fflush(stderr);
    MPI_Abort(job.comm, status);
    std::_Exit(status);  // MPI_Abort does not return; this only satisfies [[noreturn]]
}

}  // namespace corvane::mpi
