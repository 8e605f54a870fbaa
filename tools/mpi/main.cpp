// corvane-mpi: `corvane render` over the ranks of an MPI job.
//
// Exit status, the same on every rank: 0 done, 2 bad input (one line from
// rank 0, nothing written), 128 + signal when interrupted; a rank that fails
// ends the whole job with status 1 and its own line.
#include <mpi.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <string>
#include <thread>

#include "command_line.hpp"
#include "memory_limit.hpp"
#include "mpi_job.hpp"
#include "mpi_render.hpp"
#include "signals.hpp"
#include "terminal_text.hpp"

namespace {

using namespace corvane;

constexpr int kGoOn = -1;
constexpr int kDone = 0;
constexpr int kUsageError = 2;
constexpr int kRunError = 1;

// Every rank parses the same arguments; they still agree before going on,
// since a check such as free memory may differ between machines. Returns
// kGoOn or the status to exit with.
int parse(const mpi::Job& job, cli::CommandLine& command_line, int argc, char** argv) {
    int status = kGoOn;
    std::string message;
    try {
        command_line.parse(argc, argv);
        if (command_line.wants_bench()) {
            throw cli::UsageError("bench measures one process; run corvane bench");
        }
        cli::RenderOptions& options = command_line.render;
        cli::finish_render_options(options);
        const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
        cli::check_memory(options, cli::memory_limit(std::min<std::size_t>(options.threads.value_or(cores), cores)));
    } catch (const CLI::ParseError& e) {  // --help, --version
        if (job.leader()) std::fputs(command_line.help_or_version(e).c_str(), stdout);
        status = kDone;
    } catch (const cli::UsageError& e) {
        const std::string program = e.command.empty() ? "corvane-mpi" : "corvane-mpi " + e.command;
        message = cli::printable(program + ": " + e.what());
        status = kUsageError;
    }
    // One line: rank 0's, or else that of a rank that alone refused.
    const int leader_status = mpi::from_leader(job, status);
    if (!message.empty() && (job.leader() || leader_status != kUsageError)) {
        if (!job.leader()) message += " (rank " + std::to_string(job.rank) + ")";
        std::fprintf(stderr, "%s\n", message.c_str());
    }
    return mpi::max_over_ranks(job, status);
}

}  // namespace

int main(int argc, char** argv) {
    MPI_Init(&argc, &argv);
    cli::signals::install();  // after MPI's own handlers, which it leaves alone
    const mpi::Job job = mpi::world_job();

    cli::CommandLine command_line;
    int status = parse(job, command_line, argc, argv);
    if (status == kGoOn) {
        try {
            status = mpi::run_mpi_render(job, command_line.render);
        } catch (const std::exception& e) {
            mpi::abort_job(job, e.what(), kRunError);
        }
    }
    MPI_Finalize();
    return status;
}
