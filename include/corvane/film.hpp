// The accumulation of a render: one sum of samples per pixel of the rows a
// renderer holds, and the passes those sums hold. A value: tools gather,
// save and encode films without a renderer.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "corvane/math.hpp"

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

class Film {
public:
    // Zero sums for the rows of `share` of a width x height image. Throws
    // std::invalid_argument for a width or height of 0, a stride of 0, or
    // when the sums could not even be sized.
    Film(std::uint64_t width, std::uint64_t height, RowShare share = {});

    std::uint64_t width() const { return width_; }
    std::uint64_t height() const { return height_; }
    RowShare share() const { return share_; }
    // Passes accumulated; every sum holds that many samples.
    std::uint32_t passes() const { return passes_; }

    // The pixel sums of the rows held, row-major, rows from the top.
    std::span<const Vec3> sums() const { return sums_; }

    // The running average as RGBA8, rows from the top, alpha 255.
    std::vector<std::uint8_t> to_rgba8() const;

    // The running average as linear R, G, B floats, rows from the top,
    // unclamped: each sum times the same single-precision scale that
    // to_rgba8 applies (1 / max(passes, 1)).
    std::vector<float> linear() const;

    // Takes sums saved from a film of the same size and share. Throws
    // std::invalid_argument when their number does not match; changes
    // nothing then.
    void restore(std::uint32_t passes, std::span<const Vec3> sums);
    // The same, taking the sums' storage rather than copying it.
    void restore(std::uint32_t passes, std::vector<Vec3>&& sums);

    // Zero sums and no passes.
    void clear();

private:
    friend class Renderer;         // adds passes
    friend struct RendererAccess;  // tests reach the sums directly

    std::vector<Vec3> sums_;
    std::uint64_t width_ = 0;
    std::uint64_t height_ = 0;
    RowShare share_;
    std::uint32_t passes_ = 0;
};

}  // namespace corvane
