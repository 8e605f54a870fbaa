/*
 * Implements the Python Renderer object over one library renderer. create() checks the sizes,
 * resolves the scene and builds; render() checks its bounds, makes a pass plan and a progress
 * reporter and runs the loop; the array getters take values from the film and hand them to NumPy.
 * mutex_ guards renderer_ and the display settings. The GIL is given up before waiting for mutex_,
 * because sums() and restore() take the GIL while they hold it. unpickled() builds afresh, then
 * sets camera and seed, then restores the sums, in that order.
 */
#include "python_renderer.hpp"

#include <pybind11/stl.h>  // std::optional: None

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>
#include <atomic>
#include <filesystem>
#include <new>
#include <optional>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "corvane/api.hpp"
#include "corvane/scene_file.hpp"
#include "interruptible.hpp"
#include "memory_check.hpp"
#include "image_files/output_file.hpp"
#include "render_loop.hpp"
#include "hostkit/render_command.hpp"
#include "image_files/render_settings.hpp"
#include "renderer_state.hpp"

namespace py = pybind11;

namespace corvane::python {

namespace {

// Returns 0 for None, which workers_for reads as all cores, so a 0 given by the caller has to be
// refused.
std::size_t max_workers_of(const std::optional<Int>& threads) {
    if (!threads) return 0;
    const std::int64_t count = saturated(*threads);
    if (count < 1) throw py::value_error("threads must be at least 1 (None: all cores)");
    return static_cast<std::size_t>(count);
}

// hardware_concurrency() may return 0 when the count is unknown, hence the floor of 1. On 8 cores,
// a limit of 0 gives 8, 3 gives 3 and 64 gives 8.
std::size_t workers_for(std::size_t max_workers) {
    const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
    return max_workers == 0 ? cores : std::min(max_workers, cores);
}

// The scene read, then the renderer built, each off the GIL and ended by
// Ctrl-C; the checks that speak Python in between.
Renderer build_renderer(std::uint64_t width, std::uint64_t height, const SceneSource& source, std::size_t max_workers,
                        bool from_given_folder) {
    source.check_found(from_given_folder);
    // Worked out before the load, which takes it as its limit for images; check_memory comes after
    // the load because it counts the scene itself.
    const MemoryLimit images = images_room(width, height, workers_for(max_workers));
    Scene scene;
    std::vector<std::string> warnings;
    run_interruptibly([&](const std::atomic<bool>& stop) {
        const StopLoadsWhen stopped(stop);
        scene = source.load(warnings, from_given_folder, images);
    });
    SceneSource::warn(warnings);
    check_memory(width, height, scene, workers_for(max_workers));
    std::optional<Renderer> renderer;
    try {
        // The stop flag is ignored here, so Ctrl-C during this step raises once the build has
        // ended. A failed allocation is rethrown on this thread, with the GIL held, so the handler
        // can raise a Python error.
        run_interruptibly([&](const std::atomic<bool>&) { renderer.emplace(width, height, std::move(scene)); });
    } catch (const std::bad_alloc&) {
        out_of_memory(width, height);
    }
    renderer->set_max_workers(max_workers);
    renderer->keep_features(true);  // the feature arrays and noise() may be asked after any pass
    return std::move(*renderer);
}

// The output format of a file name's extension, any case.
cli::Format format_of(const std::string& path) {
    // Sky.PNG ends up as .png, while a file named just .png has no extension by the standard
    // library's rule and is refused.
    std::string extension = std::filesystem::path(path).extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (extension == ".png") return cli::Format::png;
    if (extension == ".pfm") return cli::Format::pfm;
    if (extension == ".exr") return cli::Format::exr;
    throw py::value_error("cannot save '" + path + "': the extension must be .png, .pfm or .exr");
}

// Set by hand because pybind11 would turn a std::runtime_error into RuntimeError, while save()
// promises OSError.
[[noreturn]] void os_error(const std::string& message) {
    PyErr_SetString(PyExc_OSError, message.c_str());
    throw py::error_already_set();
}

void check_positive(const char* name, const std::optional<double>& value, const char* unit) {
    if (value && !(std::isfinite(*value) && *value > 0.0)) {
        throw py::value_error(std::string(name) + " must be a positive number of " + unit + " (None: no bound), not " +
                              py::repr(py::float_(*value)).cast<std::string>());
    }
}

// The pass count `added` passes after `start`; samples are counted in 32 bits.
std::uint32_t end_of(std::uint32_t start, std::uint32_t added) {
    // Compared by subtraction because start + added could wrap. With 4294967290 samples held, 5
    // more are accepted and end at 4294967295, while 6 raise.
    if (added > UINT32_MAX - start) {
        throw py::value_error("passes: the renderer holds " + std::to_string(start) + " samples, and at most " +
                              std::to_string(UINT32_MAX) + " are counted");
    }
    return start + added;
}

// One table for both directions: display_of looks names up in it and view_name goes back. A new
// view also needs a change to the message in display_of, which spells the names out.
constexpr std::pair<const char*, ViewTransform> kViews[] = {{"standard", ViewTransform::standard},
                                                            {"filmic", ViewTransform::filmic}};

const char* view_name(ViewTransform view) {
    for (const auto& [name, value] : kViews) {
        if (value == view) return name;
    }
    throw std::logic_error("a view transform without a name");
}

// The display of frame(), save() and set_display()'s arguments.
Display display_of(double exposure, const std::string& view) {
    // Tested after narrowing, since the display keeps a float: 1e39 is finite as a double but
    // infinite as a float, so it is refused.
    if (!std::isfinite(static_cast<float>(exposure))) {
        throw py::value_error("exposure must be a finite number of stops (EV), not " +
                              py::repr(py::float_(exposure)).cast<std::string>());
    }
    for (const auto& [name, value] : kViews) {
        if (view == name) return {static_cast<float>(exposure), value};
    }
    throw py::value_error("view must be 'standard' or 'filmic', not " + py::repr(py::str(view)).cast<std::string>());
}

constexpr int kPickleVersion = 1;

}  // namespace

PythonRenderer::PythonRenderer(SceneSource source, std::size_t max_workers, Renderer renderer)
    : source_(std::move(source)), max_workers_(max_workers), renderer_(std::move(renderer)) {}

std::unique_ptr<PythonRenderer> PythonRenderer::create(const Int& width, const Int& height, const py::object& scene,
                                                       const std::optional<Int>& threads) {
    const std::uint64_t columns = image_size(width, height, width);
    const std::uint64_t rows = image_size(width, height, height);
    SceneSource source = SceneSource::of(scene);
    const std::size_t max_workers = max_workers_of(threads);
    Renderer renderer = build_renderer(columns, rows, source, max_workers, false);
    return std::unique_ptr<PythonRenderer>(new PythonRenderer(std::move(source), max_workers, std::move(renderer)));
}

void PythonRenderer::render(const std::optional<Int>& passes, std::optional<double> time_budget,
                            std::optional<double> noise_target, const py::object& progress) {
    check_positive("time", time_budget, "seconds");
    check_positive("noise_target", noise_target, "decibels");
    const std::optional<std::uint32_t> added = passes ? std::optional(pass_count(*passes)) : std::nullopt;
    const std::uint32_t start = samples();
    cli::PassPlan plan;
    // A total, not an increment: with 16 samples held, passes=8 gives 24 and no count gives 17.
    const std::uint32_t counted_end = end_of(start, added.value_or(1));  // none given: one pass
    plan.passes = cli::passes_to_stop_at(added ? std::optional(counted_end) : std::nullopt, time_budget, noise_target,
                                         counted_end);
    plan.time_budget = time_budget;
    plan.noise_target = noise_target;
    plan.image_pixels = width() * height();
    // Made while the GIL is still held. It may be None, which close() allows for.
    const py::object report = py::module_::import("corvane._progress")
                                  .attr("reporter")(progress, start, plan.passes, added, time_budget, noise_target);
    const auto close = [&report] {
        if (!report.is_none()) report.attr("close")();
    };
    try {
        // The GIL is given up before the wait for mutex_, and on leaving the block mutex_ is
        // unlocked before the GIL is taken back. Waiting with the GIL held could deadlock against
        // sums(), which holds mutex_ while it waits for the GIL.
        const py::gil_scoped_release release;
        std::unique_lock lock(mutex_);
        run_python_passes(renderer_, lock, plan, report);
    } catch (...) {
        // Unwinding has already destroyed `lock` and `release`, so the GIL is held again and
        // Python can be called.
        close();
        throw;
    }
    close();
}

py::array_t<std::uint8_t> PythonRenderer::frame(double exposure, const std::string& view) {
    const Display display = display_of(exposure, view);
    std::vector<std::uint8_t> rgba = locked([&](const Renderer& r) { return r.film().to_rgba8(display); });
    return array_over(std::move(rgba), {static_cast<py::ssize_t>(height()), static_cast<py::ssize_t>(width()), 4});
}

// Shared by the float getters: `buffer` picks the film's values inside locked(), and the array is
// made afterwards over the returned vector. One channel gives a two-dimensional array instead of a
// last axis of length 1.
template <class Buffer>
py::array_t<float> PythonRenderer::feature(Buffer buffer, py::ssize_t channels) {
    std::vector<float> values = locked([&](const Renderer& r) { return buffer(r.film()); });
    const auto rows = static_cast<py::ssize_t>(height());
    const auto columns = static_cast<py::ssize_t>(width());
    if (channels == 1) return array_over(std::move(values), {rows, columns});
    return array_over(std::move(values), {rows, columns, channels});
}

py::array_t<float> PythonRenderer::linear() { return feature([](const Film& f) { return f.linear(); }, 3); }
py::array_t<float> PythonRenderer::albedo() { return feature([](const Film& f) { return f.albedo(); }, 3); }
py::array_t<float> PythonRenderer::normal() { return feature([](const Film& f) { return f.normal(); }, 3); }
// 0 where no sample met a surface: the library's infinity there would
// leave imshow and colour scales nothing to work with.
py::array_t<float> PythonRenderer::depth() {
    return feature(
        [](const Film& f) {
            std::vector<float> depth = f.depth();
            std::replace(depth.begin(), depth.end(), std::numeric_limits<float>::infinity(), 0.0f);
            return depth;
        },
        1);
}
py::array_t<float> PythonRenderer::variance() { return feature([](const Film& f) { return f.variance(); }, 3); }
py::array_t<float> PythonRenderer::denoised() { return feature([](const Film& f) { return f.denoised(); }, 3); }

std::optional<double> PythonRenderer::noise(bool whole_frame) {
    const std::optional<NoiseEstimate> noise =
        locked([](const Renderer& r) { return estimated_noise(r.film().noise_parts(), r.width()); });
    if (!noise) return std::nullopt;
    return whole_frame ? noise->frame : noise->watched;
}

void PythonRenderer::set_camera(float yaw, float pitch) {
    // Both angles are checked before either is used, so a bad pitch does not leave a new yaw
    // behind.
    for (const auto& [name, radians] : {std::pair{"yaw", yaw}, std::pair{"pitch", pitch}}) {
        if (const std::optional<std::string> problem = camera_angle_problem(name, radians)) throw py::value_error(*problem);
    }
    locked([=](Renderer& r) { r.set_camera(yaw, pitch); });
}

void PythonRenderer::set_seed(std::uint32_t seed) {
    locked([=](Renderer& r) { r.set_seed(seed); });
}

void PythonRenderer::save(const py::object& path_object, bool denoise, bool aovs, double exposure,
                          const std::string& view) {
    // os.fsencode takes str, bytes and path objects, raises TypeError for anything else and gives
    // the name as bytes in the file system's encoding.
    const std::string path = py::module_::import("os").attr("fsencode")(path_object).cast<std::string>();
    const cli::Format format = format_of(path);
    if (aovs && format != cli::Format::exr) {
        throw py::value_error("cannot save '" + path + "': only OpenEXR files (.exr) hold the feature layers");
    }
    const Display display = display_of(exposure, view);
    // Display{} has to equal what the default exposure and view give, or a plain save to .exr
    // would be refused.
    if (format != cli::Format::png && display != Display{}) {
        throw py::value_error("cannot save '" + path + "': exposure and view apply to PNG files; PFM and OpenEXR stay linear");
    }
    // The whole file is encoded in memory first, inside locked(). The disk is touched only
    // afterwards, so a slow write holds up neither the renderer nor, with the GIL released, other
    // Python threads.
    std::vector<std::uint8_t> bytes = locked([&](const Renderer& r) {
        return cli::encode_output(r.film(), cli::settings_of(r), format, aovs, denoise, display);
    });
    try {
        const py::gil_scoped_release release;
        files::write_output(path, bytes);
    } catch (const std::runtime_error& e) {
        os_error(e.what());
    }
}

py::bytes PythonRenderer::png(std::optional<bool> denoise) {
    // The display settings are read inside locked(), as set_display() writes them under mutex_. An
    // explicit True or False wins over the stored choice.
    const std::vector<std::uint8_t> bytes = locked([&](const Renderer& r) {
        return cli::encode_output(r.film(), cli::settings_of(r), cli::Format::png, false,
                                  denoise.value_or(display_denoised_), display_);
    });
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

void PythonRenderer::set_display(double exposure, const std::string& view, bool denoise) {
    // Done first because it may raise: by the time mutex_ is taken, nothing can fail between the
    // two assignments.
    const Display display = display_of(exposure, view);
    const py::gil_scoped_release release;
    const std::lock_guard lock(mutex_);
    display_ = display;
    display_denoised_ = denoise;
}

py::dict PythonRenderer::display() {
    const auto [display, denoised] = locked([this](const Renderer&) { return std::pair{display_, display_denoised_}; });
    return py::dict(py::arg("exposure") = display.exposure, py::arg("view") = view_name(display.view),
                    py::arg("denoise") = denoised);
}

py::dict PythonRenderer::sums() {
    // Dropping the GIL only to take it back keeps this thread from waiting for mutex_ with the GIL
    // held, which the holder of mutex_ may need before it can unlock.
    const py::gil_scoped_release release;
    const std::lock_guard lock(mutex_);
    const py::gil_scoped_acquire acquire;  // the arrays are made under the lock
    return state_of(renderer_);
}

void PythonRenderer::restore(const py::handle& state) {
    const py::gil_scoped_release release;
    const std::lock_guard lock(mutex_);  // the view checked is the view restored into
    RestoredState restored;
    {
        const py::gil_scoped_acquire acquire;
        // Throws for a state that does not match renderer_, before anything is changed; only what
        // it accepted reaches the restore below, still under the same lock.
        restored = read_state(state, renderer_);
    }
    renderer_.restore(restored.samples, std::move(restored.sums), restored.feature_passes,
                      std::move(restored.features));
}

py::tuple PythonRenderer::pickled() {
    // max_workers_ is stored as asked, so 0 comes to mean all cores of the machine that loads the
    // pickle. unpickled() reads these six values by position.
    return py::make_tuple(kPickleVersion, width(), height(), source_.to_tuple(), max_workers_, sums());
}

std::unique_ptr<PythonRenderer> PythonRenderer::unpickled(const py::tuple& values) {
    if (values.size() != 6 || values[0].cast<int>() != kPickleVersion) {
        throw py::value_error("not a corvane.Renderer pickled by this version");
    }
    SceneSource source = SceneSource::from_tuple(values[3]);
    const auto max_workers = values[4].cast<std::size_t>();
    Renderer built =
        build_renderer(values[1].cast<std::uint64_t>(), values[2].cast<std::uint64_t>(), source, max_workers, true);
    auto renderer = std::unique_ptr<PythonRenderer>(new PythonRenderer(std::move(source), max_workers, std::move(built)));
    const py::dict state = values[5];
    const auto yaw = state["yaw"].cast<float>();
    const auto pitch = state["pitch"].cast<float>();
    // A new renderer is at the scene's start view: turned only when the
    // pickled one was turned.
    if (yaw != renderer->yaw() || pitch != renderer->pitch()) renderer->set_camera(yaw, pitch);
    // set_camera and set_seed restart the accumulation, so both have to come before restore(),
    // which also refuses a state of another view or seed.
    if (state["seed"].cast<std::uint32_t>() != 0) renderer->set_seed(state["seed"].cast<std::uint32_t>());
    renderer->restore(state);  // refuses a scene file changed since
    return renderer;
}

// A file's name is bytes, as the path was: shown as Python shows such a path.
py::str PythonRenderer::scene() const {
    const std::string& name = renderer_.scene().name;
    // Uses Python's file system encoding and error handler, so on POSIX systems undecodable bytes
    // become surrogates, where a plain std::string conversion would fail on a name that is not
    // UTF-8.
    PyObject* text = PyUnicode_DecodeFSDefaultAndSize(name.data(), static_cast<Py_ssize_t>(name.size()));
    if (text == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::str>(text);
}

std::uint32_t PythonRenderer::samples() { return locked([](const Renderer& r) { return r.samples(); }); }
std::uint32_t PythonRenderer::seed() { return locked([](const Renderer& r) { return r.seed(); }); }
float PythonRenderer::yaw() { return locked([](const Renderer& r) { return r.yaw(); }); }
float PythonRenderer::pitch() { return locked([](const Renderer& r) { return r.pitch(); }); }

// Gives, for example, corvane.Renderer(64, 48, scene='sky') with 16 samples; Python's repr of the
// scene name adds the quotes and escapes.
std::string PythonRenderer::repr() {
    return "corvane.Renderer(" + std::to_string(width()) + ", " + std::to_string(height()) +
           ", scene=" + py::repr(scene()).cast<std::string>() + ") with " + std::to_string(samples()) +
           " samples";
}

}  // namespace corvane::python
