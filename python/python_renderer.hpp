// corvane.Renderer: a renderer of its own, outside the process-wide one.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "arrays.hpp"
#include "corvane/film.hpp"
#include "corvane/renderer.hpp"
#include "int_argument.hpp"
#include "scene_source.hpp"

namespace corvane::python {

// Several Python threads may share one: every call that reads or changes
// the accumulation takes the mutex, and waits for it with the GIL released
// so that a render in another thread can finish its pass.
class PythonRenderer {
public:
    // `threads` is None (all cores) or at least 1.
    static std::unique_ptr<PythonRenderer> create(const Int& width, const Int& height, const pybind11::object& scene,
                                                  const std::optional<Int>& threads);

    // Until the pass count, the time budget or the noise target, as
    // `corvane render` stops; the count is of passes added by this call.
    void render(const std::optional<Int>& passes, std::optional<double> time_budget,
                std::optional<double> noise_target, const pybind11::object& progress);

    pybind11::array_t<std::uint8_t> frame(double exposure, const std::string& view);
    pybind11::array_t<float> linear();
    pybind11::array_t<float> albedo();
    pybind11::array_t<float> normal();
    pybind11::array_t<float> depth();
    pybind11::array_t<float> variance();
    pybind11::array_t<float> denoised();
    std::optional<double> noise(bool whole_frame);

    void set_camera(float yaw, float pitch);
    void set_seed(std::uint32_t seed);

    // Writes a PNG, PFM or OpenEXR file, chosen by the extension, with the
    // command line's encoders.
    void save(const pybind11::object& path, bool denoise, bool aovs, double exposure, const std::string& view);
    // The PNG file a notebook shows, at the display set by set_display.
    pybind11::bytes png(std::optional<bool> denoise);
    void set_display(double exposure, const std::string& view, bool denoise);
    pybind11::dict display();

    pybind11::dict sums();
    void restore(const pybind11::handle& state);

    // Pickling: the scene's source, the settings and the state.
    pybind11::tuple pickled();
    static std::unique_ptr<PythonRenderer> unpickled(const pybind11::tuple& values);

    std::uint32_t samples();
    std::uint32_t seed();
    float yaw();
    float pitch();
    // Fixed at creation: no lock needed.
    std::uint64_t width() const { return renderer_.width(); }
    std::uint64_t height() const { return renderer_.height(); }
    pybind11::str scene() const;
    std::size_t threads() const { return renderer_.workers(); }

    std::string repr();

private:
    PythonRenderer(SceneSource source, std::size_t max_workers, Renderer renderer);

    // Runs `operation` on the renderer under the mutex, without the GIL.
    template <class Operation>
    auto locked(Operation&& operation) {
        const pybind11::gil_scoped_release release;
        const std::lock_guard lock(mutex_);
        return operation(renderer_);
    }

    // A feature buffer of the film: `channels` floats per pixel.
    template <class Buffer>
    pybind11::array_t<float> feature(Buffer buffer, pybind11::ssize_t channels);

    SceneSource source_;
    std::size_t max_workers_ = 0;  // 0: all
    std::mutex mutex_;
    Renderer renderer_;
    // How _repr_png_ shows the frame; under the mutex.
    Display display_;
    bool display_denoised_ = false;
};

}  // namespace corvane::python
