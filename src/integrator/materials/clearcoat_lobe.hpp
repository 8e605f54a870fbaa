// The clear coat over a Pbr material (glTF's KHR_materials_clearcoat): a
// dielectric of ior 1.5 (Schlick's Fresnel from 0.04) with its own GGX of
// width alpha = clearcoat_roughness^2 about its own normal, weighing
// `clearcoat`. The layers below keep 1 - clearcoat F(cos) of their light,
// the smaller of the two directions' factors so that the whole stays
// reciprocal. Sampled by its visible normals.
#pragma once

#include "corvane/math.hpp"
#include "libm/libm_functions.hpp"

namespace corvane {

// The coat's BRDF times cos(nc, wi), untinted, and the density its sampler
// draws wi with; zero where wo or wi is not above the coat.
struct CoatValue {
    float f_cos = 0.0f;
    float pdf = 0.0f;
};

// The coat's Fresnel at `cosine` to a normal (its microfacet's or its own).
float coat_fresnel(float cosine);

// What the layers below keep of their light; nc_wo, nc_wi: the cosines to the coat's normal.
float coat_cover(float clearcoat, float nc_wo, float nc_wi);

CoatValue coat_eval(float clearcoat, float roughness, Vec3 nc, Vec3 wo, Vec3 wi);

// Its direction drawn from the disc point (r, angle).
Vec3 coat_direction(float roughness, Vec3 nc, Vec3 wo, float r, SinCos angle);

// Its weight seen from wo, for choosing it among the lobes.
float coat_estimate(float clearcoat, float nc_wo);

}  // namespace corvane
