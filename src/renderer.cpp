#include "corvane/renderer.hpp"

#include <algorithm>
#include <cstddef>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>

#include "corvane/pool.hpp"

namespace corvane {

namespace {

Scene build_scene(bool sky) { return sky ? Scene::sky_scene() : Scene::cornell_box(); }

// width * height, refused when the buffer could not even be sized.
std::size_t pixel_count(std::uint64_t width, std::uint64_t height) {
    constexpr std::uint64_t limit = std::numeric_limits<std::ptrdiff_t>::max() / sizeof(Vec3);
    if (width != 0 && height > limit / width) {
        throw std::invalid_argument("image size " + std::to_string(width) + "x" + std::to_string(height) +
                                    " is too large");
    }
    return static_cast<std::size_t>(width * height);
}

}  // namespace

Renderer::Renderer(std::uint64_t width_, std::uint64_t height_, bool sky)
    : scene(build_scene(sky)),
      accum(pixel_count(width_, height_)),
      width(width_),
      height(height_),
      camera(scene, width_, height_, 0.0f, scene.start_pitch) {}

void Renderer::render_pass() {
    // Workers share the rest of the renderer read-only while they write their
    // own rows of the detached buffer. On a failure the buffer is dropped.
    std::vector<Vec3> buffer = std::exchange(accum, {});
    const std::uint32_t pass = samples;
    pool::for_each_chunk(std::span<Vec3>(buffer), width,
                         [this, pass](std::size_t y, std::span<Vec3> row) { trace_row(y, pass, row); });
    accum = std::move(buffer);
    ++samples;
}

void Renderer::set_camera(float yaw, float pitch) {
    camera = Camera(scene, width, height, yaw, pitch);
    std::fill(accum.begin(), accum.end(), Vec3{});
    samples = 0;
}

}  // namespace corvane
