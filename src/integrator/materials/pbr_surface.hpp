// A metallic-roughness material's parameters where a ray meets it: its
// factors times its textures at the hit's texture coordinates, and the
// shading normal bent by its normal map. Plain IEEE float arithmetic in a
// fixed order, so that every build gives the same bits.
#pragma once

#include <cstddef>

#include "corvane/scene.hpp"

namespace corvane {

// A Pbr material's values at a hit: base colour (factor × texture × vertex colour), metallic and roughness (factors × texture blue and green), emission (factor × texture), the shading normal after the normal map, and the dielectric layer's F0 (from ior, colour factor × texture) and weight (factor × texture alpha), and the transmitting share of the base.
struct PbrSurface {
    Vec3 base_color;
    float metallic;
    float roughness;
    Vec3 emission;
    Vec3 shading_normal;
    Vec3 specular_f0;
    float specular;
    float transmission;  // factor × texture red
    // The clear coat's weight (factor × texture red), roughness (factor ×
    // texture green) and normal: the one before the base's normal map, bent
    // by the coat's own map; (0, 0, 0) where it is the shading normal.
    float clearcoat = 0.0f;
    float clearcoat_roughness = 0.0f;
    Vec3 clearcoat_normal{};
    // The sheen's colour (factor × texture) and roughness (factor × texture alpha).
    Vec3 sheen_color{};
    float sheen_roughness = 0.0f;
};

// The dielectric layer's F0 that `ior` gives before its colour: ((ior - 1) / (ior + 1))^2.
float ior_f0(float ior);

// On triangle `triangle` of `shape` (a Triangle, Parallelogram or Mesh), corner weights `on` (as Hit::u/v come from them, see core/texture_coordinates.hpp), `normal` the unit shading normal before the normal map on the triangle's own side (interpolated vertex normal, or the geometric one).
PbrSurface pbr_surface(const Pbr& m, const Shape& shape, std::size_t triangle, const TriangleHit& on, Vec3 normal);

// On a sphere or quad, which carry no coordinates: every texture read at (0, 0), no normal map.
PbrSurface pbr_surface(const Pbr& m, Vec3 normal);

}  // namespace corvane
