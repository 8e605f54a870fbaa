/*
 * Lets the ranks agree on an int and hands rank 0's scene files to the others. Reductions and
 * broadcasts are collective: the ranks of job.comm must reach them in the same order, or they wait
 * on each other. Files travel as one string, packed by encode on rank 0 and unpacked by decode
 * elsewhere.
 */
#include "mpi/mpi_job.hpp"

#include "terminal/terminal_text.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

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

namespace {

// Lowest byte first on every machine: 300 goes out as 44, 1 and six zeros.
void put_u64(std::string& out, std::uint64_t value) {
    for (int shift = 0; shift < 64; shift += 8) out.push_back(static_cast<char>(value >> shift));
}

std::uint64_t get_u64(const std::string& in, std::size_t& at) {
    std::uint64_t value = 0;
    // Without the unsigned char, a byte of 128 or more could sign-extend and set all higher bits.
    for (int shift = 0; shift < 64; shift += 8) value |= std::uint64_t{static_cast<unsigned char>(in[at++])} << shift;
    return value;
}

// Lengths precede the data, so paths and contents may hold any byte, zeros included.
std::string encode(const std::vector<SceneSource>& files) {
    std::string out;
    put_u64(out, files.size());
    for (const SceneSource& f : files) {
        put_u64(out, f.path.size());
        out += f.path;
        put_u64(out, f.bytes.size());
        out += f.bytes;
    }
    return out;
}

// Only ever rank 0's own encoding, so no field is out of range.
std::vector<SceneSource> decode(const std::string& in) {
    std::size_t at = 0;
    std::vector<SceneSource> files(get_u64(in, at));
    for (SceneSource& f : files) {
        const std::uint64_t path = get_u64(in, at);
        f.path = in.substr(at, path);
        at += path;
        const std::uint64_t bytes = get_u64(in, at);
        f.bytes = in.substr(at, bytes);
        at += bytes;
    }
    return files;
}

}  // namespace

void broadcast_files(const Job& job, std::vector<SceneSource>& files) {
    std::string bytes = job.leader() ? encode(files) : std::string();
    std::uint64_t size = bytes.size();
    // The size goes first: the other ranks need a buffer before the bytes arrive.
    MPI_Bcast(&size, 1, MPI_UINT64_T, 0, job.comm);
    bytes.resize(size);
    // MPI counts are ints: a large mesh travels in pieces.
    constexpr std::uint64_t kPiece = std::uint64_t{1} << 30;
    // 2.5 GiB goes as 1, 1 and 0.5 GiB; equal sizes keep the ranks' broadcasts paired.
    for (std::uint64_t at = 0; at < size; at += kPiece) {
        MPI_Bcast(bytes.data() + at, static_cast<int>(std::min(kPiece, size - at)), MPI_BYTE, 0, job.comm);
    }
    if (!job.leader()) files = decode(bytes);
}

void abort_job(const Job& job, const std::string& message, int status) {
    std::fprintf(stderr, "corvane-mpi render: rank %d: %s\n", job.rank, cli::printable(message).c_str());
    // MPI_Abort may end the process without flushing stdio.
    std::fflush(stderr);
    MPI_Abort(job.comm, status);
    std::_Exit(status);  // MPI_Abort does not return; this only satisfies [[noreturn]]
}

}  // namespace corvane::mpi
