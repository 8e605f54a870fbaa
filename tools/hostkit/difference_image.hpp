// The false-colour picture of where two images differ.
#pragma once

#include <cstdint>
#include <vector>

namespace corvane::cli {

// Each difference as an RGBA8 pixel (alpha 255) on the ramp black, blue,
// green, yellow, red, from 0 to `largest`; all black when `largest` is 0.
std::vector<std::uint8_t> false_colour(const std::vector<double>& differences, double largest);

}  // namespace corvane::cli
