// The MPI job this process is one rank of.
#pragma once

#include <mpi.h>

#include <string>
#include <vector>

#include "corvane/scene_file.hpp"

namespace corvane::mpi {

struct Job {
    int rank = 0;
    int size = 1;
    MPI_Comm comm = MPI_COMM_WORLD;

    bool leader() const { return rank == 0; }
};

Job world_job();

// The largest of every rank's `value`, known to all.
int max_over_ranks(const Job& job, int value);

// rank 0's `value`, known to all.
int from_leader(const Job& job, int value);

// Rank 0's `files`, known to all: the scene files only rank 0 reads.
void broadcast_files(const Job& job, std::vector<SceneSource>& files);

// Ends every rank of the job: this rank's line first, since the launcher
// may garble or drop the text of an abort.
[[noreturn]] void abort_job(const Job& job, const std::string& message, int status);

}  // namespace corvane::mpi
