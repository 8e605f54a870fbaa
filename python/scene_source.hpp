// What a Renderer's scene= argument names: a built-in scene, a scene file
// or model, or a dict of a scene file's contents. Kept beside the renderer
// so that a pickled renderer can load the same scene again.
#pragma once

#include <pybind11/pybind11.h>

#include <string>
#include <vector>

#include "corvane/memory.hpp"
#include "corvane/scene.hpp"

namespace corvane::python {

struct SceneSource {
    enum class Kind { builtin, file, json };
    Kind kind = Kind::builtin;
    std::string name;         // the scene's name: a built-in name, the path as given, "<dict>"
    std::string json;         // a dict's contents as JSON
    std::string folder;       // the working folder when it was given: where relative paths start

    // Reads the argument. Raises TypeError for anything but a str,
    // os.PathLike, bytes or dict; ValueError for an unknown scene name
    // or a dict that is not JSON.
    static SceneSource of(const pybind11::handle& scene);

    // Raises FileNotFoundError for a scene file that does not exist: from
    // the working folder of now, or with `from_given_folder` from the folder
    // it was given in, wherever the process is now (for unpickling).
    void check_found(bool from_given_folder) const;
    // The scene, found as check_found finds it. Touches nothing of Python,
    // so that it may run without the GIL: the model loader's warnings are
    // appended to `warnings`. Throws SceneFileError (corvane.SceneError)
    // for a file that is not a scene.
    Scene load(std::vector<std::string>& warnings, bool from_given_folder, const MemoryLimit& images = {}) const;

    // Gives each warning to Python's warnings as a corvane.SceneWarning.
    static void warn(const std::vector<std::string>& warnings);

    pybind11::tuple to_tuple() const;
    static SceneSource from_tuple(const pybind11::tuple& values);
};

}  // namespace corvane::python
