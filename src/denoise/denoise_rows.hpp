// The denoiser's row kernels, compiled for every SIMD target and chosen at
// run time. Each output pixel is computed from its inputs alone, with the
// same operations in the same order in every lane, so every target and the
// web build give the same bytes.
#pragma once

#include <cstddef>

#include "denoise/denoise_planes.hpp"

namespace corvane {

// One pass over rows [first, end) of signal planes `in` into `out`, stopped
// by `guides`. With radius 0, an à-trous level: each pixel the weighted
// mean of the 3x3 taps `step` pixels apart, and the variance of that mean.
// With a radius, the variance alone averaged over the (2 radius + 1)^2 box
// of each pixel's like neighbours by their features; the colour is copied.
struct FilterJob {
    const Grid& grid;
    const Planes& guides;
    const Planes& in;
    Planes& out;
    Weights weights;
    int step = 1;
    int radius = 0;
};
void filter_rows(const FilterJob& job, std::size_t first, std::size_t end);

}  // namespace corvane
