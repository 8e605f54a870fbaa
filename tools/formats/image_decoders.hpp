// Decoders for the images `corvane compare` reads, beside the encoders of
// what `corvane render` writes. Each takes the whole file and throws
// ImageError for one that is not what it claims, never reading past its end
// nor allocating more than its contents could fill.
#pragma once

#include <cstdint>
#include <span>

#include "formats/image.hpp"

namespace corvane::cli {

// An 8-bit PNG of any colour type; alpha is dropped. 16-bit PNGs are refused.
Image decode_png(std::span<const std::uint8_t> file);

// A Portable Float Map, "PF" (RGB) or "Pf" (grey, given as R = G = B), rows
// from the bottom, little-endian for a negative scale and big-endian for a
// positive one; the scale's size is not applied. Every value must be finite.
Image decode_pfm(std::span<const std::uint8_t> file);

// 8-bit RGBA bytes, rows from the top, as `corvane render --format rgba`
// writes them: exactly 4 * width * height bytes.
Image decode_raw_rgba8(std::span<const std::uint8_t> file, ImageSize size);
// The bytes raw 8-bit RGBA of `size` has; throws ImageError when a file of
// `file_bytes` is not that long.
std::uint64_t raw_rgba8_bytes(ImageSize size);
void check_raw_rgba8_length(std::uint64_t file_bytes, ImageSize size);

// Throws ImageError naming the first pixel with a NaN or infinite value.
void check_finite(const Image& image);

}  // namespace corvane::cli
