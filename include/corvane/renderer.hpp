// The progressive renderer: scene, camera and the accumulation buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "corvane/camera.hpp"
#include "corvane/math.hpp"
#include "corvane/scene.hpp"

namespace corvane {

// The rows of an image that one renderer holds: image rows first,
// first + stride, first + 2 * stride, ... Several processes that each hold
// one share of an image render exactly the rows of the whole image, because
// a row's samples depend only on the pass and the row.
struct RowShare {
    std::uint64_t first = 0;
    std::uint64_t stride = 1;

    // How many of the image's `height` rows fall in this share.
    std::uint64_t rows_of(std::uint64_t height) const {
        return height > first ? (height - first - 1) / stride + 1 : 0;
    }
    // The image row of the share's `local`-th row.
    std::uint64_t image_row(std::uint64_t local) const { return first + local * stride; }
};

// Every pass adds one sample to every pixel; the frame is the running average.
// Moved, never copied.
class Renderer {
public:
    // The sky scene when `sky` is set, else the Cornell box, at yaw 0 and the
    // scene's start pitch, with zero sums. Throws std::invalid_argument for
    // a width or height of 0, or when width * height sums could not even be
    // sized.
    Renderer(std::uint64_t width, std::uint64_t height, bool sky);

    // A renderer of the rows of `share` only (stride at least 1): its sums,
    // frames and linear averages hold those rows, top to bottom.
    Renderer(std::uint64_t width, std::uint64_t height, bool sky, RowShare share);

    Renderer(Renderer&&) noexcept = default;
    Renderer& operator=(Renderer&&) noexcept = default;
    Renderer(const Renderer&) = delete;
    Renderer& operator=(const Renderer&) = delete;

    // One sample more for every pixel, rows in parallel. The pass index is
    // samples(). A failure leaves no sums and samples() unchanged.
    void render_pass();

    // New view; the accumulation starts afresh.
    void set_camera(float yaw, float pitch);

    // The running average as RGBA8, rows from the top, alpha 255.
    std::vector<std::uint8_t> to_rgba8() const;

    // The running average as linear R, G, B floats, rows from the top,
    // unclamped: each sum times the same single-precision scale that
    // to_rgba8 applies (1 / max(samples, 1)).
    std::vector<float> linear() const;

    // Passes since creation or the last camera change; every sum holds that many samples.
    std::uint32_t samples() const { return samples_; }
    std::uint64_t width() const { return width_; }
    std::uint64_t height() const { return height_; }
    bool sky() const { return sky_; }
    float yaw() const { return yaw_; }
    float pitch() const { return pitch_; }
    RowShare share() const { return share_; }
    const Scene& scene() const { return scene_; }
    const Camera& camera() const { return camera_; }

    // The pixel sums of the rows held, row-major, rows from the top.
    std::span<const Vec3> sums() const { return accum_; }

    // Continues an accumulation saved from sums() and samples() of a
    // renderer with the same settings. Throws std::invalid_argument when the
    // number of sums does not match this renderer's rows; changes nothing then.
    void restore(std::uint32_t samples, std::span<const Vec3> sums);

    // Passes use at most `max_workers` worker threads (0: all), and never
    // more than the machine's pool has. The image does not depend on it.
    void set_max_workers(std::size_t max_workers);
    // The worker threads a pass uses.
    std::size_t workers() const;

private:
    friend struct RendererAccess;  // tests reach the state directly

    Scene scene_;
    std::vector<Vec3> accum_;  // width * rows-of-the-share sums
    std::uint64_t width_ = 0;
    std::uint64_t height_ = 0;
    Camera camera_;
    std::uint32_t samples_ = 0;
    bool sky_ = false;
    float yaw_ = 0.0f;
    float pitch_ = 0.0f;
    RowShare share_;
    std::size_t max_workers_ = 0;
};

}  // namespace corvane
