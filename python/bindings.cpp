/*
 * Fills a Python module with the Renderer class, the pt_* functions over one process-wide
 * renderer, and an exception and a warning type for scenes. bind() is the entry: it sets the
 * module's text and version, registers the two types, then calls bind_renderer and
 * bind_flat_calls. Renderer's methods go straight to PythonRenderer, which does its own checks and
 * locking, while for the flat calls the size and pass checks sit in the wrappers here. Arguments
 * taken as Int accept a Python integer of any size and are range-checked in C++, so their
 * ValueErrors come from that code and not from pybind11.
 */
#include "bindings.hpp"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>  // std::optional: None

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "arrays.hpp"
#include "corvane/api.hpp"
#include "corvane/scene_file.hpp"
#include "corvane/version.hpp"
#include "int_argument.hpp"
#include "python_renderer.hpp"

namespace py = pybind11;

namespace corvane::python {

namespace {

// Declares the Python class Renderer. The docstrings are what help() shows and what callers rely
// on, so a changed default, range or exception has to change there as well as in PythonRenderer.
// Where a method takes Int, an out-of-range number reaches C++ and becomes a ValueError; set_seed
// takes a plain 32-bit integer, so pybind11 itself turns away -1 or 4294967296 with a TypeError.
void bind_renderer(py::module_& m) {
    // No holder is named, so pybind11 uses std::unique_ptr, the type that create and unpickled
    // return: the Python object takes over that pointer and deletes the PythonRenderer when it is
    // collected. The class object is kept in a variable because its __module__ is set after the
    // methods are added.
    py::class_<PythonRenderer> renderer(m, "Renderer", R"doc(A progressive path tracer of one scene.

Every pass adds one sample to every pixel; frame() and linear() give the
running average so far. The image is the same bit for bit for any thread
count. A Renderer is independent of the process-wide renderer that the
pt_* functions drive. In Jupyter a renderer shows its frame.

    >>> r = corvane.Renderer(64, 48, scene="sky")
    >>> r.render(passes=16)
    >>> r.frame().shape
    (48, 64, 4)
    >>> r.save("sky.png")
)doc");
    // py::kw_only() makes the arguments after it keyword-only: render(16, time=2) is accepted and
    // render(16, 2) is a TypeError, so those options can be reordered or extended without breaking
    // callers. Defaults given with py::arg become Python objects once, when this runs. The
    // py::pickle pair has to agree on its state type, a tuple: pickled() makes it and unpickled()
    // builds a new renderer from it.
    renderer
        .def(py::init(&PythonRenderer::create), py::arg("width"), py::arg("height"), py::arg("scene") = "cornell",
             py::arg("threads") = py::none(),
             R"doc(Creates a renderer of width x height pixels at the scene's start view.

scene is one of:
- a built-in scene's name: "cornell" (the Cornell box) or "sky" (spheres
  on a checkered ground under the sky);
- a scene file or model: a str holding a '/' or ending in .json, .obj,
  .gltf or .glb (the command line's rule), or any os.PathLike or bytes;
- a dict with a scene file's contents, for scenes built in code; its
  relative paths start from the current folder. NumPy numbers and arrays
  may stand for numbers and lists.

threads is the most worker threads a pass uses (None: all cores); the
image does not depend on it.

Raises ValueError for a size below 1, a size too large to count, or an
unknown scene name; FileNotFoundError for a scene file that does not
exist; corvane.SceneError (a ValueError) with the file and the place for
one that is not a valid scene; MemoryError, naming the size and the memory
needed, for an image that would not fit in the memory available.
)doc")
        .def("render", &PythonRenderer::render, py::arg("passes") = py::none(), py::kw_only(),
             py::arg("time") = py::none(), py::arg("noise_target") = py::none(), py::arg("progress") = py::none(),
             R"doc(Renders more passes (one sample per pixel each) on the renderer's threads,
stopping as corvane render does.

passes is how many passes to add, 0 to 4294967295 (samples are counted in
32 bits), else ValueError. time is a budget in seconds: the render stops
after the pass during which it ran out, so at least one pass runs.
noise_target is a PSNR in dB: the render stops after the first pass whose
estimate (noise()) reaches it, and renders nothing when the renderer is
there already. Given together, the first bound reached stops the render;
time or noise_target without passes run until then or until the renderer
holds 1048576 samples (beyond that the sums drift from the exact average).
With none of them, one pass.

progress is None, shown when interactive (a notebook, or sys.stderr on a
terminal): a tqdm bar when tqdm is installed, else one updating line;
True, shown always; False, never; or a function called after every pass
with (samples done, total), the renderer's running count and where the
pass count ends this render. An exception it raises stops the render
there, like Ctrl-C.

The GIL is released while a pass runs, so other Python threads go on.
Ctrl-C stops the render at the next pass boundary and raises
KeyboardInterrupt; the passes done so far are kept and the renderer can
go on rendering.
)doc")
        .def("frame", &PythonRenderer::frame, py::kw_only(), py::arg("exposure") = 0.0,
             py::arg("view") = "standard", R"doc(The running average as an 8-bit image: a new uint8 array of shape
(height, width, 4), R G B A with alpha 255, rows from the top.

exposure scales the light by 2**exposure (stops, EV) and view is the
display curve, "standard" (the values as they are) or "filmic" (which
rolls highlights off instead of clipping them), as corvane render's
--exposure and --view. Raises ValueError for an exposure that is not a
finite number or another view.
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
array of shape (height, width); 0 ("no surface") where every sample
escaped to the sky, and before the first pass, so that every value is
finite. The denoiser and OpenEXR files use the same depths, with the sky
at infinity.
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
        .def("noise", &PythonRenderer::noise, py::kw_only(), py::arg("whole_frame") = false,
             R"doc(The estimated PSNR in dB of frame() against the converged image, from
the even and odd passes, or None before two passes: by default of the worst
32x32 tile that shows a surface (what noise_target and corvane render
--noise-target stop at), with whole_frame=True of every pixel.
)doc")
        .def("set_camera", &PythonRenderer::set_camera, py::arg("yaw"), py::arg("pitch"), R"doc(Turns the camera to absolute angles in radians and restarts the accumulation.

Raises ValueError for an angle that is not a finite number.
)doc")
        .def("set_seed", &PythonRenderer::set_seed, py::arg("seed"), R"doc(Renders the same view with noise independent of seed 0's (the usual image), and restarts the accumulation.

seed is 0 to 4294967295, else TypeError. An image of another seed is the
honest reference to measure an image's noise against.
)doc")
        .def("save", &PythonRenderer::save, py::arg("path"), py::arg("denoise") = false, py::arg("aovs") = false,
             py::kw_only(), py::arg("exposure") = 0.0, py::arg("view") = "standard",
             R"doc(Writes the running average to a file, in the format its extension names
(any case): .png (8-bit, with a gAMA chunk and the settings as text),
.pfm (linear floats) or .exr (linear floats, the settings as attributes;
with aovs=True also the feature layers). The same bytes as corvane render
writes for the same settings and passes; denoise=True writes the denoised
image, as --denoise does. exposure and view change a PNG file's pixels as
in frame() (PFM and OpenEXR files stay linear: ValueError for them).

The file is replaced as a whole, never left half-written. Raises
ValueError for another extension, OSError when it cannot be written.
)doc")
        .def("_repr_png_", &PythonRenderer::png, py::arg("denoise") = py::none(),
             "The frame as PNG file bytes, for Jupyter, at the display of set_display (denoised when denoise is\n"
             "True, or when None and set_display asked for it).")
        .def("set_display", &PythonRenderer::set_display, py::kw_only(), py::arg("exposure") = 0.0,
             py::arg("view") = "standard", py::arg("denoise") = false,
             R"doc(How Jupyter shows this renderer (_repr_png_): the exposure and view of
frame(), and the denoised image when denoise is True. Raises ValueError
as frame() does and then changes nothing. Not pickled.
)doc")
        .def_property_readonly("display", &PythonRenderer::display,
                               "How Jupyter shows this renderer: a dict of set_display's exposure, view and denoise.")
        .def("sums", &PythonRenderer::sums, R"doc(The accumulation so far, to continue it in another renderer or process
with restore(): a dict of "sums", a float32 array (height, width, 3) of
the pixels' sums; "features", float32 (height, width, 10): per pixel the
odd passes' sum (R G B), the albedo (R G B) and normal (X Y Z) sums and the
sum of 1/distance; the counts "samples" and "feature_passes"; and what
the sums depend on: "width", "height", "yaw", "pitch", "seed" and
"scene_fingerprint". np.savez(file, **state) keeps it; the arrays are new.
)doc")
        .def("restore", &PythonRenderer::restore, py::arg("state"), R"doc(Continues the accumulation in a state from sums(): the renderer then
holds its samples, and further passes give exactly the image an
uninterrupted render would. The renderer must have the same size, scene,
view and seed (set_camera and set_seed first); raises ValueError naming
what differs, or what is missing or of the wrong shape or type, and
changes nothing then.
)doc")
        .def(py::pickle([](PythonRenderer& r) { return r.pickled(); },
                        [](const py::tuple& values) { return PythonRenderer::unpickled(values); }))
        .def_property_readonly("seed", &PythonRenderer::seed, "The seed of the noise, 0 for the usual image.")
        .def_property_readonly("samples", &PythonRenderer::samples,
                               "Passes since creation or the last camera change.")
        .def_property_readonly("width", &PythonRenderer::width, "Image width in pixels.")
        .def_property_readonly("height", &PythonRenderer::height, "Image height in pixels.")
        .def_property_readonly("scene", &PythonRenderer::scene,
                               "The scene's name: a built-in name, a scene file's path as given, or '<dict>'.")
        .def_property_readonly("threads", &PythonRenderer::threads, "The worker threads a pass uses.")
        .def_property_readonly("yaw", &PythonRenderer::yaw, "The camera's yaw in radians.")
        .def_property_readonly("pitch", &PythonRenderer::pitch, "The camera's pitch in radians.")
        .def("__repr__", &PythonRenderer::repr);
    // Named where users import it from, for repr() and pickle.
    renderer.attr("__module__") = "corvane";
}

// Adds the functions that work on the process-wide renderer. pt_init, pt_render and pt_frame are
// wrapped in lambdas because they read Python integers before the library call or build an array
// after it; the other three need no such step and are bound directly.
void bind_flat_calls(py::module_& m) {
    // The process-wide lock is held for a whole call: the GIL is not, so
    // other Python threads go on (and a thread waiting for the lock does not
    // stall them).
    using released = py::call_guard<py::gil_scoped_release>;
    // Both sizes are checked before pt_init is entered, so a number that flat_size refuses, such
    // as -1 or 4294967296, never reaches the renderer in place. A 0 passes flat_size and is left
    // to pt_init.
    m.def(
        "pt_init",
        [](const Int& width, const Int& height, bool sky) { pt_init(flat_size(width), flat_size(height), sky); },
        py::arg("width"), py::arg("height"), py::arg("sky") = false, R"doc(Replaces the process-wide renderer with a new one (the sky scene when sky
is true, else the Cornell box). A size of 0 or above 4294967295 raises
ValueError and keeps the current renderer.
)doc");
    // Takes Int rather than a 32-bit integer so that 4294967296 gives the ValueError of pass_count
    // instead of a TypeError about the signature.
    m.def(
        "pt_render",
        [](const Int& count) {
            // Needs the GIL, as it reads a Python integer and may raise a Python exception, so it
            // has to come before the release.
            const std::uint32_t passes = pass_count(count);
            // Lives to the end of the lambda. Its destructor takes the GIL back also when
            // pt_render throws, so that pybind11 can turn the exception into a Python one.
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
                // The closing brace of this block takes the GIL back. Without the block, the
                // capsule and the array below would be made without the GIL, which CPython does
                // not allow; `rgba` is declared outside it to survive until then.
                const py::gil_scoped_release release;
                rgba = pt_frame();
            }
            // Read before the vector is moved from. For 64 x 48 pixels it is 4 * 64 * 48 = 12288.
            const auto size = static_cast<py::ssize_t>(rgba.size());
            // A single extent makes a flat array, (12288,) for that size, over the vector's own
            // storage; Renderer.frame gives three extents instead.
            return array_over(std::move(rgba), {size});
        },
        R"doc(The process-wide renderer's running average: a flat uint8 array of
4 * width * height bytes, R G B 255, rows from the top.
)doc");
    // The guard is built after pybind11 has converted the arguments and is gone before it converts
    // the result, so only the C++ call runs without the GIL. That suits functions whose own code
    // touches no Python object.
    m.def("pt_samples", &pt_samples, released(),
          "Passes since the process-wide renderer was created or its camera last changed.");
    m.def("pt_set_camera", &pt_set_camera, py::arg("yaw"), py::arg("pitch"), released(),
          "Turns the process-wide renderer's camera to absolute angles in radians; restarts the accumulation.");
    m.def("pt_threads", &pt_threads, "Worker threads of the pool that runs passes.");
}

}  // namespace

// Everything the module offers is added to `m` here, so a test build that calls it gets the same
// interface as the module itself.
void bind(py::module_& m) {
    m.doc() = R"doc(Corvane: a small progressive Monte-Carlo path tracer.

Renderer(width, height, scene="cornell") renders a built-in scene
("cornell", "sky"), a scene file or model (JSON, OBJ, glTF, GLB) or a
scene described by a dict; render(passes) adds samples, frame() and
linear() return NumPy arrays of the running average, save(path) writes
PNG, PFM or OpenEXR files, sums() and restore() carry a render across
processes, and pickling does the same for a whole renderer.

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
    // Creates the Python class and registers a translator: a SceneFileError that leaves a bound
    // function arrives as SceneError with its what() as the message. The base class makes `except
    // ValueError` catch it too.
    const auto scene_error = py::register_exception<SceneFileError>(m, "SceneError", PyExc_ValueError);
    scene_error.attr("__module__") = "corvane";
    scene_error.attr("__doc__") =
        "A scene file or scene dict that is not a valid scene: the message names the file and the place.";
    // Made with the C API: unlike SceneError it stands for no C++ exception, so there is nothing
    // to translate. The qualified name sets the class's __module__ to corvane, and with
    // UserWarning as its base Python's default filters show it.
    PyObject* scene_warning = PyErr_NewExceptionWithDoc(
        "corvane.SceneWarning",
        "What a scene's load left out or changed, and what that does to the picture: one warning per line, through "
        "Python's warnings module.",
        PyExc_UserWarning, nullptr);
    // The C API reports failure by a null with the Python error set; error_already_set picks that
    // error up and carries it on.
    if (scene_warning == nullptr) throw py::error_already_set();
    // The call returned a new reference: reinterpret_steal takes it over without counting it
    // again, and the module's attribute then holds one of its own.
    m.attr("SceneWarning") = py::reinterpret_steal<py::object>(scene_warning);
    bind_renderer(m);
    bind_flat_calls(m);
    // The same C++ function as pt_threads, so both names give the same number.
    m.def("threads", &pt_threads, "Worker threads a render uses at most (the machine's cores).");
}

}  // namespace corvane::python
