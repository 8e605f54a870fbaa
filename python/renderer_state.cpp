/*
 * Converts a renderer's accumulation to a Python dict and reads such a dict back. Reading goes
 * from cheap to costly: the keys that identify the render, then the two counts, then the array
 * types and shapes, and last a check of the values as a whole. The result is a separate
 * RestoredState, so a refused state leaves the renderer as it was. Writing and reading must agree
 * on the key names and on the order of floats within a pixel.
 */
#include "renderer_state.hpp"

#include "arrays.hpp"

#include <pybind11/numpy.h>

#include <limits>
#include <optional>
#include <string>
#include <type_traits>

#include "hostkit/checkpoint.hpp"

namespace py = pybind11;

namespace corvane::python {

namespace {

// Rows come first in the shape, so `values` must hold the pixels row by row with `channels` floats
// each: height 2, width 3 and 10 channels need 60 floats.
py::array_t<float> float_image(std::vector<float>&& values, const Renderer& r, py::ssize_t channels) {
    return array_over(std::move(values),
                      {static_cast<py::ssize_t>(r.height()), static_cast<py::ssize_t>(r.width()), channels});
}

std::vector<float> sum_floats(const Film& film) {
    std::vector<float> out;
    out.reserve(film.sums().size() * 3);
    for (const Vec3& s : film.sums()) out.insert(out.end(), {s.x, s.y, s.z});
    return out;
}

std::vector<float> feature_floats(const Film& film) {
    std::vector<float> out;
    out.reserve(film.features().size() * kFeatureChannels);
    for (const FeatureSums& f : film.features()) {
        // read_state picks these ten up by position, 0 to 2 for odd, 3 to 5 for albedo, 6 to 8 for
        // normal and 9 for the inverse distance; a change of order here must be made there too.
        out.insert(out.end(), {f.odd.x, f.odd.y, f.odd.z, f.albedo.x, f.albedo.y, f.albedo.z, f.normal.x, f.normal.y,
                               f.normal.z, f.inverse_distance});
    }
    return out;
}

[[noreturn]] void refuse(const std::string& message) { throw py::value_error("restore: " + message); }

py::object entry(const py::dict& state, const char* key) {
    if (!state.contains(key)) refuse(std::string("the state has no '") + key + "' (give what sums() returned)");
    return state[key];
}

std::string shape_text(const py::array& a) {
    std::string text = "(";
    for (py::ssize_t i = 0; i < a.ndim(); ++i) {
        if (i > 0) text += ", ";
        text += std::to_string(a.shape(i));
    }
    // A single dimension is written as Python writes a one-element tuple, (5,), and two as (4, 6).
    return text + (a.ndim() == 1 ? ",)" : ")");
}

// The array under `key`, float32 of the renderer's image shape, contiguous.
py::array_t<float> image_entry(const py::dict& state, const char* key, const Renderer& r, py::ssize_t channels) {
    const py::object value = entry(state, key);
    // The dtype must already be float32: a float64 array or a plain list is refused, not
    // converted, since rounding would alter the sums.
    if (!py::isinstance<py::array>(value) || !py::array(value).dtype().equal(py::dtype::of<float>())) {
        refuse(std::string("'") + key + "' must be a float32 NumPy array");
    }
    const py::array array(value);
    const auto rows = static_cast<py::ssize_t>(r.height());
    const auto columns = static_cast<py::ssize_t>(r.width());
    // The number of dimensions is tested first, so that the shape(0) to shape(2) calls ask only
    // for axes that exist.
    if (array.ndim() != 3 || array.shape(0) != rows || array.shape(1) != columns || array.shape(2) != channels) {
        refuse(std::string("'") + key + "' has shape " + shape_text(array) + ", this renderer's is (" +
               std::to_string(rows) + ", " + std::to_string(columns) + ", " + std::to_string(channels) + ")");
    }
    return py::array_t<float, py::array::c_style>(array);
}

std::uint32_t count_entry(const py::dict& state, const char* key) {
    const py::object value = entry(state, key);
    // Python's bool is a subclass of int, so True passes as 1; a NumPy integer is not a Python int
    // and is refused.
    if (!py::isinstance<py::int_>(value)) refuse(std::string("'") + key + "' must be an int");
    int overflow = 0;
    // An int too large for long long sets `overflow` and raises nothing, so 2**70 is caught by the
    // flag, while 4294967296 fits and is caught by the range test below.
    const long long count = PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
    if (overflow != 0 || count < 0 || count > std::numeric_limits<std::uint32_t>::max()) {
        refuse(std::string("'") + key + "' must be 0 to 4294967295, not " + py::repr(value).cast<std::string>());
    }
    return static_cast<std::uint32_t>(count);
}

// The value under `key` as a T, or nothing for an int out of T's range;
// TypeError naming the key for another type.
template <class T>
std::optional<T> typed_entry(const py::dict& state, const char* key) {
    const py::object value = entry(state, key);
    try {
        return value.template cast<T>();
    } catch (const py::cast_error&) {
        // An int that T cannot hold is of the right type but can equal no value of this renderer.
        // Returning nothing makes check_equal report a mismatch, a ValueError, where a str under
        // the same key gives the TypeError below.
        if (std::is_integral_v<T> && py::isinstance<py::int_>(value)) return std::nullopt;
        throw py::type_error(std::string("restore: '") + key + "' must be " +
                             (std::is_floating_point_v<T> ? "a number" : "an int") + ", not " +
                             py::str(py::type::handle_of(value).attr("__name__")).template cast<std::string>());
    }
}

template <class T>
void check_equal(const py::dict& state, const char* key, T mine, const std::string& what) {
    // Floats are compared exactly, with no tolerance. A yaw written by state_of still matches,
    // because a float survives the trip through Python's double unchanged.
    if (typed_entry<T>(state, key) != std::optional<T>(mine)) {
        refuse("the state is of " + what + " than this renderer's ('" + key + "' " +
               py::repr(entry(state, key)).template cast<std::string>() + ", here " +
               py::repr(py::cast(mine)).template cast<std::string>() + ")");
    }
}

}  // namespace

// Takes no lock itself: the caller holds the GIL, as Python objects are made here, and keeps the
// renderer from changing meanwhile, or the counts and the sums could belong to different passes.
py::dict state_of(const Renderer& r) {
    py::dict state;
    state["width"] = r.width();
    state["height"] = r.height();
    state["samples"] = r.samples();
    state["feature_passes"] = r.film().feature_passes();
    state["yaw"] = r.yaw();
    state["pitch"] = r.pitch();
    state["seed"] = r.seed();
    state["scene_fingerprint"] = scene_fingerprint(r.scene());
    state["sums"] = float_image(sum_floats(r.film()), r, 3);
    state["features"] = float_image(feature_floats(r.film()), r, kFeatureChannels);
    return state;
}

RestoredState read_state(const py::handle& handle, const Renderer& r) {
    if (!py::isinstance<py::dict>(handle)) refuse("the state must be a dict, as sums() returns");
    const auto state = py::reinterpret_borrow<py::dict>(handle);
    // These come before the arrays so that a state of another render is refused by its cause, such
    // as the seed, and not by a later symptom such as an array's shape.
    check_equal(state, "width", r.width(), "another width");
    check_equal(state, "height", r.height(), "another height");
    check_equal(state, "scene_fingerprint", scene_fingerprint(r.scene()), "another scene");
    check_equal(state, "seed", r.seed(), "another seed");
    check_equal(state, "yaw", r.yaw(), "another view (set_camera first)");
    check_equal(state, "pitch", r.pitch(), "another view (set_camera first)");

    RestoredState restored;
    restored.samples = count_entry(state, "samples");
    restored.feature_passes = count_entry(state, "feature_passes");
    if (restored.feature_passes > restored.samples) refuse("'feature_passes' is more than 'samples'");
    const auto sums = image_entry(state, "sums", r, 3).unchecked<3>();
    const auto features = image_entry(state, "features", r, kFeatureChannels).unchecked<3>();
    restored.sums.resize(r.width() * r.height());
    restored.features.resize(restored.sums.size());
    for (py::ssize_t y = 0; y < sums.shape(0); ++y) {
        for (py::ssize_t x = 0; x < sums.shape(1); ++x) {
            // Row-major, as the film's own vectors were flattened: with a width of 4, y = 2 and x
            // = 3 give index 11.
            const auto i = static_cast<std::size_t>(y * sums.shape(1) + x);
            restored.sums[i] = {sums(y, x, 0), sums(y, x, 1), sums(y, x, 2)};
            const auto f = [&](py::ssize_t c) { return features(y, x, c); };
            restored.features[i] = {{f(0), f(1), f(2)}, {f(3), f(4), f(5)}, {f(6), f(7), f(8)}, f(9)};
        }
    }
    // Needs both counts and both filled vectors, so it runs last. A returned text describes the
    // problem and becomes the ValueError's message; nothing returned means the state is accepted.
    if (const std::optional<std::string> problem = cli::impossible_state(restored.samples, restored.feature_passes,
                                                                         r.width(), restored.sums, restored.features)) {
        refuse(*problem);
    }
    return restored;
}

}  // namespace corvane::python
