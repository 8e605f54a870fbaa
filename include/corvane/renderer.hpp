// The progressive renderer: scene, camera and the accumulation buffer.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "corvane/camera.hpp"
#include "corvane/math.hpp"
#include "corvane/scene.hpp"

namespace corvane {

// Every pass adds one sample to every pixel; the frame is the running average.
// Moved, never copied.
struct Renderer {
    Scene scene;
    std::vector<Vec3> accum;  // width * height pixel sums, row-major, row 0 at the top
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    Camera camera;
    std::uint32_t samples = 0;  // passes since creation or the last camera change

    // The sky scene when `sky` is set, else the Cornell box, at yaw 0 and the
    // scene's start pitch, with zero sums.
    Renderer(std::uint64_t width, std::uint64_t height, bool sky);

    Renderer(Renderer&&) noexcept = default;
    Renderer& operator=(Renderer&&) noexcept = default;
    Renderer(const Renderer&) = delete;
    Renderer& operator=(const Renderer&) = delete;

    // One sample more for every pixel, rows in parallel. The pass index is
    // `samples`. A failure leaves an empty `accum` and `samples` unchanged.
    void render_pass();

    // New view; the accumulation starts afresh.
    void set_camera(float yaw, float pitch);

    // The running average as RGBA8, rows from the top, alpha 255.
    std::vector<std::uint8_t> to_rgba8() const;

    // Adds one sample of pass `pass` to every pixel of image row `y`, left to
    // right. Reads only scene, camera, width and height.
    void trace_row(std::uint64_t y, std::uint32_t pass, std::span<Vec3> row) const;
};

}  // namespace corvane
