// The metallic-roughness material's values at its hits, as every sampled
// material gives them (sampled.hpp): its base colour, emission, and
// metallic, roughness, the dielectric layer's F0 and its weight as its
// numbers, from its factors and textures.
#pragma once

#include <cstddef>

#include "corvane/scene.hpp"
#include "integrator/materials/sampled.hpp"

namespace corvane {

// Where pbr's numbers sit among SampledValues::parameters.
inline constexpr std::size_t kMetallicParameter = 0;
inline constexpr std::size_t kRoughnessParameter = 1;
inline constexpr std::size_t kSpecularF0Parameter = 2;  // red; green and blue follow
inline constexpr std::size_t kSpecularParameter = 5;
// The transmitting base: its share of the dielectric base, the ior it
// refracts by, and inside a volume the absorption per unit length.
inline constexpr std::size_t kTransmissionParameter = 6;
inline constexpr std::size_t kIorParameter = 7;
inline constexpr std::size_t kAttenuationParameter = 8;  // red; green and blue follow
// The attenuation of a thin wall, which has no inside to absorb in.
inline constexpr float kThinWall = -1.0f;
// The least index a solid refracts by: at 1 a rough microfacet's
// refraction has no half vector (wo + wi vanishes), and below it glTF's
// 0, "no index", would mean nothing to bend by.
inline constexpr float kLeastRefractiveIndex = 1.01f;
// The clear coat over everything: its weight, roughness and normal.
inline constexpr std::size_t kClearcoatParameter = 11;
inline constexpr std::size_t kClearcoatRoughnessParameter = 12;
inline constexpr std::size_t kClearcoatNormalParameter = 13;  // x; y and z follow
// The sheen over the dielectric base: its colour and roughness.
inline constexpr std::size_t kSheenColorParameter = 16;  // red; green and blue follow
inline constexpr std::size_t kSheenRoughnessParameter = 19;
static_assert(kSpecularParameter < kCommonParameters && kSheenRoughnessParameter < kSampledParameters);

SampledValues sampled_values(const Pbr& m, Vec3 normal);
SampledValues sampled_values(const Pbr& m, const Shape& shape, std::size_t triangle, const TriangleHit& on,
                             Vec3 normal);
Vec3 mean_emission(const Pbr& m);
bool emission_varies(const Pbr& m);
bool bends_normals(const Pbr& m);
// The core material's six numbers, or all of them with a layer that reads the rest.
std::size_t parameters_used(const Pbr& m);

}  // namespace corvane
