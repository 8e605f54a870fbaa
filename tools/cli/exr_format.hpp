// The OpenEXR encoder and decoder, apart from the others: OpenEXR's headers are slow to
// compile, so only exr_format.cpp includes them.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "corvane/film.hpp"
#include "image.hpp"

namespace corvane::cli {

// What the file's header records about the render.
struct ExrSettings {
    std::string software;
    std::string scene;
    std::uint32_t passes = 0;
    float yaw = 0.0f;
    float pitch = 0.0f;
    std::uint32_t seed = 0;  // written only when not 0
};

// The linear running average (the PFM values) as an OpenEXR file: 32-bit
// float R, G, B channels, ZIP compression, rows from the top, with the
// settings as header attributes.
std::vector<std::uint8_t> encode_exr(const Film& film, const ExrSettings& settings);

// The R, G and B channels of an OpenEXR file (scan lines or tiles, any pixel
// type, the first part of a multi-part file) as linear floats, its data
// window's rows from the top. Throws ImageError for a file OpenEXR cannot
// read, one without those channels, larger than kMaxFileSide a side, whose
// blocks of lines would take more than 256 MiB to decode, or with a value
// that is not finite.
Image decode_exr(std::span<const std::uint8_t> file);

}  // namespace corvane::cli
