// Scenes from JSON files: the same Scene values the built-in scenes are.
// The format is described in docs/scene-format.md.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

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

// The scene in the file at `path`; its name is `path` as given. Throws
// SceneFileError, also when the file cannot be read.
Scene load_scene_file(const std::string& path);

// The scene described by `text`. `name` is the scene's name and what
// messages call the file; `base_folder` is where the file's relative paths
// would be resolved (version 1 names no other files). Throws SceneFileError.
Scene parse_scene(std::string_view text, const std::string& name, const std::filesystem::path& base_folder = {});

}  // namespace corvane
