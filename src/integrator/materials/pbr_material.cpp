/*
 * Lays a Pbr material's values out as the flat row of numbers a hit carries, and answers a few
 * questions about the material as a whole. Both sampled_values overloads evaluate factors and
 * textures through pbr_surface, then values_of stores the result under the indices by which
 * PbrMaterial::LobesAt reads it back. transmission_values fills in the index and absorption from
 * the material itself, since no texture changes them.
 */
#include "integrator/materials/pbr_material.hpp"

#include <cmath>
#include <limits>
#include <vector>

#include "images/texture.hpp"
#include "integrator/materials/pbr_surface.hpp"
#include "libm/exp_log.hpp"

namespace corvane {

namespace {

// Beer-Lambert's coefficient per unit length, -ln(colour) / distance per
// channel: none at an infinite distance; a black channel absorbs as much
// as a float can say, so that no length times it is NaN.
float absorption_of(float colour, float distance) {
    // The negated test takes a NaN distance here too. A colour of 0.5 at distance 2 goes on to
    // 0.693 / 2 = 0.347, and exp(-0.347 * 2) gives 0.5 back.
    if (!(distance < std::numeric_limits<float>::infinity())) return 0.0f;
    const float sigma = (0.0f - portable_logf(colour)) / distance;
    return sigma < std::numeric_limits<float>::max() ? sigma : std::numeric_limits<float>::max();
}

// The transmitting base's numbers: what refracts and what absorbs inside;
// a thin wall has no inside.
void transmission_values(const Pbr& m, float transmission, SampledValues& v) {
    v.parameters[kTransmissionParameter] = transmission;
    // Only refraction sees the raised index: the F0 comes from m.ior as it stands, in surface_at.
    v.parameters[kIorParameter] = std::fmax(m.ior, kLeastRefractiveIndex);
    const bool thin = !(m.thickness > 0.0f);
    const Vec3 c = m.attenuation_color;
    const float d = m.attenuation_distance;
    // LobesAt knows a thin wall by its negative red coefficient, and AbsorbedInside needs a
    // channel above 0, so -1 absorbs nothing.
    const Vec3 sigma = thin ? v3(kThinWall, kThinWall, kThinWall)
                            : v3(absorption_of(c.x, d), absorption_of(c.y, d), absorption_of(c.z, d));
    v.parameters[kAttenuationParameter] = sigma.x;
    v.parameters[kAttenuationParameter + 1] = sigma.y;
    v.parameters[kAttenuationParameter + 2] = sigma.z;
}

SampledValues values_of(const Pbr& m, const PbrSurface& at) {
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
    transmission_values(m, at.transmission, v);
    return v;
}

}  // namespace

SampledValues sampled_values(const Pbr& m, Vec3 normal) { return values_of(m, pbr_surface(m, normal)); }

SampledValues sampled_values(const Pbr& m, const Shape& shape, std::size_t triangle, const TriangleHit& on,
                             Vec3 normal) {
    return values_of(m, pbr_surface(m, shape, triangle, on, normal));
}

Vec3 mean_emission(const Pbr& m) {
    if (!m.emissive_texture) return m.emission;
    const std::vector<Vec3>& texels = m.emissive_texture.image->texels;
    Vec3 sum;
    for (const Vec3 t : texels) sum += t;
    // Texels count equally, however much of the surface each covers: grey texels 0 and 1 under a
    // factor of 4 give 2.
    return (sum * (1.0f / static_cast<float>(texels.size()))) * m.emission;
}

bool emission_varies(const Pbr& m) { return static_cast<bool>(m.emissive_texture); }

// The coat's own normal map does not count, as it leaves shading_normal alone.
bool bends_normals(const Pbr& m) { return static_cast<bool>(m.normal_texture); }

// The factors decide without the textures, which only multiply them: a transmission of 0 stays 0
// at every hit. One layer is enough to ask for the whole row, because LobesAt reads the layers'
// numbers together or not at all.
std::size_t parameters_used(const Pbr& m) {
    return m.transmission > 0.0f || m.coated() || m.sheened() ? kSampledParameters : kCommonParameters;
}

}  // namespace corvane
