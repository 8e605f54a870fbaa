/*
 * Gives the value, density and microfacet cosine of two directions on opposite sides of a rough
 * surface, and builds such directions. refracted and mirrored_through go from a microfacet or a
 * reflection to wi; rough_refraction and thin_transmission go back from the pair to the microfacet
 * and weigh it with ggx_d and smith_root.
 */
#include "integrator/materials/dielectric_lobe.hpp"

#include <cmath>

#include "integrator/materials/pbr_bsdf.hpp"

namespace corvane {
namespace {

// 2 D G1(wo) cos(wo, h) / cos(n, wo): the visible normals' density of h.
float visible_normal_pdf(float d, float n_wo, float root_o, float h_wo) { return (d * (2.0f * h_wo)) / (n_wo + root_o); }

}  // namespace

float ggx_d(Vec3 n, Vec3 h, float a2) {
    const float n_h = dot(n, h);
    const Vec3 h_t = h - n * n_h;
    // At h = n the tangential part vanishes, q is a2, and the result is the peak 1 / (pi a2).
    const float q = n_h * n_h * a2 + dot(h_t, h_t);
    return (a2 * pbr_bsdf::kInvPi) / (q * q);
}

float smith_root(float cosine, float a2) { return std::sqrt(cosine * cosine * (1.0f - a2) + a2); }

Transmission rough_refraction(Vec3 n, Vec3 wo, Vec3 wi, float n_wo, float n_wi, float a2, float eta) {
    const Vec3 sum = wo + wi * eta;
    // With eta 1 and wi = -wo the sum is zero and h becomes NaN, which the negated test below
    // turns into an empty result.
    Vec3 h = sum * (1.0f / std::sqrt(dot(sum, sum)));
    if (dot(n, h) < 0.0f) h = v3(-h.x, -h.y, -h.z);
    const float h_wo = dot(wo, h);
    const float h_wi = dot(wi, h);
    // Both sides of the same microfacet, or no refraction joins them.
    if (!(h_wo > 0.0f && h_wi < 0.0f)) return {};
    const float d = ggx_d(n, h, a2);
    const float root_o = smith_root(n_wo, a2);
    const float root_i = smith_root(n_wi, a2);
    const float below = -n_wi;
    const float g2 = (2.0f * (n_wo * below)) / (below * root_o + n_wo * root_i);
    // This is the usual h_wo + eta h_wi divided by eta. Squared, it absorbs the eta^2 in the
    // numerator of the half vector's Jacobian, which leaves -h_wi alone there.
    const float root = h_wi + h_wo / eta;
    const float denominator = root * root;
    const float jacobian = -h_wi / denominator;
    const float btdf_cos = (((d * g2) * h_wo) * jacobian) / (n_wo * (eta * eta));
    const float pdf = visible_normal_pdf(d, n_wo, root_o, h_wo) * jacobian;
    if (!(pdf > 0.0f) || !std::isfinite(btdf_cos) || !std::isfinite(pdf)) return {};
    return {btdf_cos, pdf, h_wo};
}

Transmission thin_transmission(Vec3 n, Vec3 wo, Vec3 wi, float n_wo, float n_wi, float a2) {
    // Mirrored back above the surface, wi forms an ordinary reflection with wo, so the half
    // vector, D and visibility below are a reflection's.
    const Vec3 up = mirrored_through(n, wi);
    const float n_up = -n_wi;
    const Vec3 sum = wo + up;
    const float len = std::sqrt(dot(sum, sum));
    const Vec3 h = sum * (1.0f / len);
    const float h_wo = 0.5f * len;
    const float d = ggx_d(n, h, a2);
    const float root_o = smith_root(n_wo, a2);
    const float root_i = smith_root(n_up, a2);
    const float vis = 0.5f / (n_up * root_o + n_wo * root_i);
    // The reflection's density: the mirror keeps solid angle.
    const float pdf = d / (2.0f * (n_wo + root_o));
    return {(vis * d) * n_up, pdf, h_wo};
}

bool total_reflection(float eta, float h_wo) {
    const float inverse = 1.0f / eta;
    return 1.0f - (inverse * inverse) * (1.0f - h_wo * h_wo) < 0.0f;
}

Vec3 refracted(Vec3 wo, Vec3 h, float eta) {
    const float inverse = 1.0f / eta;
    const float c = dot(wo, h);
    const float k = 1.0f - (inverse * inverse) * (1.0f - c * c);
    // Head on with eta 1.5, c and k are 1 and s = 0.667 - 1 = -0.333, so the result is -0.333 h -
    // 0.667 wo = -h: straight through.
    const float s = inverse * c - std::sqrt(std::fmax(k, 0.0f));
    return normalize(h * s - wo * inverse);
}

Vec3 mirrored_through(Vec3 n, Vec3 d) { return d - n * (2.0f * dot(n, d)); }

}  // namespace corvane
