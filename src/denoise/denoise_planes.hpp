// The denoiser's working images: planes of floats, one per channel, each
// with a border on every side so that taps past the image's edge read
// defined values (of weight zero: see the border's normals) and the row
// kernels need no bounds checks. The planes of one set are interleaved by
// rows, so that the channels of a tap lie in one stretch of memory rather
// than a dozen pages apart.
#pragma once

#include <cstddef>
#include <vector>

namespace corvane {

struct Grid {
    std::size_t width = 0;
    std::size_t height = 0;
    std::size_t pad = 0;  // at least the widest tap offset
    std::size_t stride = 0;  // width + 2 pad: one row of one plane
};

class Planes {
public:
    Planes(const Grid& g, std::size_t count)
        : grid_(g), pitch_(count * g.stride), data_(pitch_ * (g.height + 2 * g.pad), 0.0f) {}

    // Floats from one row of all planes to the next.
    std::size_t pitch() const { return pitch_; }
    std::size_t stride() const { return grid_.stride; }
    // Pixel x, y of a plane; x and y may reach into the border.
    std::size_t at(std::size_t plane, std::ptrdiff_t x, std::ptrdiff_t y) const {
        return static_cast<std::size_t>(y + static_cast<std::ptrdiff_t>(grid_.pad)) * pitch_ + plane * grid_.stride +
               static_cast<std::size_t>(x + static_cast<std::ptrdiff_t>(grid_.pad));
    }
    float* data() { return data_.data(); }
    const float* data() const { return data_.data(); }
    float& operator()(std::size_t plane, std::size_t x, std::size_t y) { return data_[at(plane, x, y)]; }
    float operator()(std::size_t plane, std::size_t x, std::size_t y) const { return data_[at(plane, x, y)]; }

    // Every row of a plane, border included.
    void fill(std::size_t plane, float value) {
        for (std::size_t y = 0; y < grid_.height + 2 * grid_.pad; ++y) {
            float* row = data_.data() + y * pitch_ + plane * grid_.stride;
            for (std::size_t x = 0; x < grid_.stride; ++x) row[x] = value;
        }
    }

private:
    Grid grid_;
    std::size_t pitch_;
    std::vector<float> data_;
};

// What stops the filter, the same at every level: albedo, normal, the
// inverse depth (0 for escaped rays: the sky is one flat region) and its
// slopes in pixels.
enum GuidePlane : std::size_t { kAlbedo = 0, kNormal = 3, kInverseDepth = 6, kSlopeX = 7, kSlopeY = 8, kGuidePlanes = 9 };
// What is filtered: the (demodulated) colour, and the variance of each
// pixel's colour, the three channels' variances summed.
enum SignalPlane : std::size_t { kColour = 0, kVariance = 3, kSignalPlanes = 4 };

// Reciprocal squared tolerances of one pass over the image.
struct Weights {
    float albedo = 0.0f;
    float normal = 0.0f;
    float colour = 0.0f;  // 0: the colour does not stop the filter
    float depth = 0.0f;   // not squared: the tolerance is this share of the inverse depth
};

// Stands for an unknown (infinite, NaN) variance: large enough to switch
// the colour test off, small enough that the sums of a few dozen stay finite.
inline constexpr float kUnknownVariance = 1e30f;
// Keeps the reciprocals of zero variances and zero depths finite.
inline constexpr float kTiny = 1e-30f;

}  // namespace corvane
