// Scenes from JSON files: the same Scene values the built-in scenes are.
// The format is described in docs/scene-format.md.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/scene.hpp"

namespace corvane {

// The format version this library reads (the file's "corvane_scene").
inline constexpr int kSceneFormatVersion = 1;

// A file that is not a valid scene. The message is one line that names the
// file and the place: "NAME:LINE:COLUMN: ..." for JSON syntax, "NAME: /json/pointer: ..."
// for content.
struct SceneFileError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The scene in the file at `path`; its name is `path` as given. A model
// file (.obj, .gltf, .glb) is a scene of its own: its meshes under the
// sky, seen through its first camera or from the front at a distance that
// fits it. Throws SceneFileError, also when the file cannot be read. What
// models hold that is not drawn (textures, lights of their own...) is
// added to `warnings`, one line each, when given.
Scene load_scene_file(const std::string& path, std::vector<std::string>* warnings = nullptr);

// The scene described by `text`. `name` is the scene's name and what
// messages call the file; `base_folder` is where the file's relative paths
// (models) are resolved. Throws SceneFileError.
Scene parse_scene(std::string_view text, const std::string& name, const std::filesystem::path& base_folder = {},
                  std::vector<std::string>* warnings = nullptr);

}  // namespace corvane
