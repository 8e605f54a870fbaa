// The bytes a frame shows, from exact tables: for every float the byte that
// displayed_value's powf gives, at the cost of a lookup and a comparison, and
// the same in every build whatever its C library's powf.
#pragma once

#include <cstdint>
#include <span>

#include "corvane/math.hpp"

namespace corvane {

// The average clamped to [0, 1], raised to 1/2.2, times 255 and rounded half
// up; NaN gives 0.
std::uint8_t display_byte(float average);

// Four bytes per sum: display_byte(channel * scale) of x, y and z, then 255.
void write_rgba8(std::span<const Vec3> sums, float scale, std::uint8_t* rgba);

}  // namespace corvane
