/*
 * Keeps a buffer of per-pixel sums and the number of finished passes in step. A completed pass
 * raises the count, moving the camera clears both, and restoring saved state replaces both. The
 * buffer's length is fixed at construction from the width and the rows of the share, and restored
 * sums must match it.
 */
#include "corvane/renderer.hpp"

#include <algorithm>
#include <cstddef>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>

#include "integrator.hpp"
#include "pool.hpp"

namespace corvane {

namespace {

Scene build_scene(bool sky) { return sky ? Scene::sky_scene() : Scene::cornell_box(); }

RowShare checked(RowShare share) {
    if (share.stride == 0) throw std::invalid_argument("a row share's stride must be at least 1");
    return share;
}

// width * rows, refused for an empty image or one whose buffer could not even be sized.
std::size_t pixel_count(std::uint64_t width, std::uint64_t height, std::uint64_t rows) {
    if (width == 0 || height == 0) throw std::invalid_argument("image width and height must be at least 1");
    constexpr std::uint64_t limit = std::numeric_limits<std::ptrdiff_t>::max() / sizeof(Vec3);
    // The limit is divided rather than width multiplied by rows, so the test itself cannot wrap;
    // it keeps the byte size within ptrdiff_t.
    if (width != 0 && rows > limit / width) {
        throw std::invalid_argument("image size " + std::to_string(width) + "x" + std::to_string(height) +
                                    " is too large");
    }
    return static_cast<std::size_t>(width * rows);
}

}  // namespace

Renderer::Renderer(std::uint64_t width, std::uint64_t height, bool sky) : Renderer(width, height, sky, RowShare{}) {}

// The share is checked before rows_of uses it, so a zero stride throws before the buffer is sized.
Renderer::Renderer(std::uint64_t width, std::uint64_t height, bool sky, RowShare share)
    : scene_(build_scene(sky)),
      accum_(pixel_count(width, height, checked(share).rows_of(height))),
      width_(width),
      height_(height),
      camera_(scene_, width, height, 0.0f, scene_.start_pitch),
      sky_(sky),
      pitch_(scene_.start_pitch),
      share_(share) {}

void Renderer::render_pass() {
    // Workers share the rest of the renderer read-only while they write their
    // own rows of the detached buffer. On a failure the buffer is dropped.
    std::vector<Vec3> buffer = std::exchange(accum_, {});
    // Passes are numbered from 0 by the count of finished ones, so a restored renderer goes on
    // with the next pass number instead of repeating earlier ones.
    const std::uint32_t pass = samples_;
    const auto trace_all = [&] { trace_pass({scene_, camera_, width_, height_, share_, pass, buffer}); };
    if (max_workers_ != 0) pool::with_worker_limit(max_workers_, trace_all);
    else trace_all();
    accum_ = std::move(buffer);
    // Reached only when tracing did not throw, so a failed pass is not counted.
    ++samples_;
}

void Renderer::set_camera(float yaw, float pitch) {
    camera_ = Camera(scene_, width_, height_, yaw, pitch);
    yaw_ = yaw;
    pitch_ = pitch;
    // The old sums belong to the previous view and cannot be mixed with new samples.
    std::fill(accum_.begin(), accum_.end(), Vec3{});
    samples_ = 0;
}

void Renderer::restore(std::uint32_t samples, std::span<const Vec3> sums) {
    // Checked before anything is written, so a mismatch leaves sums and count as they were.
    if (sums.size() != accum_.size()) {
        throw std::invalid_argument("saved sums hold " + std::to_string(sums.size()) + " pixels, the renderer " +
                                    std::to_string(accum_.size()));
    }
    std::copy(sums.begin(), sums.end(), accum_.begin());
    samples_ = samples;
}

void Renderer::set_max_workers(std::size_t max_workers) {
    // Zero survives the clamp and means no limit; with 8 pool workers, a request for 20 is stored
    // as 8.
    max_workers_ = std::min(max_workers, pool::worker_count());
}

std::size_t Renderer::workers() const { return max_workers_ != 0 ? max_workers_ : pool::worker_count(); }

}  // namespace corvane
