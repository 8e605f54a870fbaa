// The OpenEXR decoder, apart from the others: OpenEXR's headers are slow to
// compile, so only exr_format.cpp includes them (the encoder is the
// library's, image_files/exr_encoder.cpp).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "formats/image.hpp"

namespace corvane::cli {

// The R, G and B channels of an OpenEXR file (scan lines or tiles, any pixel
// type, the first part of a multi-part file) as linear floats, its data
// window's rows from the top. Throws ImageError for a file OpenEXR cannot
// read, one without those channels, larger than kMaxFileSide a side, whose
// blocks of lines would take more than 256 MiB to decode, or with a value
// that is not finite.
Image decode_exr(std::span<const std::uint8_t> file);

}  // namespace corvane::cli
