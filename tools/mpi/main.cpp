// corvane-mpi: `corvane render` over the ranks of an MPI job.
//
// Exit status, the same on every rank: 0 done, 2 bad input or ranks started
// with different command lines (one line from rank 0, nothing written),
// 128 + signal when interrupted; a rank that fails ends the whole job with
// status 1 and its own line.
#include <mpi.h>

#include <cstdio>
#include <exception>
#include <new>
#include <string>

#include "hostkit/command_line.hpp"
#include "corvane/scene_file.hpp"
#include "hostkit/exit_status.hpp"
#include "hostkit/memory_limit.hpp"
#include "mpi/mpi_job.hpp"
#include "mpi/mpi_render.hpp"
#include "hostkit/render_setup.hpp"
#include "mpi/same_start.hpp"
#include "terminal/signals.hpp"
#include "terminal/terminal_text.hpp"

namespace {

using namespace corvane;

using cli::kDone;
using cli::kRunError;
using cli::kUsageError;
constexpr int kGoOn = -1;  // no status yet: the render runs

// What this rank's command line asks for, before the ranks compare notes.
struct Parsed {
    int status = kGoOn;    // kGoOn, kDone (--help, --version) or kUsageError
    std::string message;   // the usage error's line
    std::string text;      // the help or version text
    std::string command;   // "render", "render --help", "--version", ...
    // Of a render. Only rank 0 reads a scene file and what it names; the
    // others load the same bytes from it (share_scene), so ranks need no
    // shared file system and a bad file is refused once.
    cli::SceneInput scene;
    std::vector<SceneSource> scene_files;  // rank 0's, until sent
};

std::string scene_does_not_fit(const cli::RenderOptions& options) {
    return "corvane-mpi render: " + scene_out_of_memory_message(cli::render_memory_of(options));
}

// "render --help" for CLI11's call for help within render.
std::string command_asked(const cli::CommandLine& command_line, const CLI::ParseError& e) {
    std::string command = command_line.program().substr(std::string("corvane").size());
    command += dynamic_cast<const CLI::CallForVersion*>(&e) != nullptr ? " --version" : " --help";
    return command.substr(1);
}

Parsed parse_here(const mpi::Job& job, cli::CommandLine& command_line, int argc, char** argv) {
    Parsed parsed;
    try {
        command_line.parse(argc, argv);
        if (command_line.wants_bench()) {
            throw cli::UsageError("bench measures one process; run corvane bench");
        }
        if (command_line.wants_compare()) throw cli::UsageError("compare needs one process; run corvane compare");
        cli::RenderOptions& options = command_line.render;
        const cli::MemoryLimit memory = cli::memory_limit_for(options);
        cli::check_render_options(options, memory);
        if (job.leader() || !corvane::is_scene_file(options.scene)) {
            std::vector<std::string> warnings;
            parsed.scene = cli::scene_of(options, memory, job.leader() ? &warnings : nullptr, &parsed.scene_files);
            for (const std::string& w : warnings) {
                std::fprintf(stderr, "corvane-mpi render: warning: %s\n", cli::printable(w).c_str());
            }
            cli::check_scene_memory(options, parsed.scene.scene, memory);
        }
        parsed.command = "render";
    } catch (const CLI::ParseError& e) {  // --help, --version
        parsed.text = command_line.help_or_version(e);
        parsed.command = command_asked(command_line, e);
        parsed.status = kDone;
    } catch (const cli::UsageError& e) {
        const std::string program = e.command.empty() ? "corvane-mpi" : "corvane-mpi " + e.command;
        parsed.message = cli::printable(program + ": " + e.what());
        parsed.status = kUsageError;
    } catch (const SceneFileError& e) {
        parsed.message = cli::printable(std::string("corvane-mpi render: ") + e.what());
        parsed.status = kUsageError;
    } catch (const std::bad_alloc&) {
        parsed.message = scene_does_not_fit(command_line.render);
        parsed.status = kUsageError;
    }
    return parsed;
}

// A usage error on any rank ends the job with one line: rank 0's, or else
// that of a rank that alone refused. A check such as free memory may fail
// on one machine only. Returns kUsageError or kGoOn.
int refuse_usage_errors(const mpi::Job& job, int status, const std::string& message) {
    const int leader_status = mpi::from_leader(job, status);
    if (!message.empty() && (job.leader() || leader_status != kUsageError)) {
        const std::string rank = job.leader() ? "" : " (rank " + std::to_string(job.rank) + ")";
        std::fprintf(stderr, "%s%s\n", message.c_str(), rank.c_str());
    }
    return mpi::max_over_ranks(job, status == kUsageError ? kUsageError : kGoOn);
}

// Returns kGoOn or the status to exit with, the same on every rank.
int agree_on_command_line(const mpi::Job& job, const cli::CommandLine& command_line, const Parsed& parsed) {
    if (refuse_usage_errors(job, parsed.status, parsed.message) == kUsageError) return kUsageError;
    const mpi::Start start =
        parsed.status == kGoOn ? mpi::render_start(command_line.render) : mpi::Start{parsed.command, {}};
    if (!mpi::same_start_everywhere(job, start)) return kUsageError;
    if (parsed.status == kDone) {
        if (job.leader()) std::fputs(parsed.text.c_str(), stdout);
        return kDone;
    }
    return kGoOn;
}

// Rank 0's scene file and everything it names, loaded on the other ranks
// from its bytes. Returns kGoOn or kUsageError, the same on every rank: a
// rank may lack the memory for the scene.
int share_scene(const mpi::Job& job, const cli::RenderOptions& options, cli::SceneInput& scene,
                std::vector<SceneSource>& files) {
    if (!corvane::is_scene_file(options.scene)) return kGoOn;
    mpi::broadcast_files(job, files);
    int status = kGoOn;
    std::string message;
    if (!job.leader()) {
        try {
            const cli::MemoryLimit memory = cli::memory_limit_for(options);
            scene = {load_named_scene_from(files, options.scene, cli::scene_changes_of(options), nullptr,
                                           room_for_images(cli::render_memory_of(options), memory)),
                     cli::stamps_of(files)};
            cli::check_scene_memory(options, scene.scene, memory);
        } catch (const SceneFileError& e) {  // only if this build reads the bytes otherwise
            message = cli::printable(std::string("corvane-mpi render: ") + e.what());
            status = kUsageError;
        } catch (const cli::UsageError& e) {
            message = cli::printable(std::string("corvane-mpi render: ") + e.what());
            status = kUsageError;
        } catch (const std::bad_alloc&) {
            message = scene_does_not_fit(options);
            status = kUsageError;
        }
    }
    return refuse_usage_errors(job, status, message);
}

}  // namespace

int main(int argc, char** argv) {
    MPI_Init(&argc, &argv);
    cli::signals::install();  // after MPI's own handlers, which it leaves alone
    const mpi::Job job = mpi::world_job();

    cli::CommandLine command_line;
    // Nothing is allocated for the image before the ranks agree on it.
    Parsed parsed = parse_here(job, command_line, argc, argv);
    int status = agree_on_command_line(job, command_line, parsed);
    if (status == kGoOn) {
        status = share_scene(job, command_line.render, parsed.scene, parsed.scene_files);
        parsed.scene_files = {};  // the bytes are not needed for the render
    }
    if (status == kGoOn) {
        try {
            status = mpi::run_mpi_render(job, command_line.render, parsed.scene);
        } catch (const std::exception& e) {
            mpi::abort_job(job, e.what(), kRunError);
        }
    }
    MPI_Finalize();
    return status;
}
