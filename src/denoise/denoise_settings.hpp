// The denoiser's tuning, apart from its interface: denoise() uses the
// defaults, which the benchmark chose by measurement; the benchmark and the
// tests try others through denoise_with().
#pragma once

#include <vector>

#include "denoise/denoise.hpp"

namespace corvane {

struct DenoiseSettings {
    // À-trous levels; level i reads taps 2^i pixels apart.
    int levels = 4;
    // How far apart two pixels' colours may be, in standard deviations of
    // the centre's noise, before their weight falls to 0. 0 leaves the
    // variance out: only the feature buffers stop the filter.
    float colour_sigma = 8.0f;
    // The same for the feature buffers: albedo and normal distances, and
    // the inverse depth's departure from the centre's plane relative to the
    // centre's inverse depth.
    float albedo_sigma = 0.3f;
    float normal_sigma = 0.3f;
    float depth_sigma = 0.2f;
    // Filter colour / albedo and multiply back; albedo channels below the
    // floor divide by the floor. Off: a texture finer than a pixel (the sky
    // scene's far ground) leaves each pixel's albedo average as noisy as
    // its colour, and multiplying it back puts that noise in again.
    bool demodulate = false;
    float albedo_floor = 0.02f;
    // Half-width of the feature-weighted box that averages the per-pixel
    // variance (one degree of freedom) before it guides the filter.
    int variance_radius = 2;
};

// denoise() with other settings. Throws std::invalid_argument as denoise()
// does, and for levels outside 1..8 or a variance radius outside 0..4.
std::vector<float> denoise_with(const DenoiseInput& input, const DenoiseSettings& settings);

}  // namespace corvane
