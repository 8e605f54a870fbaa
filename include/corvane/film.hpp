// The accumulation of a render: one sum of samples per pixel of the rows a
// renderer holds, and the passes those sums hold. A value: tools gather,
// save and encode films without a renderer.
#pragma once

#include <cstdint>
#include <optional>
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

// What a pixel's samples add beside their sum: the odd passes' share of
// the sum (the two halves give each pixel's variance) and what the first
// non-specular hit of each sample saw, for a denoiser to follow edges by.
struct FeatureSums {
    Vec3 odd;                      // the samples of passes 1, 3, 5, ...
    Vec3 albedo;                   // its albedo (texture included); an escaping ray: the background seen, at most 1
    Vec3 normal;                   // its shading normal, facing the ray; an escaping ray: 0
    float inverse_distance = 0.0f;  // 1 / the path's length to it; an escaping ray: 0
};

// How the 8-bit frames show linear values: first times 2^exposure, then
// through the view's curve, then the display's 1/2.2. The default shows
// each value as it is. Linear outputs (PFM, OpenEXR, linear()) ignore it.
// standard: the value as it is, clipped at 1; filmic: the curve
// x (2.51 x + 0.03) / (x (2.43 x + 0.59) + 0.14), which rolls highlights
// off towards 1 instead of clipping them.
enum class ViewTransform : std::uint8_t { standard, filmic };
struct Display {
    float exposure = 0.0f;  // in stops (EV), from -kMaxExposure to kMaxExposure
    ViewTransform view = ViewTransform::standard;
    friend bool operator==(const Display&, const Display&) = default;
};
// The exposures a Display may hold; the 8-bit frames refuse others with
// std::invalid_argument.
inline constexpr float kMaxExposure = 20.0f;

// Every host's refusal of a width or height of 0 (pt_init's among them).
inline constexpr const char* kEmptyImageMessage = "image width and height must be at least 1";

class Film {
public:
    // Memory a film takes per pixel: with feature sums, and with or without them.
    static constexpr std::uint64_t kBytesPerPixel = sizeof(Vec3) + sizeof(FeatureSums);
    static constexpr std::uint64_t bytes_per_pixel(bool features) { return features ? kBytesPerPixel : sizeof(Vec3); }

    // Zero sums for the rows of `share` of a width x height image, keeping
    // no feature sums. Throws std::invalid_argument for a width or height of
    // 0, a stride of 0, or when the sums could not even be sized.
    Film(std::uint64_t width, std::uint64_t height, RowShare share = {});

    // Whether passes also add the feature sums, which everything that reads
    // features needs (albedo to denoised, and noise_parts' estimate). They
    // cost a pass time and memory, so a film starts without them. Turned on
    // after passes, they start from zero and hold the passes from then on,
    // as after a resume from a state saved without them: the sums are kept.
    // Turned off, they are dropped.
    void keep_features(bool keep);
    bool keeps_features() const { return keeps_features_; }

    std::uint64_t width() const { return width_; }
    std::uint64_t height() const { return height_; }
    RowShare share() const { return share_; }
    // Passes accumulated; every sum holds that many samples.
    std::uint32_t passes() const { return passes_; }

    // The pixel sums of the rows held, row-major, rows from the top.
    std::span<const Vec3> sums() const { return sums_; }
    // The feature sums of the same pixels, and the passes they hold: all
    // passes, or those since they were turned on or since a resume from a
    // state saved without them. Empty when the film keeps none.
    std::span<const FeatureSums> features() const { return features_; }
    std::uint32_t feature_passes() const { return feature_passes_; }

    // The running average as RGBA8, rows from the top, alpha 255.
    std::vector<std::uint8_t> to_rgba8(const Display& display = {}) const;

    // The running average as linear R, G, B floats, rows from the top,
    // unclamped: each sum times the same single-precision scale that
    // to_rgba8 applies (1 / max(passes, 1)).
    std::vector<float> linear() const;

    // The features' running averages, rows from the top: albedo R, G, B;
    // normal X, Y, Z (an average of unit normals, so shorter at edges);
    // depth, the harmonic mean of the path lengths to the first
    // non-specular hit (infinite where every sample escaped). These,
    // variance() and denoised() throw std::logic_error when the film keeps
    // no features: zeros would pass for a render's features.
    std::vector<float> albedo() const;
    std::vector<float> normal() const;
    std::vector<float> depth() const;
    // Per pixel and channel, the estimated variance of linear()'s average,
    // from the even and odd passes' halves; infinite below two passes.
    std::vector<float> variance() const;

    // The running average denoised: an edge-preserving filter guided by
    // the feature buffers and the variance, R, G, B floats as linear()
    // gives them; the same bytes on every machine and worker count. A film
    // of a share of the rows is denoised as if its rows were the image.
    std::vector<float> denoised() const;

    // Per row held, the noise estimate's parts: noise_parts_per_row(width)
    // numbers, in squared 8-bit steps of the frame against the converged
    // one, summed over the row's channels: first over all its pixels, then
    // for each kNoiseTile-wide column of tiles, over its pixels there that
    // show a surface (their first non-specular hit of some sample was one),
    // followed by how many those pixels are. Rows from the top, added up in
    // image row order by estimated_noise. Empty below two passes, and when
    // the film keeps no features: no estimate.
    std::vector<double> noise_parts() const;

    // Takes sums saved from a film of the same size and share. Throws
    // std::invalid_argument when their number does not match; changes
    // nothing then.
    void restore(std::uint32_t passes, std::span<const Vec3> sums);
    // The same, taking the sums' storage rather than copying it.
    void restore(std::uint32_t passes, std::vector<Vec3>&& sums);
    // The same with the feature sums saved beside them, which hold
    // `feature_passes` passes; a film that keeps no features drops them.
    // Throws std::invalid_argument when either number of pixels does not
    // match, or feature_passes exceeds passes.
    void restore(std::uint32_t passes, std::vector<Vec3>&& sums, std::uint32_t feature_passes,
                 std::vector<FeatureSums>&& features);

    // Zero sums and no passes.
    void clear();

private:
    friend class Renderer;  // adds passes

    std::vector<Vec3> sums_;
    std::vector<FeatureSums> features_;
    std::uint64_t width_ = 0;
    std::uint64_t height_ = 0;
    RowShare share_;
    std::uint32_t passes_ = 0;
    std::uint32_t feature_passes_ = 0;
    bool keeps_features_ = false;
};

// The RGBA8 frame of linear R, G, B floats (linear() or denoised()), as
// to_rgba8 makes it of the running average.
std::vector<std::uint8_t> rgba8_of(std::span<const float> linear, const Display& display = {});

// The side of the square tiles, from the image's top left, whose worst the
// watched noise estimate is; a tile counts once kWatchedPixels of its
// pixels show a surface, fewer being too few for an honest figure.
inline constexpr std::uint64_t kNoiseTile = 32;
inline constexpr std::uint64_t kWatchedPixels = kNoiseTile * kNoiseTile / 4;

// How many numbers Film::noise_parts gives per row of a `width`-pixel image.
constexpr std::uint64_t noise_parts_per_row(std::uint64_t width) {
    return 1 + 2 * ((width + kNoiseTile - 1) / kNoiseTile);
}

// Estimated PSNRs in dB of the 8-bit frame against the converged one;
// infinity where the halves agree exactly.
struct NoiseEstimate {
    double frame = 0.0;    // over every pixel
    // What a person looks at: the worst tile's, over its pixels that show a
    // surface, among the tiles with kWatchedPixels of them; with no such
    // tile, over every pixel that shows a surface; with none, the frame's.
    // A noise target stops on it.
    double watched = 0.0;
};

// The estimate of an image `width` pixels wide from every row's
// Film::noise_parts() in image row order (the order fixes every sum, so
// every split of the rows agrees); nothing when there are none (fewer than
// two passes). Throws std::invalid_argument when the parts are not whole
// rows of that width.
std::optional<NoiseEstimate> estimated_noise(std::span<const double> parts, std::uint64_t width);

}  // namespace corvane
