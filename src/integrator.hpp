// Small pieces of the path integrator that callers and tests may use on
// their own. The integrator itself is Renderer::trace_row.
#pragma once

#include <cmath>

#include "corvane/math.hpp"

namespace corvane {

// Largest component a sample may keep.
inline constexpr float kSampleLimit = 12.0f;

// Largest component; a NaN operand is passed over in favour of the other.
inline float max_component(Vec3 c) { return std::fmax(std::fmax(c.x, c.y), c.z); }

// Scales a sample whose largest component exceeds the limit down to it,
// keeping its hue; bounds any one sample's weight in a pixel's sum.
inline Vec3 clamp_sample(Vec3 s) {
    const float m = max_component(s);
    if (m > kSampleLimit) return s * (kSampleLimit / m);
    return s;
}

// What an escaping ray sees in the sky scene: white at and below the
// horizon fading to (0.45, 0.65, 1) straight up. `dir` is of unit length.
inline Vec3 sky_colour(Vec3 dir) {
    const float t = 0.5f * (dir.y + 1.0f);
    return {(1.0f - t) + 0.45f * t, (1.0f - t) + 0.65f * t, (1.0f - t) + t};
}

}  // namespace corvane
