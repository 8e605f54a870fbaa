// From a pixel's sum to what the frame shows: the one definition, shared by
// the film and the benchmark that bounds the passes.
#pragma once

#include <math.h>  // powf

#include <algorithm>
#include <cstdint>

#include "core/saturate.hpp"

namespace corvane {

// 1/2.2 formed in single precision (0x3EE8BA2E), one ulp below the nearest float to 1/2.2.
inline constexpr float kGammaExponent = 1.0f / 2.2f;

// Sums of `passes` passes -> averages; a film with no pass shows black.
inline float average_scale(std::uint32_t passes) {
    return 1.0f / static_cast<float>(std::max<std::uint32_t>(passes, 1));
}

// The average clamped to [0, 1], raised to 1/2.2 and scaled to 0..255,
// before the byte's rounding. A NaN average stays NaN.
inline float displayed_value(float sum, float scale) {
    const float c = std::clamp(sum * scale, 0.0f, 1.0f);
    return ::powf(c, kGammaExponent) * 255.0f;
}

// The byte a frame shows for a sum, by the rule itself: displayed_value
// rounded half up, NaN to 0. The frame's table (display_bytes.hpp) gives the
// same byte for every float at a fraction of the cost.
inline std::uint8_t displayed_byte(float sum, float scale) {
    return saturating_u8(std::clamp(displayed_value(sum, scale) + 0.5f, 0.0f, 255.0f));
}

}  // namespace corvane
