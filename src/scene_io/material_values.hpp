// What the readers of scene files and models agree on about materials: the
// default index of refraction, and how a model's material (OBJ's MTL,
// glTF's metallic-roughness) becomes the renderer's, by the table of
// docs/scene-format.md, "Models".
#pragma once

#include <array>
#include <cmath>
#include <optional>

#include "core/texture_coordinates.hpp"
#include "corvane/scene.hpp"
#include "libm/sincosf_port.hpp"

namespace corvane {

// A glass whose file gives no index of refraction: window glass.
inline constexpr float kDefaultIor = 1.5f;

// A model's material in the terms both formats share.
struct ModelMaterialValues {
    Vec3 emission;           // an emitter when any part is above 0
    bool glass = false;      // it transmits
    float ior = 0.0f;        // a glass's index of refraction, 0 when the file gives none
    bool metal = false;
    Vec3 specular;           // a metal's albedo
    float width = 0.0f;      // a metal's microfacet width: 0 a mirror, 1 rough (from_roughness, from_phong)
    Vec3 base;               // otherwise a diffuse albedo,
    SharedImage<Texture> texture;  // times this image when it has one
    // The metallic-roughness material, emission included, when the model
    // gives one: it takes the place of emissive, metal and diffuse.
    std::optional<Pbr> pbr = {};
};

// A metal's fuzz is the width of its microfacets' spread: glTF's
// roughness is perceptual, its square the width.
inline float width_from_roughness(float roughness) { return roughness * roughness; }
// A Phong exponent as the width whose lobe it matches, sqrt(2 / (Ns + 2)):
// 1 at Ns 0, about 0.045 at Ns 1000.
inline float width_from_phong(float ns) { return std::sqrt(2.0f / ((ns > 0.0f ? ns : 0.0f) + 2.0f)); }
// The same lobe as perceptual roughness, whose square is that width:
// 1 at Ns 0, about 0.3 at Ns 250, 0.21 at Ns 1000.
inline float roughness_from_phong(float ns) { return std::sqrt(width_from_phong(ns)); }

// A metallic-roughness material as a file that asks for one without naming
// every value means it: a plastic (glTF's own default is a rough metal).
inline Pbr plastic_pbr() {
    Pbr p;
    p.metallic = 0.0f;
    return p;
}

// Which sets of texture coordinates a material's textures read: a textured
// diffuse set 0, a Pbr's textures theirs.
inline std::array<bool, 2> coordinate_sets_read(const Material& material) {
    std::array<bool, 2> sets = {false, false};
    if (const auto* d = std::get_if<Diffuse>(&material)) sets[0] = static_cast<bool>(d->texture);
    if (const auto* p = std::get_if<Pbr>(&material)) {
        for (const MaterialTexture* t : p->textures()) {
            if (*t) sets[t->uv_set == 0 ? 0 : 1] = true;
        }
    }
    return sets;
}

// glTF's KHR_texture_transform, offset, rotation (radians) and scale, as
// a MaterialTexture's uv_transform. glTF maps (u, v) to T R S (u, v) with
// R = [cos sin; -sin cos] (by rows, as the extension's sample model and
// its importers read it), v down from the image's top; the coordinates
// here have 1 - v, so the matrix is taken over to them. The sine and cosine
// are the port's on every build, so that every build reads the same texels.
inline std::array<float, 6> texture_transform(std::array<float, 2> offset, float rotation, std::array<float, 2> scale) {
    const SinCos r = portable_sincosf(rotation);
    const float a = r.cos * scale[0];
    const float b = r.sin * scale[1];
    const float d = r.cos * scale[1];
    const std::array<float, 6> m = {a, -b, b + offset[0], r.sin * scale[0], d, (1.0f - d) - offset[1]};
    // No -0 left over from an identity: the same scene, the same fingerprint.
    return is_identity_transform(m) ? MaterialTexture{}.uv_transform : m;
}

inline bool any_above_zero(Vec3 c) { return c.x > 0.0f || c.y > 0.0f || c.z > 0.0f; }

// Glass before a metallic-roughness material (which carries its own
// transmission); then emissive before glass before metal before diffuse.
inline Material model_material(const ModelMaterialValues& m) {
    if (m.glass && m.pbr) return Glass{m.ior > 0.0f ? m.ior : kDefaultIor};
    if (m.pbr) return *m.pbr;
    if (any_above_zero(m.emission)) return Emissive{m.emission};
    if (m.glass) return Glass{m.ior > 0.0f ? m.ior : kDefaultIor};
    if (m.metal) return Metal{m.specular, m.width};
    return Diffuse{m.base, m.texture};
}

}  // namespace corvane
