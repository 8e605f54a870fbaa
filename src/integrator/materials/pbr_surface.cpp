// STUB until the gltf branch lands.
#include "integrator/materials/pbr_surface.hpp"
namespace corvane {
PbrSurface pbr_surface(const Pbr& m, const Shape&, std::size_t, const TriangleHit&, Vec3 normal) { return pbr_surface(m, normal); }
PbrSurface pbr_surface(const Pbr& m, Vec3 normal) { return {m.base_color, m.metallic, m.roughness, m.emission, normal}; }
}
