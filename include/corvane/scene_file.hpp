// Scenes from JSON files: the same Scene values the built-in scenes are.
// The format is described in docs/scene-format.md.
#pragma once

#include <array>
#include <atomic>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/memory.hpp"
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

// A load ended early because another thread asked it to (StopLoadsWhen).
struct LoadStopped : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// While it lives, the scene loads this thread runs end soon after `stop` is
// set, throwing LoadStopped from their next check: between files, every few
// thousand lines of a model, between a model's meshes. A host's interrupt
// thus ends a long load without waiting for it.
class StopLoadsWhen {
public:
    explicit StopLoadsWhen(const std::atomic<bool>& stop);
    ~StopLoadsWhen();
    StopLoadsWhen(const StopLoadsWhen&) = delete;
    StopLoadsWhen& operator=(const StopLoadsWhen&) = delete;

private:
    const std::atomic<bool>* previous_;
};

// A file a scene was read from: its path as the loader formed it (the
// scene file's path as given, the others joined to its folder) and its
// bytes.
struct SceneSource {
    std::string path;
    std::string bytes;
};

// The extension of scene files, and of the model files a scene may be
// made of, in lower case; files are known by them in any case.
inline constexpr std::string_view kSceneFileExtension = ".json";
inline constexpr std::array<std::string_view, 3> kModelExtensions = {".obj", ".gltf", ".glb"};

// The model extensions as messages list them: ".obj, .gltf" then `last`
// then ".glb".
std::string model_extensions_text(const char* last = ", ");

// Whether a scene's name is a file's path rather than a built-in scene's:
// it has a folder in it or a scene or model file's extension (.json, .obj,
// .gltf, .glb, any case). The one rule of every host's "scene" argument.
bool is_scene_file(const std::string& scene);

// "" when `scene` is a built-in scene's name or a file's path
// (is_scene_file), else builtin_scene's refusal: "unknown scene 'NAME'
// (scenes: cornell, sky)". What hosts check their "scene" argument by
// before they read anything.
std::string scene_name_problem(const std::string& scene);

// The scene a host's "scene" argument names: the built-in scene of that
// name, else the scene file or model at that path (load_scene_file, whose
// files are appended to `read` when given). Throws std::invalid_argument
// with scene_name_problem's text for a name that is neither.
Scene load_named_scene(const std::string& scene, std::vector<std::string>* warnings = nullptr,
                       const MemoryLimit& images = {}, std::vector<SceneSource>* read = nullptr);

// The scene in the file at `path`; its name is `path` as given. A model
// file (.obj, .gltf, .glb) is a scene of its own: its meshes under the
// sky, seen through its first camera or from the front at a distance that
// fits it. Throws SceneFileError, also when the file cannot be read or is
// no regular file (a FIFO or a device is refused unread). What
// models hold that is not drawn (textures, lights of their own...) is
// added to `warnings`, one line each, when given. Each image file is
// decoded once, however many materials name it; one whose declared size
// does not fit in what is left of `images` is refused before it is decoded.
Scene load_scene_file(const std::string& path, std::vector<std::string>* warnings = nullptr,
                      const MemoryLimit& images = {});


// load_scene_file that also appends every file it read to `read`, once
// each, in the order first read (the scene file or model first): what
// another process needs to load the same scene, and what tells whether any
// of them has changed since.
Scene load_scene_file(const std::string& path, std::vector<SceneSource>& read,
                      std::vector<std::string>* warnings = nullptr, const MemoryLimit& images = {});

// The scene at `path` from `files` alone, never the disk: the files another
// process read with the call above. A file not among them cannot be read
// ("No such file or directory"), as on a disk without it.
Scene load_scene_from(const std::vector<SceneSource>& files, const std::string& path,
                      std::vector<std::string>* warnings = nullptr, const MemoryLimit& images = {});

// The scene described by `text`. `name` is the scene's name and what
// messages call the file; `base_folder` is where the file's relative paths
// (models) are resolved; its images are counted against `images` as
// load_scene_file counts them. Throws SceneFileError.
Scene parse_scene(std::string_view text, const std::string& name, const std::filesystem::path& base_folder = {},
                  std::vector<std::string>* warnings = nullptr, const MemoryLimit& images = {});

// The paths a scene file's `text` names, as written and in the order
// written: its mesh objects' models, its materials' textures, its
// environment map. Empty when the text is not JSON (parse_scene says what
// is wrong with it). For a host that must put a scene's files in place
// before it loads the scene (the browser viewer).
std::vector<std::string> scene_file_references(std::string_view text);

}  // namespace corvane
