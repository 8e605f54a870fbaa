// The rough dielectric under a Pbr material's layer: GGX microfacets
// (Walter et al. 2007) through which light refracts by the index ratio, or,
// on a thin wall, passes unbent (the reflection mirrored through the
// surface). The Fresnel that splits reflection from transmission is the
// layer's (pbr_bsdf.cpp composes them); these are the geometric parts.
//
// Scalar definitions; dielectric_lobe-inl.hpp does the same operations in
// the same order on lanes.
#pragma once

#include "corvane/math.hpp"

namespace corvane {

// GGX's D for unit h about unit n, its 1 - cos^2 taken from h's tangential
// part: no cancellation near the peak, however small alpha is.
float ggx_d(Vec3 n, Vec3 h, float a2);
// sqrt(cos^2 (1 - a2) + a2): Smith's Lambda in the form both the visibility
// and the visible normals' density use.
float smith_root(float cosine, float a2);

// A transmitted pair wo (above n) and wi (below), before the layer's
// Fresnel and tint: the BTDF times |cos(n, wi)| as a radiance BTDF (the
// 1 / eta^2 of the solid angle's squeeze included), the density of wi when
// the microfacet is drawn by its visible normals and always refracts, and
// cos(wo, h) for the Fresnel. All zero where no microfacet joins them.
struct Transmission {
    float btdf_cos = 0.0f;
    float pdf = 0.0f;
    float h_wo = 0.0f;
};

// eta: the index beyond the surface over the index on wo's side.
Transmission rough_refraction(Vec3 n, Vec3 wo, Vec3 wi, float n_wo, float n_wi, float a2, float eta);
// A thin wall: wi is the reflection about the microfacet, mirrored through the surface.
Transmission thin_transmission(Vec3 n, Vec3 wo, Vec3 wi, float n_wo, float n_wi, float a2);

// Whether nothing refracts at a microfacet seen at cosine h_wo from wo.
bool total_reflection(float eta, float h_wo);
// wo refracted through the microfacet h (dot(wo, h) > 0, no total reflection).
Vec3 refracted(Vec3 wo, Vec3 h, float eta);
// d mirrored through the plane of n: a thin wall's transmitted direction
// from the reflected one.
Vec3 mirrored_through(Vec3 n, Vec3 d);

}  // namespace corvane
