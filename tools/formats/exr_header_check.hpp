// A walk through an OpenEXR file's headers before OpenEXR reads them.
// OpenEXR allocates some attribute values at the size the file states (a
// string, an unknown type, a preview image's width times height) before it
// reads them, so a few bytes could ask for gigabytes; it also reads
// fixed-size values whatever size the file states, so a file whose sizes
// disagree with their types is read differently from how it says.
#pragma once

#include <cstdint>
#include <span>

namespace corvane::cli {

// Throws ImageError unless the file starts with OpenEXR's magic number and
// every attribute of every header lies within the file and holds exactly
// what its type takes.
void check_exr_headers(std::span<const std::uint8_t> file);

}  // namespace corvane::cli
