#include "mpi_render.hpp"

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>

#include "checkpoint.hpp"
#include "core_binding.hpp"
#include "output_file.hpp"
#include "pass_loop.hpp"
#include "render_command.hpp"
#include "render_setup.hpp"
#include "row_exchange.hpp"
#include "terminal_text.hpp"

namespace corvane::mpi {

namespace {

constexpr int kUsageError = 2;
constexpr int kRunError = 1;

// Rank 0, which writes the output, finds a mistyped folder before the
// render rather than after it; every rank learns the answer.
bool output_writable(const Job& job, const std::string& output) {
    int writable = 1;
    if (job.leader()) {
        try {
            cli::check_output(output);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "corvane-mpi render: %s\n", cli::printable(e.what()).c_str());
            writable = 0;
        }
    }
    return from_leader(job, writable) == 1;
}

// Rank 0 holds and reads the checkpoint, every rank continues its own rows
// of it. Returns the passes resumed, or -1 when the file was refused (rank 0
// has said why).
long resume(const Job& job, const cli::RenderOptions& o, std::optional<cli::CheckpointFile>& checkpoint,
            Renderer& share) {
    int state = 0;  // 0 no checkpoint, 1 resumed, 2 refused
    std::uint32_t passes = 0;
    std::vector<Vec3> sums;
    if (job.leader()) {
        try {
            checkpoint.emplace(o.checkpoint, o.output);
            if (auto saved = checkpoint->load(cli::settings_of(share))) {
                state = 1;
                passes = saved->passes;
                sums = std::move(saved->sums);
            }
        } catch (const cli::CheckpointError& e) {
            std::fprintf(stderr, "corvane-mpi render: %s\n", cli::printable(e.what()).c_str());
            state = 2;
        }
    }
    state = from_leader(job, state);
    if (state == 2) return -1;
    if (state == 0) return 0;
    MPI_Bcast(&passes, 1, MPI_UINT32_T, 0, job.comm);
    share.restore(passes, scatter_image(job, share, std::move(sums)));
    return passes;
}

// Rank 0 decides by its clock; any rank may have caught an interrupt.
cli::PassDecision agree(const Job& job, const cli::PassDecision& wish) {
    int values[3] = {wish.stop ? 1 : 0, wish.save ? 1 : 0, wish.signal};
    MPI_Allreduce(MPI_IN_PLACE, values, 3, MPI_INT, MPI_MAX, job.comm);
    return {values[0] != 0, values[1] != 0, values[2]};
}

}  // namespace

int run_mpi_render(const Job& job, const cli::RenderOptions& o) {
    if (!output_writable(job, o.output)) return kRunError;
    const RowShare rows{static_cast<std::uint64_t>(job.rank), static_cast<std::uint64_t>(job.size)};
    Renderer share = cli::make_renderer(o, rows);

    std::optional<cli::CheckpointFile> checkpoint;  // rank 0's
    long resumed = 0;
    if (!o.checkpoint.empty()) resumed = resume(job, o, checkpoint, share);
    if (resumed < 0) return kUsageError;

    const auto save = [&] {
        const std::vector<Vec3> image = gather_image(job, share);
        if (job.leader()) checkpoint->save(cli::settings_of(share), share.samples(), image);
    };
    const cli::PassesRun run = cli::run_passes(
        share, cli::plan_of(o, job.leader()), [&job](const cli::PassDecision& wish) { return agree(job, wish); },
        save);
    if (run.signal != 0) {
        if (job.leader() && !o.quiet) {
            std::fprintf(stderr, "corvane-mpi render: interrupted after %s, saved to %s\n",
                         cli::count_of(share.samples(), "pass", "passes").c_str(), cli::quote(o.checkpoint).c_str());
        }
        return 128 + run.signal;
    }

    const Binding binding = find_binding(job, o.threads);
    const auto gather_start = std::chrono::steady_clock::now();
    std::vector<Vec3> image = gather_image(job, share);
    const double gather_seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - gather_start).count();
    if (!job.leader()) return 0;

    // The whole image through the same output path as corvane render.
    Renderer whole = cli::make_renderer(o);
    whole.restore(share.samples(), image);
    image = {};
    cli::write_output(o.output, cli::encode_output(whole, o));

    if (!o.quiet) {
        const double samples = static_cast<double>(o.width) * o.height * run.rendered;
        const double rate = run.seconds > 0.0 ? samples / run.seconds / 1e6 : 0.0;
        const std::string from = resumed != 0 ? " (" + std::to_string(resumed) + " resumed)" : "";
        std::fprintf(stderr,
                     "corvane-mpi render: %ux%u %s, %s%s in %.2f s, %.2f M samples/s, %s x %s%s, "
                     "gather %.3f s -> %s\n",
                     o.width, o.height, o.scene.c_str(), cli::count_of(whole.samples(), "pass", "passes").c_str(),
                     from.c_str(), run.seconds, rate, cli::count_of(job.size, "rank", "ranks").c_str(),
                     cli::count_of(share.workers(), "worker", "workers").c_str(), binding_note(binding).c_str(),
                     gather_seconds,
                     o.output == "-" ? "standard output" : cli::quote(o.output).c_str());
    }
    return 0;
}

}  // namespace corvane::mpi
