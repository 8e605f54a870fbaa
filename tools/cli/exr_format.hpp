// The OpenEXR encoder, apart from the others: OpenEXR's headers are slow to
// compile, so only exr_format.cpp includes them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "corvane/film.hpp"

namespace corvane::cli {

// What the file's header records about the render.
struct ExrSettings {
    std::string software;
    std::string scene;
    std::uint32_t passes = 0;
    float yaw = 0.0f;
    float pitch = 0.0f;
};

// The linear running average (the PFM values) as an OpenEXR file: 32-bit
// float R, G, B channels, ZIP compression, rows from the top, with the
// settings as header attributes.
std::vector<std::uint8_t> encode_exr(const Film& film, const ExrSettings& settings);

}  // namespace corvane::cli
