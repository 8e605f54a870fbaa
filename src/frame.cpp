// Frame conversion: running average -> clamp -> gamma 1/2.2 -> byte.
#include <algorithm>
#include <math.h>  // powf

#include <cmath>

#include "corvane/renderer.hpp"
#include "saturate.hpp"

namespace corvane {

namespace {

// 1/2.2 formed in single precision (0x3EE8BA2E), one ulp below the nearest float to 1/2.2.
constexpr float kGammaExponent = 1.0f / 2.2f;

// Average -> byte. Clamps keep NaN, which the final conversion maps to 0.
std::uint8_t encode(float sum, float scale) {
    const float c = std::clamp(sum * scale, 0.0f, 1.0f);
    const float e = ::powf(c, kGammaExponent);
    const float q = std::clamp(e * 255.0f + 0.5f, 0.0f, 255.0f);
    return saturating_u8(q);
}

}  // namespace

std::vector<std::uint8_t> Renderer::to_rgba8() const {
    const float scale = 1.0f / static_cast<float>(std::max<std::uint32_t>(samples, 1));
    std::vector<std::uint8_t> frame;
    frame.reserve(accum.size() * 4);
    for (const Vec3& sum : accum) {
        frame.push_back(encode(sum.x, scale));
        frame.push_back(encode(sum.y, scale));
        frame.push_back(encode(sum.z, scale));
        frame.push_back(255);
    }
    return frame;
}

}  // namespace corvane
