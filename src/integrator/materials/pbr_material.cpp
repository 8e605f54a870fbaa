#include "integrator/materials/pbr_material.hpp"

#include <vector>

#include "images/texture.hpp"
#include "integrator/materials/pbr_surface.hpp"

namespace corvane {

namespace {

SampledValues values_of(const PbrSurface& at) {
    SampledValues v;
    v.colour = at.base_color;
    v.emission = at.emission;
    v.parameters[kMetallicParameter] = at.metallic;
    v.parameters[kRoughnessParameter] = at.roughness;
    v.parameters[kSpecularF0Parameter] = at.specular_f0.x;
    v.parameters[kSpecularF0Parameter + 1] = at.specular_f0.y;
    v.parameters[kSpecularF0Parameter + 2] = at.specular_f0.z;
    v.parameters[kSpecularParameter] = at.specular;
    v.parameters[kClearcoatParameter] = at.clearcoat;
    v.parameters[kClearcoatRoughnessParameter] = at.clearcoat_roughness;
    v.parameters[kClearcoatNormalParameter] = at.clearcoat_normal.x;
    v.parameters[kClearcoatNormalParameter + 1] = at.clearcoat_normal.y;
    v.parameters[kClearcoatNormalParameter + 2] = at.clearcoat_normal.z;
    v.parameters[kSheenColorParameter] = at.sheen_color.x;
    v.parameters[kSheenColorParameter + 1] = at.sheen_color.y;
    v.parameters[kSheenColorParameter + 2] = at.sheen_color.z;
    v.parameters[kSheenRoughnessParameter] = at.sheen_roughness;
    v.shading_normal = at.shading_normal;
    return v;
}

}  // namespace

SampledValues sampled_values(const Pbr& m, Vec3 normal) { return values_of(pbr_surface(m, normal)); }

SampledValues sampled_values(const Pbr& m, const Shape& shape, std::size_t triangle, const TriangleHit& on,
                             Vec3 normal) {
    return values_of(pbr_surface(m, shape, triangle, on, normal));
}

Vec3 mean_emission(const Pbr& m) {
    if (!m.emissive_texture) return m.emission;
    const std::vector<Vec3>& texels = m.emissive_texture.image->texels;
    Vec3 sum;
    for (const Vec3 t : texels) sum += t;
    return (sum * (1.0f / static_cast<float>(texels.size()))) * m.emission;
}

bool emission_varies(const Pbr& m) { return static_cast<bool>(m.emissive_texture); }

bool bends_normals(const Pbr& m) { return static_cast<bool>(m.normal_texture); }

}  // namespace corvane
