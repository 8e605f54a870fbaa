// What the ranks' agreement costs with nothing to wait for: the time of one
// all-reduce of four ints (MPI_MAX), as corvane-mpi agrees after a pass,
// between ranks that call it back to back. Run under mpiexec, by hand:
//
//   mpiexec -n 2 corvane_allreduce_latency [ITERATIONS [REPEATS]]
//
// Rank 0 prints, for a blocking MPI_Allreduce and for MPI_Iallreduce taken
// two calls later (as the agreement does), the median and the range over
// REPEATS of the mean µs per call over ITERATIONS calls.
#include <mpi.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

double blocking(int iterations) {
    std::array<int, 4> values{};
    MPI_Barrier(MPI_COMM_WORLD);
    const double start = MPI_Wtime();
    for (int i = 0; i < iterations; ++i) {
        values[0] = i;
        MPI_Allreduce(MPI_IN_PLACE, values.data(), 4, MPI_INT, MPI_MAX, MPI_COMM_WORLD);
    }
    return (MPI_Wtime() - start) / iterations * 1e6;
}

// Started after every call and waited for two calls later.
double lagged(int iterations) {
    constexpr int kLag = 2;
    std::array<std::array<int, 4>, kLag + 1> values{};
    std::array<MPI_Request, kLag + 1> requests;
    requests.fill(MPI_REQUEST_NULL);
    MPI_Barrier(MPI_COMM_WORLD);
    const double start = MPI_Wtime();
    for (int i = 0; i < iterations; ++i) {
        const int slot = i % (kLag + 1);
        values[slot][0] = i;
        MPI_Iallreduce(MPI_IN_PLACE, values[slot].data(), 4, MPI_INT, MPI_MAX, MPI_COMM_WORLD, &requests[slot]);
        MPI_Wait(&requests[(i + 1) % (kLag + 1)], MPI_STATUS_IGNORE);  // the oldest; none in the first calls
    }
    MPI_Waitall(kLag + 1, requests.data(), MPI_STATUSES_IGNORE);
    return (MPI_Wtime() - start) / iterations * 1e6;
}

void report(const char* what, std::vector<double> times) {
    std::sort(times.begin(), times.end());
    std::printf("%-34s %8.2f (%.2f-%.2f)\n", what, times[times.size() / 2], times.front(), times.back());
}

}  // namespace

int main(int argc, char** argv) {
    MPI_Init(&argc, &argv);
    int rank = 0;
    int size = 1;
    MPI_Comm_rank(MPI_COMM_WORLD, &rank);
    MPI_Comm_size(MPI_COMM_WORLD, &size);
    const int iterations = argc > 1 ? std::atoi(argv[1]) : 20000;
    const int repeats = argc > 2 ? std::atoi(argv[2]) : 7;
    std::vector<double> plain;
    std::vector<double> late;
    for (int r = 0; r < repeats; ++r) {  // alternating, so that the machine's load touches both alike
        plain.push_back(blocking(iterations));
        late.push_back(lagged(iterations));
    }
    if (rank == 0) {
        std::printf("%d ranks, %d calls, median (range) of %d: us per call\n", size, iterations, repeats);
        report("MPI_Allreduce", plain);
        report("MPI_Iallreduce, waited 2 calls on", late);
    }
    MPI_Finalize();
    return 0;
}
