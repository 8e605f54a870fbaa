/*
 * Evaluates, samples and weighs a specular coat about its own normal nc. coat_direction draws wi
 * from a microfacet normal visible from wo, and coat_eval gives the value and density of such a
 * pair, so both must take alpha_of the same roughness. coat_cover says how much light passes to
 * what lies beneath.
 */
#include "integrator/materials/clearcoat_lobe.hpp"

#include <cmath>

#include "integrator/materials/dielectric_lobe.hpp"
#include "integrator/materials/pbr_bsdf.hpp"

namespace corvane {

using namespace pbr_bsdf;

float coat_fresnel(float cosine) {
    // A cosine below the coat counts as grazing, where it reflects everything.
    const float c = std::fmin(std::fmax(cosine, 0.0f), 1.0f);
    return 0.04f + 0.96f * schlick_weight(c);
}

float coat_cover(float clearcoat, float nc_wo, float nc_wi) {
    return std::fmin(1.0f - clearcoat * coat_fresnel(nc_wo), 1.0f - clearcoat * coat_fresnel(nc_wi));
}

CoatValue coat_eval(float clearcoat, float roughness, Vec3 nc, Vec3 wo, Vec3 wi) {
    const float nc_wo = dot(nc, wo);
    const float nc_wi = dot(nc, wi);
    // Written as a negated test so that a NaN cosine is rejected too.
    if (!(nc_wo > kMinCosine && nc_wi > kMinCosine)) return {};
    const float alpha = alpha_of(roughness);
    const float a2 = alpha * alpha;
    const Vec3 sum = wo + wi;
    const float len = std::sqrt(dot(sum, sum));
    const Vec3 h = sum * (1.0f / len);
    const float d = ggx_d(nc, h, a2);
    const float root_o = smith_root(nc_wo, a2);
    const float root_i = smith_root(nc_wi, a2);
    const float vis = 0.5f / (nc_wi * root_o + nc_wo * root_i);
    // For unit wo and wi, half the length of their sum is cos(wo, h): equal directions give len 2
    // and cosine 1.
    const float f = (clearcoat * coat_fresnel(0.5f * len)) * (vis * d);
    return {f * nc_wi, d / (2.0f * (nc_wo + root_o))};
}

Vec3 coat_direction(float roughness, Vec3 nc, Vec3 wo, float r, SinCos angle) {
    const Frame f = frame_about(nc);
    const Vec3 wo_local = v3(dot(wo, f.t), dot(wo, f.b), dot(wo, nc));
    return specular_direction(f, wo, wo_local, alpha_of(roughness), r, angle);
}

float coat_estimate(float clearcoat, float nc_wo) { return clearcoat * coat_fresnel(nc_wo); }

}  // namespace corvane
