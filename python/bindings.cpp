#include "bindings.hpp"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>  // std::optional: None

#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "corvane/api.hpp"
#include "corvane/renderer.hpp"
#include "corvane/version.hpp"

namespace py = pybind11;

namespace corvane::python {

// An integer argument as Python holds it, of any size. pybind11's own
// conversion to a C++ integer refuses one out of range with a TypeError
// about the signature; sizes and counts out of range are ValueErrors that
// say what the range is.
struct Int {
    py::int_ value;
};

}  // namespace corvane::python

namespace pybind11::detail {

template <>
struct type_caster<corvane::python::Int> {
    PYBIND11_TYPE_CASTER(corvane::python::Int, const_name("int"));

    // Anything with __index__ (int, bool, NumPy integers); not float or str.
    bool load(handle source, bool /*convert*/) {
        PyObject* index = PyNumber_Index(source.ptr());
        if (index == nullptr) {
            PyErr_Clear();
            return false;
        }
        value.value = reinterpret_steal<int_>(index);
        return true;
    }
};

}  // namespace pybind11::detail

namespace corvane::python {

namespace {

// The flat calls' refusal of an empty image, for renderers made from Python too.
constexpr const char* kSizeMessage = "image width and height must be at least 1";

// Hands a vector's storage to NumPy without a copy: the capsule owns the
// vector and frees it with the last array that views it.
template <class T>
py::array_t<T> array_over(std::vector<T>&& values, std::vector<py::ssize_t> shape) {
    auto owned = std::make_unique<std::vector<T>>(std::move(values));
    const T* data = owned->data();
    py::capsule owner(owned.get(), [](void* p) { delete static_cast<std::vector<T>*>(p); });
    owned.release();
    return py::array_t<T>(std::move(shape), data, owner);
}

// The value, or the nearest bound of a 64-bit integer for one beyond them:
// every caller refuses both bounds.
std::int64_t saturated(const Int& number) {
    int overflow = 0;
    const long long value = PyLong_AsLongLongAndOverflow(number.value.ptr(), &overflow);
    if (overflow > 0) return std::numeric_limits<std::int64_t>::max();
    if (overflow < 0) return std::numeric_limits<std::int64_t>::min();
    if (value == -1 && PyErr_Occurred() != nullptr) throw py::error_already_set();
    return value;
}

// Compared as Python strings (any str is a name, even one with no UTF-8
// form) and shown as repr() writes it, so that a NUL or control character
// neither cuts nor garbles the message.
Scene scene_named(const py::str& scene) {
    for (const std::string_view name : kBuiltinScenes) {
        if (scene.equal(py::str(name.data(), name.size()))) return builtin_scene(name);
    }
    throw py::value_error("unknown scene " + py::repr(scene).cast<std::string>() + ": choose 'cornell' or 'sky'");
}

// A side the library can be asked about. One beyond 64 bits is far past any
// buffer: the library's own message, with the numbers as given.
std::uint64_t image_size(const Int& width, const Int& height, const Int& side) {
    if (saturated(width) < 1 || saturated(height) < 1) throw py::value_error(kSizeMessage);
    if (saturated(side) == std::numeric_limits<std::int64_t>::max()) {
        const auto decimal = [](const Int& n) { return py::str(py::handle(n.value)).cast<std::string>(); };
        throw py::value_error("image size " + decimal(width) + "x" + decimal(height) + " is too large");
    }
    return static_cast<std::uint64_t>(saturated(side));
}

// The flat calls take 32-bit sizes; 0 is left for pt_init to refuse.
std::uint32_t flat_size(const Int& side) {
    const std::int64_t pixels = saturated(side);
    if (pixels < 0) throw py::value_error(kSizeMessage);
    if (pixels > std::numeric_limits<std::uint32_t>::max()) {
        throw py::value_error("image width and height must be at most 4294967295");
    }
    return static_cast<std::uint32_t>(pixels);
}

// Both renderers count samples in 32 bits.
std::uint32_t pass_count(const Int& number) {
    const std::int64_t passes = saturated(number);
    if (passes < 0) throw py::value_error("passes must not be negative");
    if (passes > std::numeric_limits<std::uint32_t>::max()) throw py::value_error("passes must be at most 4294967295");
    return static_cast<std::uint32_t>(passes);
}

// A renderer of its own, outside the process-wide one. Several Python
// threads may share it: every call that reads or changes the accumulation
// takes the mutex, and waits for it with the GIL released so that a render
// in another thread can finish its pass.
class PythonRenderer {
    // Runs `operation` on the renderer under the mutex, without the GIL.
    template <class Operation>
    auto locked(Operation&& operation) {
        const py::gil_scoped_release release;
        const std::lock_guard lock(mutex_);
        return operation(renderer_);
    }

public:
    PythonRenderer(const Int& width, const Int& height, const py::str& scene)
        : renderer_(image_size(width, height, width), image_size(width, height, height), scene_named(scene)) {}

    void render(const Int& count) {
        const std::uint32_t passes = pass_count(count);
        for (std::uint32_t i = 0; i < passes; ++i) {
            {
                const py::gil_scoped_release release;
                const std::lock_guard lock(mutex_);
                renderer_.render_pass();
            }
            // Ctrl-C is seen here, between passes: the passes done so far stay.
            if (PyErr_CheckSignals() != 0) throw py::error_already_set();
        }
    }

    py::array_t<std::uint8_t> frame() {
        std::vector<std::uint8_t> rgba = locked([](const Renderer& r) { return r.film().to_rgba8(); });
        return array_over(std::move(rgba), {rows(), columns(), 4});
    }

    py::array_t<float> linear() {
        std::vector<float> rgb = locked([](const Renderer& r) { return r.film().linear(); });
        return array_over(std::move(rgb), {rows(), columns(), 3});
    }

    // A feature buffer of the film: `channels` floats per pixel.
    template <class Buffer>
    py::array_t<float> feature(Buffer buffer, py::ssize_t channels) {
        std::vector<float> values = locked([&](const Renderer& r) { return buffer(r.film()); });
        if (channels == 1) return array_over(std::move(values), {rows(), columns()});
        return array_over(std::move(values), {rows(), columns(), channels});
    }
    py::array_t<float> albedo() { return feature([](const Film& f) { return f.albedo(); }, 3); }
    py::array_t<float> normal() { return feature([](const Film& f) { return f.normal(); }, 3); }
    py::array_t<float> depth() { return feature([](const Film& f) { return f.depth(); }, 1); }
    py::array_t<float> variance() { return feature([](const Film& f) { return f.variance(); }, 3); }

    py::array_t<float> denoised() { return feature([](const Film& f) { return f.denoised(); }, 3); }

    std::optional<double> noise() {
        return locked([](const Renderer& r) { return estimated_psnr(r.film().row_errors(), r.width() * r.height()); });
    }

    void set_camera(float yaw, float pitch) {
        locked([=](Renderer& r) { r.set_camera(yaw, pitch); });
    }

    void set_seed(std::uint32_t seed) {
        locked([=](Renderer& r) { r.set_seed(seed); });
    }

    std::uint32_t samples() { return locked([](const Renderer& r) { return r.samples(); }); }
    std::uint32_t seed() { return locked([](const Renderer& r) { return r.seed(); }); }
    float yaw() { return locked([](const Renderer& r) { return r.yaw(); }); }
    float pitch() { return locked([](const Renderer& r) { return r.pitch(); }); }
    // Fixed at creation: no lock needed.
    std::uint64_t width() const { return renderer_.width(); }
    std::uint64_t height() const { return renderer_.height(); }
    const std::string& scene() const { return renderer_.scene().name; }

    std::string repr() {
        return "corvane.Renderer(" + std::to_string(width()) + ", " + std::to_string(height()) + ", scene='" +
               scene() + "') with " + std::to_string(samples()) + " samples";
    }

private:
    py::ssize_t rows() const { return static_cast<py::ssize_t>(renderer_.height()); }
    py::ssize_t columns() const { return static_cast<py::ssize_t>(renderer_.width()); }

    std::mutex mutex_;
    Renderer renderer_;
};

void bind_renderer(py::module_& m) {
    py::class_<PythonRenderer>(m, "Renderer", R"doc(A progressive path tracer of one built-in scene.

Every pass adds one sample to every pixel; frame() and linear() give the
running average so far. The image is the same bit for bit for any thread
count. A Renderer is independent of the process-wide renderer that the
pt_* functions drive.

    >>> r = corvane.Renderer(64, 48, scene="sky")
    >>> r.render(passes=16)
    >>> r.frame().shape
    (48, 64, 4)
)doc")
        .def(py::init<const Int&, const Int&, const py::str&>(), py::arg("width"), py::arg("height"),
             py::arg("scene") = "cornell", R"doc(Creates a renderer of width x height pixels at the scene's start view.

scene is "cornell" (the Cornell box) or "sky" (spheres on a checkered
ground under the sky). Raises ValueError for a size below 1, a size too
large to hold, or an unknown scene (named as repr() writes it).
)doc")
        .def("render", &PythonRenderer::render, py::arg("passes") = 1, R"doc(Runs `passes` passes (one sample per pixel each) on all cores.

passes is 0 to 4294967295 (samples are counted in 32 bits), else
ValueError.

The GIL is released while a pass runs, so other Python threads go on.
Ctrl-C stops the render at the next pass boundary and raises
KeyboardInterrupt; the passes done so far are kept and the renderer can
go on rendering.
)doc")
        .def("frame", &PythonRenderer::frame, R"doc(The running average as an 8-bit image: a new uint8 array of shape
(height, width, 4), R G B A with alpha 255, rows from the top.
)doc")
        .def("linear", &PythonRenderer::linear, R"doc(The running average as linear light: a new float32 array of shape
(height, width, 3), R G B, rows from the top, unclamped. These are the
values the command line writes to PFM and OpenEXR files.
)doc")
        .def("albedo", &PythonRenderer::albedo, R"doc(The average albedo of each sample's first non-specular hit: a new
float32 array of shape (height, width, 3). Seen in a mirror, it is times
the mirror's colour; an emitter or an escaping ray gives the colour it
shows, at most 1.
)doc")
        .def("normal", &PythonRenderer::normal, R"doc(The average shading normal at that hit, facing the ray, in world
space: a new float32 array of shape (height, width, 3); 0 for escaping
rays, so shorter than 1 where a pixel sees an edge or the background.
)doc")
        .def("depth", &PythonRenderer::depth, R"doc(The harmonic mean of the path's length to that hit: a new float32
array of shape (height, width); infinity where every sample escaped.
)doc")
        .def("variance", &PythonRenderer::variance, R"doc(The estimated variance of each pixel's average in linear(), from the
even and odd passes: a new float32 array of shape (height, width, 3);
infinity before two passes.
)doc")
        .def("denoised", &PythonRenderer::denoised, R"doc(The running average denoised: a new float32 array of shape (height,
width, 3) like linear(), filtered along the albedo, normal and depth
buffers as far as each pixel's noise allows. The same values as
corvane render --denoise writes to PFM and OpenEXR files.
)doc")
        .def("noise", &PythonRenderer::noise, R"doc(The estimated PSNR in dB of frame() against the converged image, from
the even and odd passes (what corvane render --noise-target stops at), or
None before two passes.
)doc")
        .def("set_camera", &PythonRenderer::set_camera, py::arg("yaw"), py::arg("pitch"), R"doc(Turns the camera to absolute angles in radians and restarts the accumulation.
)doc")
        .def("set_seed", &PythonRenderer::set_seed, py::arg("seed"), R"doc(Renders the same view with noise independent of seed 0's (the usual image), and restarts the accumulation.

seed is 0 to 4294967295, else TypeError. An image of another seed is the
honest reference to measure an image's noise against.
)doc")
        .def_property_readonly("seed", &PythonRenderer::seed, "The seed of the noise, 0 for the usual image.")
        .def_property_readonly("samples", &PythonRenderer::samples,
                               "Passes since creation or the last camera change.")
        .def_property_readonly("width", &PythonRenderer::width, "Image width in pixels.")
        .def_property_readonly("height", &PythonRenderer::height, "Image height in pixels.")
        .def_property_readonly("scene", &PythonRenderer::scene, "The scene's name, 'cornell' or 'sky'.")
        .def_property_readonly("yaw", &PythonRenderer::yaw, "The camera's yaw in radians.")
        .def_property_readonly("pitch", &PythonRenderer::pitch, "The camera's pitch in radians.")
        .def("__repr__", &PythonRenderer::repr);
}

void bind_flat_calls(py::module_& m) {
    // The process-wide lock is held for a whole call: the GIL is not, so
    // other Python threads go on (and a thread waiting for the lock does not
    // stall them).
    using released = py::call_guard<py::gil_scoped_release>;
    m.def(
        "pt_init",
        [](const Int& width, const Int& height, bool sky) { pt_init(flat_size(width), flat_size(height), sky); },
        py::arg("width"), py::arg("height"), py::arg("sky") = false, R"doc(Replaces the process-wide renderer with a new one (the sky scene when sky
is true, else the Cornell box). A size of 0 or above 4294967295 raises
ValueError and keeps the current renderer.
)doc");
    m.def(
        "pt_render",
        [](const Int& count) {
            const std::uint32_t passes = pass_count(count);
            const py::gil_scoped_release release;
            pt_render(passes);
        },
        py::arg("passes"), R"doc(Runs `passes` passes (0 to 4294967295) on the process-wide renderer
under one hold of its lock; Ctrl-C takes effect when the call returns
(Renderer.render stops between passes).
)doc");
    m.def(
        "pt_frame",
        [] {
            std::vector<std::uint8_t> rgba;
            {
                const py::gil_scoped_release release;
                rgba = pt_frame();
            }
            const auto size = static_cast<py::ssize_t>(rgba.size());
            return array_over(std::move(rgba), {size});
        },
        R"doc(The process-wide renderer's running average: a flat uint8 array of
4 * width * height bytes, R G B 255, rows from the top.
)doc");
    m.def("pt_samples", &pt_samples, released(),
          "Passes since the process-wide renderer was created or its camera last changed.");
    m.def("pt_set_camera", &pt_set_camera, py::arg("yaw"), py::arg("pitch"), released(),
          "Turns the process-wide renderer's camera to absolute angles in radians; restarts the accumulation.");
    m.def("pt_threads", &pt_threads, "Worker threads of the pool that runs passes.");
}

}  // namespace

void bind(py::module_& m) {
    m.doc() = R"doc(Corvane: a small progressive Monte-Carlo path tracer.

Renderer(width, height, scene="cornell") renders one of two built-in
scenes ("cornell", "sky"); render(passes) adds samples, frame() and
linear() return NumPy arrays of the running average.

The pt_* functions drive the module's own process-wide renderer, one for
all Python code in the process. It is separate from that of any C++ code
linked into the same process: the module carries its own copy of the
library, so a C++ host's pt_init and pt_render do not show in the
module's pt_samples or pt_frame. Once a pass of that renderer has failed,
every pt_* call but pt_threads raises RuntimeError.

Sizes and pass counts are Python ints of any size: out of range they
raise ValueError, as unknown scene names do.
)doc";
    m.attr("__version__") = CORVANE_VERSION;
    bind_renderer(m);
    bind_flat_calls(m);
    m.def("threads", &pt_threads, "Worker threads a render uses (the machine's cores).");
}

}  // namespace corvane::python
