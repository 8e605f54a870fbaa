// Frame conversion: running average -> clamp -> gamma 1/2.2 -> byte, and the
// unclamped linear average for HDR outputs.
#include <algorithm>
#include <math.h>  // powf

#include <cmath>

#include "corvane/renderer.hpp"
#include "saturate.hpp"

namespace corvane {

namespace {

// 1/2.2 formed in single precision (0x3EE8BA2E), one ulp below the nearest float to 1/2.2.
constexpr float kGammaExponent = 1.0f / 2.2f;

// Sums of `samples` passes -> averages; a renderer with no pass shows black.
float average_scale(std::uint32_t samples) { return 1.0f / static_cast<float>(std::max<std::uint32_t>(samples, 1)); }

// Average -> byte. Clamps keep NaN, which the final conversion maps to 0.
std::uint8_t encode(float sum, float scale) {
    const float c = std::clamp(sum * scale, 0.0f, 1.0f);
    const float e = ::powf(c, kGammaExponent);
    const float q = std::clamp(e * 255.0f + 0.5f, 0.0f, 255.0f);
    return saturating_u8(q);
}

}  // namespace

std::vector<std::uint8_t> Renderer::to_rgba8() const {
    const float scale = average_scale(samples_);
    std::vector<std::uint8_t> frame;
    frame.reserve(accum_.size() * 4);
    for (const Vec3& sum : accum_) {
        frame.push_back(encode(sum.x, scale));
        frame.push_back(encode(sum.y, scale));
        frame.push_back(encode(sum.z, scale));
        frame.push_back(255);
    }
    return frame;
}

std::vector<float> Renderer::linear() const {
    const float scale = average_scale(samples_);
    std::vector<float> values;
    values.reserve(accum_.size() * 3);
    for (const Vec3& sum : accum_) {
        values.push_back(sum.x * scale);
        values.push_back(sum.y * scale);
        values.push_back(sum.z * scale);
    }
    return values;
}

}  // namespace corvane
