// What a render's image depends on besides its passes: the settings that
// files record (PNG text, OpenEXR attributes) and that a resumed render must
// match bit for bit (checkpoints).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "corvane/renderer.hpp"

namespace corvane::files {

// A file a scene was read from, as a state file records it: a scene file
// or anything it names (models, textures, maps).
struct SceneFileStamp {
    std::string path;
    std::uint64_t hash = 0;  // of its bytes
    friend bool operator==(const SceneFileStamp&, const SceneFileStamp&) = default;
};

struct RenderSettings {
    std::string scene;  // the scene's name
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    float yaw = 0.0f;
    float pitch = 0.0f;
    std::uint32_t seed = 0;
    std::vector<SceneFileStamp> scene_files;  // the files read, in that order: a scene file's, an --env map
    std::vector<std::string> scene_changes;   // scene_change_arguments of the options; empty for none
};

// The settings of the image a renderer (or all the ranks' renderers) makes,
// from a scene read from `scene_files` (none for a built-in scene) and
// changed as `scene_changes` say.
inline RenderSettings settings_of(const Renderer& r, std::vector<SceneFileStamp> scene_files = {},
                                  std::vector<std::string> scene_changes = {}) {
    return {r.scene().name, static_cast<std::uint32_t>(r.width()), static_cast<std::uint32_t>(r.height()), r.yaw(),
            r.pitch(), r.seed(), std::move(scene_files), std::move(scene_changes)};
}

}  // namespace corvane::files
