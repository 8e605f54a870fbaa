#include "corvane/scene_changes.hpp"

namespace corvane {

std::vector<std::string> lighting_arguments(const LightingChanges&) { return {}; }

std::vector<std::string> scene_change_arguments(const SceneChanges& changes) {
    std::vector<std::string> arguments = lighting_arguments(changes.lighting);
    for (std::string& a : camera_arguments(changes.camera)) arguments.push_back(std::move(a));
    return arguments;
}

Scene load_named_scene(const std::string& scene, const SceneChanges& changes, std::vector<std::string>* warnings,
                       const MemoryLimit& images, std::vector<SceneSource>* read) {
    Scene loaded = load_named_scene(scene, warnings, images, read);
    apply_camera_changes(loaded, changes.camera);
    return loaded;
}

Scene load_named_scene_from(const std::vector<SceneSource>& files, const std::string& scene,
                            const SceneChanges& changes, std::vector<std::string>* warnings, const MemoryLimit& images) {
    Scene loaded = is_scene_file(scene) ? load_scene_from(files, scene, warnings, images) : builtin_scene(scene);
    apply_camera_changes(loaded, changes.camera);
    return loaded;
}

}  // namespace corvane
