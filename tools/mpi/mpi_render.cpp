#include "mpi/mpi_render.hpp"

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>

#include "mpi/core_binding.hpp"
#include "mpi/pass_agreement.hpp"
#include "hostkit/render_job.hpp"
#include "mpi/row_exchange.hpp"
#include "terminal/terminal_text.hpp"

namespace corvane::mpi {

namespace {

// The steps in which a job of many ranks differs from one process: rank r
// renders rows r, r + size, ...; rank 0 decides, reads and writes.
class MpiSteps : public cli::JobSteps {
public:
    // Collective: the ranks also learn how their launcher bound them.
    MpiSteps(const Job& job, const cli::RenderOptions& options)
        : job_(job), binding_(find_binding(job, options.threads)) {}

    std::string tool() const override { return "corvane-mpi"; }
    bool leader() const override { return job_.leader(); }
    RowShare rows() const override {
        return {static_cast<std::uint64_t>(job_.rank), static_cast<std::uint64_t>(job_.size)};
    }
    int from_leader(int status) override { return mpi::from_leader(job_, status); }

    // Rank 0 decides by its clock; any rank may have caught an interrupt.
    std::unique_ptr<cli::Agreement> agreement() override { return std::make_unique<LaggedAgreement>(job_); }

    std::optional<NoiseEstimate> estimate(const Renderer& share) override {
        return whole_image_noise(job_, share.film());
    }

    void with_whole_film(const Film& share, const std::function<void(const Film&)>& use) override {
        const auto start = std::chrono::steady_clock::now();
        const std::optional<Film> whole = gather_image(job_, share);
        gather_seconds_ = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (whole) use(*whole);
    }

    // Rank 0 scatters the rows of the state it loaded.
    void resume(Renderer& share, std::optional<cli::Checkpoint> saved) override {
        int found = saved ? 1 : 0;
        if (mpi::from_leader(job_, found) == 0) return;
        std::uint32_t passes = saved ? saved->passes : 0;
        MPI_Bcast(&passes, 1, MPI_UINT32_T, 0, job_.comm);
        std::uint32_t feature_passes = saved ? saved->feature_passes : 0;
        MPI_Bcast(&feature_passes, 1, MPI_UINT32_T, 0, job_.comm);
        std::vector<Vec3> sums = scatter_image(job_, share.film(), saved ? std::move(saved->sums) : std::vector<Vec3>{});
        std::vector<FeatureSums> features =
            scatter_image(job_, share.film(), saved ? std::move(saved->features) : std::vector<FeatureSums>{});
        share.restore(passes, std::move(sums), feature_passes, std::move(features));
    }

    std::string workers(const Renderer& share) const override {
        char gather[32];
        std::snprintf(gather, sizeof gather, "%.3f", gather_seconds_);
        return cli::count_of(job_.size, "rank", "ranks") + " x " +
               cli::count_of(share.workers(), "worker", "workers") + binding_note(binding_) + ", gather " + gather +
               " s";
    }

    // Every rank ends alike; mpiexec reports the job as failed.
    int interrupted(int signal) override { return 128 + signal; }

private:
    const Job& job_;
    Binding binding_;
    double gather_seconds_ = 0.0;
};

}  // namespace

int run_mpi_render(const Job& job, const cli::RenderOptions& options, const cli::SceneInput& scene) {
    MpiSteps steps(job, options);
    return cli::run_render_job(options, scene, steps);
}

}  // namespace corvane::mpi
