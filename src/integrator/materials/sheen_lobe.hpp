// The sheen over a Pbr material's base (glTF's KHR_materials_sheen):
// Charlie's distribution of width alpha = sheen_roughness^2 with
// Ashikhmin's visibility 1 / (4 (cos_i + cos_o - cos_i cos_o)), tinted by
// the sheen colour. The layers below keep 1 - max3(colour) E(cos) of their
// light, E the lobe's directional albedo, the smaller of the two
// directions' factors so that the whole stays reciprocal. Sampled by the
// cosine, as the diffuse base is.
#pragma once

#include "corvane/math.hpp"

namespace corvane {

namespace sheen_lobe {
// Charlie's sin^(1 / alpha) is never narrower than this: the albedo table
// stays smooth and the grazing peak finite.
constexpr float kMinSheenAlpha = 0.0049f;
constexpr float kInvTwoPi = 0.15915494f;
}  // namespace sheen_lobe

// The lobe's directional albedo (white tint) seen from `cosine` to the
// normal, from the generated table (sheen_albedo_table.hpp), bilinear.
float sheen_albedo(float cosine, float roughness);

// What the layers below keep of their light.
float sheen_cover(Vec3 colour, float roughness, float n_wo, float n_wi);

// The sheen BRDF times cos(n, wi); sin2_h: the squared sine of the half
// vector to the normal. Both cosines above the surface.
Vec3 sheen_f_cos(Vec3 colour, float roughness, float n_wo, float n_wi, float sin2_h);

// Its weight seen from wo, for choosing it among the lobes.
float sheen_estimate(Vec3 colour, float roughness, float n_wo);

}  // namespace corvane
