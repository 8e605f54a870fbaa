/*
 * Turns Python's scene argument into a kind and a few strings, from which the scene can be loaded
 * now or after a trip through a pickled tuple. of() chooses the kind and, for files and dicts,
 * notes the working folder. check_found and warn use Python and need the GIL, while load does not,
 * so it collects its warnings for warn to give out afterwards.
 */
#include "scene_source.hpp"

#include <cerrno>
#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "corvane/scene_file.hpp"
#include "hostkit/options.hpp"  // the command line's rule for what is a file

namespace py = pybind11;

namespace corvane::python {

namespace {

// A path as the operating system takes it: bytes, whatever Python's str held.
std::string os_path(const py::handle& path) { return py::module_::import("os").attr("fsencode")(path).cast<std::string>(); }

std::string working_folder() { return std::filesystem::current_path().string(); }

// Anything JSON cannot hold but NumPy can give as a list or number.
py::object numpy_to_json(const py::handle& value) {
    // json.dumps calls this for each object it cannot encode and then encodes what is returned, so
    // an array becomes a nested list and a NumPy scalar a plain number.
    if (py::hasattr(value, "tolist")) return value.attr("tolist")();
    throw py::type_error("scene dict: a " + py::str(py::type::handle_of(value).attr("__name__")).cast<std::string>() +
                         " is not JSON (use numbers, strings, lists and dicts)");
}

// Built-in names win over files. A file that shares such a name can still be reached as bytes, as
// an os.PathLike or with a leading "./", since the comparison is of the whole string.
SceneSource from_name(const py::str& scene) {
    for (const std::string_view name : kBuiltinScenes) {
        if (scene.equal(py::str(name.data(), name.size()))) return {SceneSource::Kind::builtin, std::string(name), "", ""};
    }
    std::string path;
    try {
        // fsencode fails for a str the file system encoding cannot express. The path then stays
        // empty, the file test is skipped, and the name is reported as unknown below.
        path = os_path(scene);
    } catch (const py::error_already_set&) {  // no form a file could be named by
    }
    if (!path.empty() && corvane::is_scene_file(path)) return {SceneSource::Kind::file, path, "", working_folder()};
    // A str without a UTF-8 form (a lone surrogate) is named by the bytes
    // it would have, which the library's message escapes.
    const py::bytes utf8 = scene.attr("encode")("utf-8", "surrogatepass");
    throw py::value_error(corvane::scene_name_problem(utf8.cast<std::string>()));
}

SceneSource from_dict(const py::dict& scene) {
    const py::object dumps = py::module_::import("json").attr("dumps");
    // Without allow_nan=False, dumps would write NaN and Infinity, which are not JSON; with it
    // they raise ValueError here.
    const std::string json = dumps(scene, py::arg("allow_nan") = false, py::arg("default") = py::cpp_function(numpy_to_json))
                                 .cast<std::string>();
    return {SceneSource::Kind::json, "<dict>", json, working_folder()};
}

[[noreturn]] void file_not_found(const std::string& path) {
    const py::object error = py::module_::import("builtins").attr("FileNotFoundError")(
        ENOENT, "no such scene file", py::module_::import("os").attr("fsdecode")(py::bytes(path)));
    // Sets the exception as Python's current error first, because error_already_set takes over
    // whatever error is pending when it is constructed.
    PyErr_SetObject(error.get_type().ptr(), error.ptr());
    throw py::error_already_set();
}

}  // namespace

SceneSource SceneSource::of(const py::handle& scene) {
    if (py::isinstance<py::str>(scene)) return from_name(py::reinterpret_borrow<py::str>(scene));
    if (py::isinstance<py::dict>(scene)) return from_dict(py::reinterpret_borrow<py::dict>(scene));
    // These can only mean a path, so built-in names are not tried and existence is left to
    // check_found.
    if (py::isinstance<py::bytes>(scene) || py::hasattr(scene, "__fspath__")) {
        return {Kind::file, os_path(scene), "", working_folder()};
    }
    throw py::type_error("scene must be a built-in scene's name, a scene file's path or a dict of a scene file's "
                         "contents, not " +
                         py::str(py::type::handle_of(scene).attr("__name__")).cast<std::string>());
}

namespace {

std::string file_path(const SceneSource& s, bool from_given_folder) {
    // An absolute name replaces the folder when joined: "/work" and "a.json" give "/work/a.json",
    // but "/data/a.json" stays as it is.
    return from_given_folder ? (std::filesystem::path(s.folder) / s.name).string() : s.name;
}

}  // namespace

void SceneSource::check_found(bool from_given_folder) const {
    if (kind != Kind::file) return;
    const std::string path = file_path(*this, from_given_folder);
    // Any other failure to look (a folder it may not enter) is the loader's to report.
    std::error_code error;
    if (!std::filesystem::exists(path, error) && !error) file_not_found(path);
}

Scene SceneSource::load(std::vector<std::string>& warnings, bool from_given_folder, const MemoryLimit& images) const {
    switch (kind) {
    case Kind::builtin: return builtin_scene(name);
    case Kind::file: {
        Scene scene = load_scene_file(file_path(*this, from_given_folder), &warnings, images);
        // The scene keeps the name the user gave, whichever folder the file was loaded from.
        scene.name = name;
        return scene;
    }
    // A dict's relative paths start at the recorded folder in both cases, so `from_given_folder`
    // plays no part here.
    case Kind::json: return parse_scene(json, name, folder, &warnings, images);
    }
    throw std::logic_error("scene source of no kind");
}

void SceneSource::warn(const std::vector<std::string>& warnings) {
    const py::object warn = py::module_::import("warnings").attr("warn");
    const py::object category = py::module_::import("corvane._core").attr("SceneWarning");
    // If the user's filters turn warnings into errors, the first call throws and the remaining
    // lines are not given.
    for (const std::string& line : warnings) warn(line, category, 1);
}

py::tuple SceneSource::to_tuple() const {
    // Bytes, not str, because a path need not be valid UTF-8. from_tuple reads the four values
    // back by position.
    return py::make_tuple(static_cast<int>(kind), py::bytes(name), py::bytes(json), py::bytes(folder));
}

SceneSource SceneSource::from_tuple(const py::tuple& values) {
    const int kind = values[0].cast<int>();
    // Checked before the cast to Kind, and relies on json being the last enumerator: 0 to 2 pass,
    // -1 and 3 are refused.
    if (kind < 0 || kind > static_cast<int>(Kind::json)) throw py::value_error("not a pickled corvane.Renderer");
    return {static_cast<Kind>(kind), values[1].cast<std::string>(), values[2].cast<std::string>(),
            values[3].cast<std::string>()};
}

}  // namespace corvane::python
