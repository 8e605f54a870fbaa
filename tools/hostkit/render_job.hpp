// One render from its options to its file: the job behind `corvane render`
// and behind every rank of `corvane-mpi render`. What a job of many
// processes does differently, it supplies as its steps; one process uses
// the defaults.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "hostkit/checkpoint.hpp"
#include "corvane/film.hpp"
#include "corvane/renderer.hpp"
#include "hostkit/options.hpp"
#include "hostkit/pass_loop.hpp"
#include "hostkit/render_setup.hpp"

namespace corvane::cli {

class JobSteps {
public:
    virtual ~JobSteps() = default;

    // "corvane" or "corvane-mpi": how messages start.
    virtual std::string tool() const { return "corvane"; }
    // The one process that reads and writes files, decides by its clock and speaks.
    virtual bool leader() const { return true; }
    // The rows this process renders.
    virtual RowShare rows() const { return {}; }
    // The leader's `status`, known to every process.
    virtual int from_leader(int status) { return status; }
    // How the processes agree after every pass; one process decides at once.
    virtual std::unique_ptr<Agreement> agreement() { return std::make_unique<AgreeAlone>(); }
    // The whole image's noise estimate after a pass, the same on every
    // process (Film::noise_parts added up in image row order).
    virtual std::optional<NoiseEstimate> estimate(const Renderer& share);
    // Calls `use` on the leader with the film of the whole image, made of
    // every process's `share`.
    virtual void with_whole_film(const Film& share, const std::function<void(const Film&)>& use) { use(share); }
    // Continues every process's rows from the state the leader loaded
    // (`saved` is empty on the others).
    virtual void resume(Renderer& share, std::optional<Checkpoint> saved);
    // How the summary line names who rendered: "2 workers".
    virtual std::string workers(const Renderer& share) const;
    // What ends a process whose interrupt has been saved: by default the
    // signal itself.
    virtual int interrupted(int signal);
};

// Renders, saves checkpoints and writes the output as the options say.
// Returns the exit status every process agrees on: kDone, kRunError (the
// output cannot be written; the leader has said why), kUsageError (a
// checkpoint that cannot be used), or what `steps.interrupted` returns.
// Throws std::runtime_error when a file cannot be written midway.
int run_render_job(const RenderOptions& options, const SceneInput& scene, JobSteps& steps);

}  // namespace corvane::cli
