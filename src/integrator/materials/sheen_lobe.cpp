/*
 * Evaluates the sheen lobe in closed form and looks its directional albedo up in a table; cover
 * and selection weight both scale that albedo by the largest tint component. The lane version must
 * give the same bits, so regroup arithmetic in both or neither.
 */
#include "integrator/materials/sheen_lobe.hpp"

#include <algorithm>
#include <cmath>

#include "integrator/materials/sheen_albedo_table.hpp"
#include "libm/exp_log.hpp"

namespace corvane {
namespace {

float largest(Vec3 c) { return std::fmax(std::fmax(c.x, c.y), c.z); }

// The floor keeps 1 / alpha finite at roughness 0.
float sheen_alpha(float roughness) { return std::fmax(roughness * roughness, sheen_lobe::kMinSheenAlpha); }

// A table coordinate: its cell (0 to size - 2) and the fraction across it.
struct Cell {
    int index;
    float t;
};
Cell cell_of(float x) {
    const float last = static_cast<float>(kSheenAlbedoSize - 1);
    const float at = std::fmin(std::fmax(x, 0.0f), 1.0f) * last;
    // At x = 1 the cell stays size - 2 with fraction 1, so reading index + 1 stays inside the
    // table.
    const int index = std::min(static_cast<int>(at), kSheenAlbedoSize - 2);
    return {index, at - static_cast<float>(index)};
}

}  // namespace

float sheen_albedo(float cosine, float roughness) {
    const Cell c = cell_of(cosine);
    const Cell r = cell_of(roughness);
    const float* low = kSheenAlbedo[r.index];
    const float* high = kSheenAlbedo[r.index + 1];
    const float a = low[c.index] + (low[c.index + 1] - low[c.index]) * c.t;
    const float b = high[c.index] + (high[c.index + 1] - high[c.index]) * c.t;
    return a + (b - a) * r.t;
}

float sheen_cover(Vec3 colour, float roughness, float n_wo, float n_wi) {
    const float tint = largest(colour);
    return std::fmin(1.0f - tint * sheen_albedo(n_wo, roughness), 1.0f - tint * sheen_albedo(n_wi, roughness));
}

Vec3 sheen_f_cos(Vec3 colour, float roughness, float n_wo, float n_wi, float sin2_h) {
    const float inv_alpha = 1.0f / sheen_alpha(roughness);
    // The exponent is halved because the sine comes squared: roughness 0.5 gives alpha 0.25 and
    // sin2_h^2, that is sin^4.
    const float d = ((2.0f + inv_alpha) * portable_powf(sin2_h, 0.5f * inv_alpha)) * sheen_lobe::kInvTwoPi;
    const float vis = 0.25f / ((n_wi + n_wo) - n_wi * n_wo);
    return colour * ((d * vis) * n_wi);
}

float sheen_estimate(Vec3 colour, float roughness, float n_wo) { return largest(colour) * sheen_albedo(n_wo, roughness); }

}  // namespace corvane
