// The PNG and PFM encoders (OpenEXR's is exr_encoder.hpp); each returns the whole file.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "corvane/film.hpp"

namespace corvane::files {

using TextChunks = std::vector<std::pair<std::string, std::string>>;

// The RGBA8 frame as an 8-bit RGBA PNG with a gAMA chunk of 1/2.2 and tEXt
// chunks. Nothing in it depends on the machine, the workers or the time taken.
std::vector<std::uint8_t> encode_png(const std::vector<std::uint8_t>& rgba, std::uint32_t width,
                                     std::uint32_t height, const TextChunks& text);

// A linear image, R, G, B per pixel, rows from the top (the running
// average, sum times the frame's scale, unclamped; or the denoised image) as
// a little-endian Portable Float Map, three channels, bottom row first.
std::vector<std::uint8_t> encode_pfm(std::uint64_t width, std::uint64_t height, std::span<const float> colour);

}  // namespace corvane::files
