#include "integrator/materials/pbr_bsdf.hpp"

#include <cmath>

#include "integrator/materials/clearcoat_lobe.hpp"
#include "integrator/materials/dielectric_lobe.hpp"
#include "integrator/materials/sheen_lobe.hpp"
#include "libm/libm_functions.hpp"

namespace corvane {
namespace {

using namespace pbr_bsdf;

// std::max(0.0f, x), NaN giving 0.
float at_least_zero(float x) { return x > 0.0f ? x : 0.0f; }

float mean(Vec3 c) { return ((c.x + c.y) + c.z) * (1.0f / 3.0f); }

}  // namespace

namespace pbr_bsdf {

float alpha_of(float roughness) { return std::fmax(roughness * roughness, kMinAlpha); }

float schlick_weight(float cosine) {
    const float s = 1.0f - cosine;
    const float s2 = s * s;
    return (s2 * s2) * s;
}

}  // namespace pbr_bsdf

namespace {

float largest(Vec3 c) { return std::fmax(std::fmax(c.x, c.y), c.z); }

// Schlick's Fresnel from f0 at normal incidence: the dielectric layer's
// (0.04 by default, where f0 + (1 - f0) w has the bits of the constant
// form w * 0.96 + 0.04) and the metal's, whose f0 is the base colour.
Vec3 schlick_fresnel(Vec3 f0, float weight) { return f0 + (v3(1.0f, 1.0f, 1.0f) - f0) * weight; }

// What the dielectric layer takes from the base under glTF's fresnel_mix:
// its weight times its largest Fresnel channel (the Fresnel itself when the
// channels agree, as by default).
float layer_cover(const PbrLobes& m, Vec3 fresnel) { return m.specular * largest(fresnel); }

// The chance of drawing from the specular lobe: its Fresnel seen from wo
// against the diffuse part that the dielectric layer lets through.
struct BaseWeights {
    float specular, diffuse;
};
BaseWeights base_weights(const PbrLobes& m, float n_wo) {
    const float weight = schlick_weight(n_wo);
    const float cover = layer_cover(m, schlick_fresnel(m.specular_f0, weight));
    const float dielectric = 1.0f - m.metallic;
    const float specular = dielectric * cover + m.metallic * mean(schlick_fresnel(m.base_color, weight));
    const float diffuse = (dielectric * mean(m.base_color)) * (1.0f - cover);
    return {specular, diffuse};
}
float specular_share(const PbrLobes& m, float n_wo) {
    const BaseWeights w = base_weights(m, n_wo);
    // 0 / 0 (a black metal head-on) is NaN, which fmax turns into the floor.
    return std::fmin(std::fmax(w.specular / (w.specular + w.diffuse), kMinLobeShare), 1.0f - kMinLobeShare);
}

}  // namespace

namespace pbr_bsdf {

Frame frame_about(Vec3 n) {
    const Vec3 a = std::fabs(n.x) > 0.9f ? v3(0.0f, 1.0f, 0.0f) : v3(1.0f, 0.0f, 0.0f);
    const Vec3 t = normalize(cross(a, n));
    return {t, cross(n, t), n};
}

Vec3 to_world(const Frame& f, Vec3 local) { return (f.t * local.x + f.b * local.y) + f.n * local.z; }

}  // namespace pbr_bsdf

namespace {

// The cosine lobe's direction at radius r = sqrt(u1) on the unit disc, at
// the angle whose cosine and sine are `angle`.
Vec3 diffuse_direction(const Frame& f, float u1, float r, SinCos angle) {
    const float z = std::sqrt(at_least_zero(1.0f - u1));
    return normalize(to_world(f, v3(r * angle.cos, r * angle.sin, z)));
}

}  // namespace

namespace pbr_bsdf {

Vec3 visible_normal(const Frame& f, Vec3 wo_local, float alpha, float r, SinCos angle) {
    const Vec3 vh = normalize(v3(alpha * wo_local.x, alpha * wo_local.y, wo_local.z));
    const float lensq = vh.x * vh.x + vh.y * vh.y;
    const Vec3 t1 = lensq > 0.0f ? v3(-vh.y, vh.x, 0.0f) * (1.0f / std::sqrt(lensq)) : v3(1.0f, 0.0f, 0.0f);
    const Vec3 t2 = cross(vh, t1);
    const float p1 = r * angle.cos;
    const float s = 0.5f * (1.0f + vh.z);
    const float p2 = (1.0f - s) * std::sqrt(at_least_zero(1.0f - p1 * p1)) + s * (r * angle.sin);
    const Vec3 nh = (t1 * p1 + t2 * p2) + vh * std::sqrt(at_least_zero((1.0f - p1 * p1) - p2 * p2));
    return to_world(f, normalize(v3(alpha * nh.x, alpha * nh.y, at_least_zero(nh.z))));
}

Vec3 reflected(Vec3 wo, Vec3 h) { return normalize(h * (2.0f * dot(wo, h)) - wo); }

Vec3 specular_direction(const Frame& f, Vec3 wo, Vec3 wo_local, float alpha, float r, SinCos angle) {
    return reflected(wo, visible_normal(f, wo_local, alpha, r, angle));
}

}  // namespace pbr_bsdf

namespace {

// Whether the base refracts into a solid rather than through a thin wall.
bool refracts(const PbrLobes& m) { return m.transmission > 0.0f && !m.thin; }

// Schlick's weight at a microfacet seen at cosine h_wo; 1 (all reflected)
// where a solid's inside lets nothing out.
float fresnel_weight(const PbrLobes& m, float h_wo) {
    if (refracts(m) && total_reflection(m.eta, h_wo)) return 1.0f;
    return schlick_weight(h_wo);
}

// The layer's cover at a microfacet: what it reflects, and so the chance
// that the dielectric lobe reflects there rather than transmits.
float cover_at(const PbrLobes& m, float h_wo) {
    return layer_cover(m, schlick_fresnel(m.specular_f0, fresnel_weight(m, h_wo)));
}

// wi below the surface: the transmitting base's share, under the layer.
BsdfValue transmitted(const PbrLobes& m, Vec3 n, Vec3 wo, Vec3 wi, float n_wo, float n_wi, float share) {
    const float alpha = alpha_of(m.roughness);
    const float a2 = alpha * alpha;
    const Transmission t =
        m.thin ? thin_transmission(n, wo, wi, n_wo, n_wi, a2) : rough_refraction(n, wo, wi, n_wo, n_wi, a2, m.eta);
    if (!(t.pdf > 0.0f)) return {};
    const float through = 1.0f - cover_at(m, t.h_wo);
    const float weight = ((1.0f - m.metallic) * m.transmission) * through;
    const float pdf = ((1.0f - share) * m.transmission) * (through * t.pdf);
    return {m.base_color * (weight * t.btdf_cos), pdf};
}

BsdfValue evaluate(const PbrLobes& m, Vec3 n, Vec3 wo, Vec3 wi, float share) {
    const float n_wo = dot(n, wo);
    const float n_wi = dot(n, wi);
    if (n_wo > kMinCosine && n_wi < -kMinCosine && m.transmission > 0.0f) {
        return transmitted(m, n, wo, wi, n_wo, n_wi, share);
    }
    if (!(n_wo > kMinCosine && n_wi > kMinCosine)) return {};
    const float alpha = alpha_of(m.roughness);
    const float a2 = alpha * alpha;
    const Vec3 sum = wo + wi;
    const float len = std::sqrt(dot(sum, sum));
    const Vec3 h = sum * (1.0f / len);
    const float h_wo = 0.5f * len;  // = dot(wo, h) = dot(wi, h), the same bits both ways
    const float d = ggx_d(n, h, a2);
    const float root_o = smith_root(n_wo, a2);
    const float root_i = smith_root(n_wi, a2);
    const float vis = 0.5f / (n_wi * root_o + n_wo * root_i);
    const float vd = vis * d;
    const float weight = fresnel_weight(m, h_wo);
    const Vec3 fresnel = schlick_fresnel(m.specular_f0, weight);
    const float cover = layer_cover(m, fresnel);
    const float diffuse = ((1.0f - cover) * kInvPi) * (1.0f - m.transmission);
    const float dielectric_share = 1.0f - m.metallic;
    const Vec3 metal = schlick_fresnel(m.base_color, weight) * vd;
    const Vec3 dielectric = m.base_color * diffuse + (fresnel * m.specular) * vd;
    const Vec3 f = dielectric * dielectric_share + metal * m.metallic;
    // The visible normals' density of wi: D G1(wo) / (4 cos(n, wo)).
    const float pdf_specular = d / (2.0f * (n_wo + root_o));
    const float pdf_diffuse = n_wi * kInvPi;
    // The base's lobes: the cosine, and the dielectric's reflections, drawn
    // by the same visible normals as the layer's.
    const float pdf_base = m.transmission > 0.0f ? (1.0f - m.transmission) * pdf_diffuse +
                                                       m.transmission * (cover * pdf_specular)
                                                 : pdf_diffuse;
    return {f * n_wi, share * pdf_specular + (1.0f - share) * pdf_base};
}

// A drawn direction and the side of the surface its lobe meant it for.
struct Drawn {
    Vec3 wi;
    bool through = false;
};

// The base's direction, u_base a fresh draw within the base's part of
// u_lobe: the cosine's, or the dielectric's at microfacet h, reflected
// with the layer's cover there (`mirror`), else transmitted.
Drawn base_direction(const PbrLobes& m, const Frame& f, Vec3 wo, Vec3 h, Vec3 mirror, float u_base, float u1, float r,
                     SinCos angle) {
    const float diffuse_share = 1.0f - m.transmission;
    if (!(m.transmission > 0.0f) || u_base < diffuse_share) return {diffuse_direction(f, u1, r, angle)};
    const float u_fresnel = (u_base - diffuse_share) / m.transmission;
    const float h_wo = dot(wo, h);
    if (u_fresnel < cover_at(m, h_wo)) return {mirror};
    return {m.thin ? mirrored_through(f.n, mirror) : refracted(wo, h, m.eta), true};
}

// A drawn direction with its weight f_cos / pdf; none where pdf is 0.
BsdfSample weighed(Vec3 wi, const BsdfValue& value) {
    if (!(value.pdf > 0.0f)) return {};
    const Vec3 weight = v3(value.f_cos.x / value.pdf, value.f_cos.y / value.pdf, value.f_cos.z / value.pdf);
    return {wi, weight, value.pdf, false};
}

bool has_coat(const PbrLobes& m) { return m.clearcoat > 0.0f; }
bool has_sheen(const PbrLobes& m) { return largest(m.sheen_color) > 0.0f; }

// The coat's normal: its own, turned to the shading normal's side (a
// double-sided surface seen from behind), or the shading normal itself.
Vec3 coat_normal(const PbrLobes& m, Vec3 n) {
    const Vec3 nc = m.clearcoat_normal;
    if (nc.x == 0.0f && nc.y == 0.0f && nc.z == 0.0f) return n;
    return dot(nc, n) < 0.0f ? -nc : nc;
}

// The chance of drawing from the base (its specular or diffuse lobe, as
// `share` splits them), the sheen and the coat: each layer's estimate seen
// from wo against what the layers above it let through to the base.
struct LayerShares {
    float base = 1.0f;
    float sheen = 0.0f;
    float coat = 0.0f;
};
LayerShares layer_shares(const PbrLobes& m, Vec3 n, Vec3 wo) {
    const float n_wo = dot(n, wo);
    const float coat = has_coat(m) ? coat_estimate(m.clearcoat, dot(coat_normal(m, n), wo)) : 0.0f;
    const float below = 1.0f - coat;
    const float sheen = has_sheen(m) ? below * sheen_estimate(m.sheen_color, m.sheen_roughness, n_wo) : 0.0f;
    const BaseWeights b = base_weights(m, n_wo);
    const float total = (coat + sheen) + (below - sheen) * (b.specular + b.diffuse);
    const auto bounded = [&](bool present, float weight) {
        return present ? std::fmin(std::fmax(weight / total, kMinLobeShare), kMaxLayerShare) : 0.0f;
    };
    const float coat_share = bounded(has_coat(m), coat);
    const float sheen_share = bounded(has_sheen(m), sheen);
    return {(1.0f - coat_share) - sheen_share, sheen_share, coat_share};
}

// The base's value under the sheen and the coat, and the mixture's density.
BsdfValue layered_value(const PbrLobes& m, Vec3 n, Vec3 wo, Vec3 wi, float share, const LayerShares& shares) {
    const BsdfValue base = evaluate(m, n, wo, wi, share);
    Vec3 f_cos = base.f_cos;
    float pdf = shares.base * base.pdf;
    const float n_wo = dot(n, wo);
    const float n_wi = dot(n, wi);
    if (has_sheen(m) && n_wo > kMinCosine && n_wi > kMinCosine) {
        const Vec3 h = normalize(wo + wi);
        const Vec3 h_t = h - n * dot(n, h);
        f_cos = f_cos * sheen_cover(m.sheen_color, m.sheen_roughness, n_wo, n_wi) +
                sheen_f_cos(m.sheen_color, m.sheen_roughness, n_wo, n_wi, dot(h_t, h_t));
        pdf += shares.sheen * (n_wi * kInvPi);
    }
    if (has_coat(m)) {
        const Vec3 nc = coat_normal(m, n);
        const CoatValue coat = coat_eval(m.clearcoat, m.clearcoat_roughness, nc, wo, wi);
        const float cover = coat_cover(m.clearcoat, dot(nc, wo), dot(nc, wi));
        f_cos = f_cos * cover + v3(coat.f_cos, coat.f_cos, coat.f_cos);
        pdf += shares.coat * coat.pdf;
    }
    return {f_cos, pdf};
}

// The direction of the lobe u_lobe chooses: the base's two lobes over the
// first `shares.base` of its range, then the sheen's (the cosine), then the coat's.
Vec3 layered_direction(const PbrLobes& m, const Frame& f, Vec3 wo, float share, const LayerShares& shares,
                       float u_lobe, float u1, float r, SinCos angle) {
    if (u_lobe < shares.base) {
        if (u_lobe / shares.base >= share) return diffuse_direction(f, u1, r, angle);
        return specular_direction(f, wo, v3(dot(wo, f.t), dot(wo, f.b), dot(wo, f.n)), alpha_of(m.roughness), r, angle);
    }
    if (u_lobe < shares.base + shares.sheen) return diffuse_direction(f, u1, r, angle);
    return coat_direction(m.clearcoat_roughness, coat_normal(m, f.n), wo, r, angle);
}

}  // namespace

// Over a transmitting base the coat and the sheen are not drawn (the
// loader says so): their layering of light that passes through is not
// modelled, and a mixture that could not draw the transmission would
// claim a density it never samples.
bool pbr_layered(const PbrLobes& m) { return (has_coat(m) || has_sheen(m)) && !(m.transmission > 0.0f); }

BsdfValue pbr_eval(const PbrLobes& m, Vec3 n, Vec3 wo, Vec3 wi) {
    const float share = specular_share(m, dot(n, wo));
    if (pbr_layered(m)) return layered_value(m, n, wo, wi, share, layer_shares(m, n, wo));
    return evaluate(m, n, wo, wi, share);
}

BsdfSample pbr_sample(const PbrLobes& m, Vec3 n, Vec3 wo, float u_lobe, float u1, float u2) {
    const float n_wo = dot(n, wo);
    if (!(n_wo > kMinCosine)) return {};
    const float share = specular_share(m, n_wo);
    const Frame f = frame_about(n);
    const float r = std::sqrt(u1);
    const SinCos angle = libm_sincosf(u2 * kTwoPi);
    if (pbr_layered(m)) {
        const LayerShares shares = layer_shares(m, n, wo);
        const Vec3 wi = layered_direction(m, f, wo, share, shares, u_lobe, u1, r, angle);
        return weighed(wi, layered_value(m, n, wo, wi, share, shares));
    }
    const Vec3 h = visible_normal(f, v3(dot(wo, f.t), dot(wo, f.b), n_wo), alpha_of(m.roughness), r, angle);
    const Vec3 mirror = reflected(wo, h);
    const Drawn drawn =
        u_lobe < share ? Drawn{mirror} : base_direction(m, f, wo, h, mirror, (u_lobe - share) / (1.0f - share), u1, r, angle);
    const Vec3 wi = drawn.wi;
    const BsdfValue value = evaluate(m, n, wo, wi, share);
    // A microfacet's reflection that leaves below the surface, or a
    // transmission that comes out above it, is no direction: the density
    // on each side is its own lobes'.
    if ((dot(n, wi) < 0.0f) != drawn.through) return {};
    return weighed(wi, value);
}

}  // namespace corvane
