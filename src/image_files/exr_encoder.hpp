// The OpenEXR encoder, apart from the others: OpenEXR's headers are slow to
// compile, so only exr_encoder.cpp includes them.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "corvane/film.hpp"

namespace corvane::files {

// What the file's header records about the render.
struct ExrSettings {
    std::string software;
    std::string scene;
    std::uint32_t passes = 0;
    float yaw = 0.0f;
    float pitch = 0.0f;
    std::uint32_t seed = 0;  // written only when not 0
    bool denoised = false;   // written only when true
    std::string options;     // the scene changes' arguments, written only when there are some
};

// A linear image, R, G, B per pixel, rows from the top (the film's running
// average, or its denoised image) as an OpenEXR file: 32-bit float R, G, B
// channels, ZIP compression, with the settings as header attributes. With
// `aovs`, the film's feature buffers as more channels: albedo.R/G/B,
// normal.X/Y/Z, depth.Z and variance.R/G/B.
std::vector<std::uint8_t> encode_exr(const Film& film, std::span<const float> colour, const ExrSettings& settings,
                                     bool aovs = false);

}  // namespace corvane::files
