#include "hostkit/render_setup.hpp"

#include <unistd.h>

#include <stdexcept>
#include <string>

#include "corvane/camera.hpp"
#include "corvane/scene_changes.hpp"
#include "corvane/scene_file.hpp"
#include "hostkit/memory_limit.hpp"

namespace corvane::cli {

namespace {

// The view --yaw and --pitch turn to, at the image's size (which frames a
// model), refused before anything is allocated when its rays would not be
// finite (the renderer would refuse it later). The camera options' own
// views were checked as they were applied.
void check_view(const RenderOptions& o, const Scene& scene) {
    const Camera camera(scene, o.width, o.height, o.yaw.value_or(scene.start_yaw), o.pitch.value_or(scene.start_pitch));
    if (gives_finite_rays(camera)) return;
    if (o.yaw || o.pitch) {
        throw UsageError("--yaw/--pitch: the view turns too nearly straight up or down for its rays to be computed");
    }
    throw UsageError("--width/--height: at " + std::to_string(o.width) + "x" + std::to_string(o.height) +
                     " the view's rays cannot be computed in floats");
}

// A change the library refuses is the command line's mistake.
template <class Load>
Scene changed_scene(const Load& load) {
    try {
        return load();
    } catch (const std::invalid_argument& e) {
        throw UsageError(e.what());
    }
}

SceneInput input_of(const RenderOptions& o, Scene scene, const std::vector<SceneSource>& files) {
    check_view(o, scene);
    return {std::move(scene), stamps_of(files), scene_change_arguments(scene_changes_of(o))};
}

}  // namespace

SceneInput scene_of(const RenderOptions& o, const MemoryLimit& memory, std::vector<std::string>* warnings,
                    std::vector<SceneSource>* read) {
    std::vector<SceneSource> files;
    Scene scene = changed_scene([&] {
        return load_named_scene(o.scene, scene_changes_of(o), warnings, room_for_images(render_memory_of(o), memory), &files);
    });
    SceneInput input = input_of(o, std::move(scene), files);
    if (read != nullptr) *read = std::move(files);
    return input;
}

bool reads_files(const RenderOptions& o) { return is_scene_file(o.scene) || !o.lighting.environment.empty(); }

SceneInput scene_from(const RenderOptions& o, const std::vector<SceneSource>& files, const MemoryLimit& memory) {
    Scene scene = changed_scene([&] {
        return load_named_scene_from(files, o.scene, scene_changes_of(o), nullptr,
                                     room_for_images(render_memory_of(o), memory));
    });
    return input_of(o, std::move(scene), files);
}

Renderer make_renderer(const RenderOptions& o, const Scene& scene, RowShare share) {
    Renderer renderer(o.width, o.height, scene, share);
    // One angle alone keeps the start view's other angle.
    if (o.yaw || o.pitch) renderer.set_camera(o.yaw.value_or(renderer.yaw()), o.pitch.value_or(renderer.pitch()));
    if (o.seed != 0) renderer.set_seed(o.seed);
    if (o.threads) renderer.set_max_workers(*o.threads);
    renderer.keep_features(o.keeps_features());
    return renderer;
}

PassPlan plan_of(const RenderOptions& o, bool leader) {
    PassPlan plan;
    plan.passes = o.passes;
    plan.time_budget = o.time_budget;
    plan.noise_target = o.noise_target;
    if (!o.checkpoint.empty()) plan.checkpoint_every = o.checkpoint_every;
    plan.leader = leader;
    plan.progress = !o.quiet && isatty(STDERR_FILENO) == 1;
    plan.image_pixels = std::uint64_t{o.width} * o.height;
    return plan;
}

}  // namespace corvane::cli
