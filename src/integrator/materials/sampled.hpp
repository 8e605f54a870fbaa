// The materials sampled through their BSDF, whatever their kind: what the
// flattened scene and each hit hold for one (a colour, an emission, a few
// numbers of its own, the shading normal), so that the integrator's loop,
// the hits and the lights are written once for all of them. The built-in
// five keep steps of their own, and are not among them.
//
// A sampled material is a module in this folder: its values here (an
// overload of sampled_values for its struct, in sampled.cpp's list) and
// its BSDF on lanes (a *_material-inl.hpp, in sampled-inl.hpp's list).
#pragma once

#include <array>
#include <cstddef>

#include "corvane/scene.hpp"

namespace corvane {

// The most numbers of its own a sampled material carries to its hits.
inline constexpr std::size_t kSampledParameters = 20;
// The numbers every scene with a sampled material carries to its hits; a
// material's further ones travel only in scenes that hold such a material
// (sampled_parameters_used).
inline constexpr std::size_t kCommonParameters = 6;

struct SampledValues {
    Vec3 colour;    // what its lobes are tinted by (the features' albedo)
    Vec3 emission;  // radiance it gives off, from both sides
    std::array<float, kSampledParameters> parameters{};
    Vec3 shading_normal;
};

// Whether `material` is sampled through its BSDF.
bool is_sampled(const Material& material);

// Its values on a sphere or quad, which carry no texture coordinates
// (textures read at (0, 0)), shading normal `normal`.
SampledValues sampled_values(const Material& material, Vec3 normal);

// Its values at a hit on triangle `triangle` of `shape`, corner weights
// `on`, `normal` the shading normal before any normal map (the triangle's
// own side).
SampledValues sampled_values(const Material& material, const Shape& shape, std::size_t triangle,
                             const TriangleHit& on, Vec3 normal);

// The emission it gives on average over its surface, for choosing lights
// by power; black for a material that gives none.
Vec3 mean_emission(const Material& material);

// Whether its emission differs from point to point (a texture), so that a
// light sample must read it where it lands rather than take its mean.
bool emission_varies(const Material& material);

// How many of SampledValues::parameters it fills, from the first, at
// least kCommonParameters: the hits carry no more than the scene's
// materials use.
std::size_t sampled_parameters_used(const Material& material);

// Whether its hits turn the shading normal away from the geometric one
// where a mesh has no vertex normals (a normal map).
bool bends_normals(const Material& material);

}  // namespace corvane
