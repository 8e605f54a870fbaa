// STUB until the gltf branch lands.
#pragma once
#include <cstddef>
#include "corvane/scene.hpp"
namespace corvane {
struct PbrSurface { Vec3 base_color; float metallic; float roughness; Vec3 emission; Vec3 shading_normal; };
PbrSurface pbr_surface(const Pbr& m, const Shape& shape, std::size_t triangle, const TriangleHit& on, Vec3 normal);
PbrSurface pbr_surface(const Pbr& m, Vec3 normal);
}
