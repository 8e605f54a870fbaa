/*
 * Runs the shared pass loop for a Python caller. The loop consults one object, whose agree() hands
 * the mutex over, takes the GIL, checks signals and calls the reporter. An exception raised there
 * is stored and turned into a stop, then rethrown once the loop has returned. The same object
 * makes the noise estimates, so a report can carry the latest figure.
 */
#include "render_loop.hpp"

#include <pybind11/stl.h>  // std::optional: None

#include <chrono>
#include <exception>
#include <optional>

#include "corvane/film.hpp"

namespace py = pybind11;

namespace corvane::python {

namespace {

// One process, whose decisions also stop for Python between passes.
class PythonBetweenPasses final : public cli::Agreement {
public:
    PythonBetweenPasses(const Renderer& renderer, std::unique_lock<std::mutex>& lock, const py::object& report)
        : renderer_(renderer), lock_(lock), report_(report) {}

    cli::PassDecision agree(const cli::PassDecision& wish) override {
        cli::PassDecision decision = wish;
        // Read while the mutex is still held; after the unlock another thread may change the
        // renderer.
        const std::uint32_t samples = renderer_.samples();
        // The reporter may call renderer methods that lock this mutex on this very thread, so it
        // has to be free before Python code runs.
        lock_.unlock();
        {
            const py::gil_scoped_acquire acquire;
            try {
                if (PyErr_CheckSignals() != 0) throw py::error_already_set();
                if (!report_.is_none()) report_.attr("update")(samples, seconds(), psnr_);
            } catch (...) {
                failure_ = std::current_exception();
                decision.stop = true;
            }
        }
        // The inner scope has already given the GIL back, so waiting here cannot hold up a thread
        // that has the mutex and needs the GIL.
        lock_.lock();
        return decision;
    }
    cli::PassDecision settle() override { return {}; }

    // The last estimate, shown with the next pass's report: the figure a
    // target stops on.
    std::optional<NoiseEstimate> estimate() {
        const std::optional<NoiseEstimate> noise = estimated_noise(renderer_.film().noise_parts(), renderer_.width());
        psnr_ = noise ? std::optional(noise->watched) : std::nullopt;
        return noise;
    }

    void rethrow() const {
        if (failure_) std::rethrow_exception(failure_);
    }

private:
    double seconds() const {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    }

    const Renderer& renderer_;
    std::unique_lock<std::mutex>& lock_;
    const py::object& report_;
    const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    std::optional<double> psnr_;
    std::exception_ptr failure_;
};

}  // namespace

cli::PassesRun run_python_passes(Renderer& renderer, std::unique_lock<std::mutex>& lock, const cli::PassPlan& plan,
                                 const py::object& report) {
    PythonBetweenPasses between(renderer, lock, report);
    const cli::PassesRun run = cli::run_passes(
        renderer, plan, between, [] {}, [&between] { return between.estimate(); });
    between.rethrow();
    return run;
}

}  // namespace corvane::python
