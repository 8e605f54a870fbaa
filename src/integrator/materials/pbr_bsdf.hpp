// The glTF 2.0 metallic-roughness BRDF: a Lambertian base under a GGX
// specular layer (Schlick's Fresnel from the layer's own F0, 0.04 unless
// the material says otherwise, the height-correlated Smith visibility),
// weighed against the base by glTF's fresnel_mix, and mixed towards a metal
// whose Fresnel starts at the base colour. Sampled by the GGX distribution of visible normals or by the
// cosine, the lobe chosen by an estimate of each one's weight seen from wo.
//
// These scalar functions are the readable definition; pbr_bsdf-inl.hpp does
// the same operations in the same order on lanes, and the tests hold every
// lane to these bits.
#pragma once

#include "corvane/math.hpp"
#include "libm/libm_functions.hpp"

namespace corvane {

// A Pbr material's values at one hit, textures already applied.
struct PbrLobes {
    Vec3 base_color;
    float metallic = 0.0f;
    float roughness = 1.0f;
    Vec3 specular_f0 = v3(0.04f, 0.04f, 0.04f);  // the dielectric layer's Fresnel head-on
    float specular = 1.0f;                        // the layer's weight over the base
    // The dielectric base's share that transmits, through a thin wall
    // (unbent) or into a solid whose index over the one on wo's side is eta.
    float transmission = 0.0f;
    float eta = 1.5f;
    bool thin = true;
    // The clear coat over everything (clearcoat_lobe.hpp); its unit normal,
    // or (0, 0, 0) for the shading normal n.
    float clearcoat = 0.0f;
    float clearcoat_roughness = 0.0f;
    Vec3 clearcoat_normal{};
    // The sheen over the base (sheen_lobe.hpp): black for none.
    Vec3 sheen_color{};
    float sheen_roughness = 0.0f;
};
// The BSDF times |cos(n, wi)|, and the density pbr_sample draws wi with (per unit solid angle).
struct BsdfValue {
    Vec3 f_cos;
    float pdf = 0.0f;
};
// A sampled direction, its weight f_cos / pdf, and pdf; pdf 0: no direction (the path ends).
struct BsdfSample {
    Vec3 wi;
    Vec3 weight;
    float pdf = 0.0f;
    bool delta = false;
};

// n: the unit shading normal on wo's side; wo: unit, towards where the ray came from; wi: unit, towards the light.
// Zero (pdf 0) when wo is not above the surface, or wi is not above it and the material does not transmit.
BsdfValue pbr_eval(const PbrLobes& m, Vec3 n, Vec3 wo, Vec3 wi);
// Always three draws: u_lobe chooses the lobe, u1 and u2 the direction.
// Gives BsdfSample{} (pdf 0) when wo is not above the surface or the drawn
// direction has no density (an opaque material's falling below it).
BsdfSample pbr_sample(const PbrLobes& m, Vec3 n, Vec3 wo, float u_lobe, float u1, float u2);

// Whether m has a coat or a sheen: without either, pbr_eval and pbr_sample
// are the base's alone, bit for bit.
bool pbr_layered(const PbrLobes& m);

// The constants both versions share.
namespace pbr_bsdf {
constexpr float kInvPi = 0.31830987f;
constexpr float kTwoPi = 6.2831855f;
// GGX's alpha is never below this, so that D, its 1 / alpha^2 peak
// (3.2e7 here) and every product with it stay finite: the smoothest lobe is
// a mirror to the eye but never a delta.
constexpr float kMinAlpha = 1e-4f;
// Directions closer to the tangent plane than this cosine count as below
// the surface: the visibility term's denominator, a cosine times at least
// kMinAlpha, then never underflows to zero.
constexpr float kMinCosine = 1e-6f;
// Neither lobe is chosen less often than this, whatever the estimate says.
constexpr float kMinLobeShare = 0.1f;
// Nor is the coat or the sheen, where there is one, chosen more often than this.
constexpr float kMaxLayerShare = 0.45f;

// The GGX pieces the base's specular layer, its transmission and the
// clear coat share (GGX's D and Smith's root: dielectric_lobe.hpp).
float alpha_of(float roughness);  // GGX's alpha: roughness^2, at least kMinAlpha
float schlick_weight(float cosine);  // Schlick's (1 - cos)^5
struct Frame {
    Vec3 t, b, n;
};
// The tangent frame about n the samplers use.
Frame frame_about(Vec3 n);
Vec3 to_world(const Frame& f, Vec3 local);
// Heitz 2018: a normal visible from wo (in the frame's coordinates) drawn
// from the disc point (r, angle); wo mirrored about a normal; and the two
// together, the specular lobe's direction.
Vec3 visible_normal(const Frame& f, Vec3 wo_local, float alpha, float r, SinCos angle);
Vec3 reflected(Vec3 wo, Vec3 h);
Vec3 specular_direction(const Frame& f, Vec3 wo, Vec3 wo_local, float alpha, float r, SinCos angle);
}  // namespace pbr_bsdf

}  // namespace corvane
