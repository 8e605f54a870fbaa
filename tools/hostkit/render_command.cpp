#include "hostkit/render_command.hpp"

#include "hostkit/render_job.hpp"

namespace corvane::cli {

int run_render(const RenderOptions& o, const SceneInput& scene) {
    JobSteps one_process;
    return run_render_job(o, scene, one_process);
}

}  // namespace corvane::cli
