// What a host changes in a scene it loads: the camera and the lighting, as
// the command line's options give them, for built-in scenes, scene files
// and models alike. Nothing given: the scene as its file describes it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "corvane/camera.hpp"
#include "corvane/math.hpp"
#include "corvane/memory.hpp"
#include "corvane/scene.hpp"
#include "corvane/scene_file.hpp"

namespace corvane {

// What escaping rays see instead of the scene's own background.
enum class BackgroundChoice { scene, sky, black, colour };

struct LightingChanges {
    std::string environment;                    // a map's path (.hdr, .exr); empty: none
    std::optional<float> environment_intensity;  // a factor on its radiance
    std::optional<float> environment_rotation;   // degrees about +y
    BackgroundChoice background = BackgroundChoice::scene;
    Vec3 background_colour;                      // for BackgroundChoice::colour
    bool ground = false;                         // a large neutral floor at the scene's lowest point
    friend bool operator==(const LightingChanges&, const LightingChanges&) = default;
};

struct SceneChanges {
    CameraChanges camera;
    LightingChanges lighting;
    bool empty() const { return *this == SceneChanges{}; }
    friend bool operator==(const SceneChanges&, const SceneChanges&) = default;
};

// The changes as command-line arguments in one canonical order and
// spelling ({"--ground", "--fov", "30"}), as camera_arguments gives the
// camera's: what files record of a render and what a resumed render must
// match. Empty for no changes.
std::vector<std::string> lighting_arguments(const LightingChanges& changes);
std::vector<std::string> scene_change_arguments(const SceneChanges& changes);

// load_named_scene with `changes` applied: the environment and background
// first (a map read like a scene's own files, its path as given, so it is
// appended to `read` too; --env-intensity or --env-rotation alone change
// the scene's own map), then the camera, then the ground, sized to the
// view: a mid-grey floor just under the scene's lowest point, reaching
// about a hundred times as far as the view does. Throws SceneFileError for
// a file that cannot be used, std::invalid_argument, its message naming the
// option ("--ground: ..."), for a change that cannot.
Scene load_named_scene(const std::string& scene, const SceneChanges& changes,
                       std::vector<std::string>* warnings = nullptr, const MemoryLimit& images = {},
                       std::vector<SceneSource>* read = nullptr);

// The same from the files another process read with the call above.
Scene load_named_scene_from(const std::vector<SceneSource>& files, const std::string& scene,
                            const SceneChanges& changes, std::vector<std::string>* warnings = nullptr,
                            const MemoryLimit& images = {});

}  // namespace corvane
