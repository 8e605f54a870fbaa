// The denoiser: an edge-preserving filter of a render's running average,
// guided by the film's feature buffers and its variance estimate. The same
// bytes on every SIMD target, for any worker count, and in the web build.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace corvane {

// The inputs: a whole image, rows from the top, all in linear light.
struct DenoiseInput {
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    std::span<const float> colour;    // R, G, B per pixel: the running average (Film::linear())
    std::span<const float> albedo;    // R, G, B per pixel: average albedo of the first non-specular hit (escaped rays: the background colour seen, clamped to 1)
    std::span<const float> normal;    // X, Y, Z per pixel: average shading normal there (0 for escaped rays; an average, so its length may be < 1)
    std::span<const float> depth;     // 1 per pixel: distance to that hit (+infinity where every sample escaped)
    std::span<const float> variance;  // R, G, B per pixel: estimated variance of the pixel's average (from even/odd half sums, one degree of freedom, so very noisy per pixel; +infinity when fewer than 2 passes)
    std::uint32_t passes = 0;         // samples per pixel
};

// The denoised image, R, G, B per pixel, same layout as colour. Throws
// std::invalid_argument when the spans' sizes do not match width*height.
std::vector<float> denoise(const DenoiseInput& input);

}  // namespace corvane
