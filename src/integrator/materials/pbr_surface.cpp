#include "integrator/materials/pbr_surface.hpp"

#include <array>
#include <cmath>
#include <optional>

#include "core/finite.hpp"
#include "core/texture_coordinates.hpp"
#include "images/texture.hpp"

namespace corvane {

namespace {

using Uv = std::array<float, 2>;

// The hit's coordinates of both sets, [0] `uvs` and [1] `uvs1`.
using HitUvs = std::array<Uv, 2>;

const Vec3 kOnes = v3(1.0f, 1.0f, 1.0f);

// Where a texture reads at the hit: its set's coordinates, transformed.
Uv uv_of(const MaterialTexture& t, const HitUvs& uvs) { return transformed_coordinates(t, uvs[t.uv_set == 0 ? 0 : 1]); }

// What a texture multiplies its factor by at the hit: 1 without an image.
Vec3 texel(const MaterialTexture& t, const HitUvs& uvs) {
    if (!t) return kOnes;
    const Uv uv = uv_of(t, uvs);
    return t.image->sample(uv[0], uv[1]);
}

// The same for a factor its texture's alpha multiplies.
float texel_alpha(const MaterialTexture& t, const HitUvs& uvs) {
    if (!t) return 1.0f;
    const Uv uv = uv_of(t, uvs);
    return t.image->alpha_at(uv[0], uv[1]);
}

Vec3 at_most_one(Vec3 c) { return v3(std::fmin(c.x, 1.0f), std::fmin(c.y, 1.0f), std::fmin(c.z, 1.0f)); }

// Corner values blended by a hit's corner weights, in the order every
// interpolation here uses.
Vec3 blend(Vec3 a, Vec3 b, Vec3 c, const TriangleHit& on) { return (a * on.wa + b * on.wb) + c * on.wc; }

Triangle triangle_of(const Shape& shape, std::size_t triangle) {
    if (const auto* t = std::get_if<Triangle>(&shape)) return *t;
    if (const auto* p = std::get_if<Parallelogram>(&shape)) return p->triangles().at(triangle);
    return std::get<Mesh>(shape).triangle(triangle);
}

// A tangent direction (any length, not along the normal) and the side the
// bitangent lies on, +1 or -1: B = sign * cross(N, T).
struct Tangent {
    Vec3 direction;
    float sign;
};

// The mesh's own tangents, blended at the hit.
std::optional<Tangent> file_tangent(const Shape& shape, std::size_t triangle, const TriangleHit& on) {
    const auto* mesh = std::get_if<Mesh>(&shape);
    if (mesh == nullptr || mesh->tangents.empty()) return std::nullopt;
    const auto& [ia, ib, ic] = mesh->triangles.at(triangle);
    const auto& ta = mesh->tangents.at(ia);
    const auto& tb = mesh->tangents.at(ib);
    const auto& tc = mesh->tangents.at(ic);
    const Vec3 direction = blend(v3(ta[0], ta[1], ta[2]), v3(tb[0], tb[1], tb[2]), v3(tc[0], tc[1], tc[2]), on);
    const float w = (ta[3] * on.wa + tb[3] * on.wb) + tc[3] * on.wc;
    return Tangent{direction, w < 0.0f ? -1.0f : 1.0f};
}

// A mesh's tangent follows u and v as the mesh stores them; a texture read
// through a transform (u', v') = A (u, v) + o grows along others. By the
// chain rule dP/du' = dP/du A⁻¹00 + dP/dv A⁻¹10 and dP/dv' = dP/du A⁻¹01 +
// dP/dv A⁻¹11, with dP/du the tangent and dP/dv its bitangent: a rotation
// of the coordinates turns the frame back by as much, a mirror changes the
// bitangent's side. None when A has no inverse.
std::optional<Tangent> transformed_tangent(const Tangent& tangent, const std::array<float, 6>& m, Vec3 normal) {
    if (is_identity_transform(m)) return tangent;
    const float determinant = m[0] * m[4] - m[1] * m[3];
    if (!(determinant != 0.0f)) return std::nullopt;
    const float inverse = 1.0f / determinant;
    const Vec3 bitangent = cross(normal, tangent.direction) * tangent.sign;
    const Vec3 along_u = (tangent.direction * m[4] - bitangent * m[3]) * inverse;
    const Vec3 along_v = (bitangent * m[0] - tangent.direction * m[1]) * inverse;
    if (!finite(along_u) || !finite(along_v)) return std::nullopt;
    return Tangent{along_u, dot(cross(normal, along_u), along_v) < 0.0f ? -1.0f : 1.0f};
}

// The triangle's own tangent where the mesh has none: the directions in
// which the coordinates texture `texture` reads (its set, transformed)
// grow, u along T and v along B, one per triangle; none when the mapping
// is degenerate.
std::optional<Tangent> derived_tangent(const Shape& shape, std::size_t triangle, const MaterialTexture& texture) {
    const auto corners = corner_texture_coordinates(shape, triangle, texture.uv_set);
    if (!corners) return std::nullopt;
    const Uv ta = transformed_coordinates(texture, (*corners)[0]);
    const Uv tb = transformed_coordinates(texture, (*corners)[1]);
    const Uv tc = transformed_coordinates(texture, (*corners)[2]);
    const Triangle t = triangle_of(shape, triangle);
    const Vec3 e1 = t.b - t.a;
    const Vec3 e2 = t.c - t.a;
    const float du1 = tb[0] - ta[0];
    const float dv1 = tb[1] - ta[1];
    const float du2 = tc[0] - ta[0];
    const float dv2 = tc[1] - ta[1];
    const float r = du1 * dv2 - du2 * dv1;
    if (!(r != 0.0f)) return std::nullopt;
    const float inverse = 1.0f / r;
    const Vec3 along_u = (e1 * dv2 - e2 * dv1) * inverse;
    const Vec3 along_v = (e2 * du1 - e1 * du2) * inverse;
    if (!finite(along_u) || !finite(along_v)) return std::nullopt;
    // Mirrored coordinates put B on the other side of cross(N, T).
    return Tangent{along_u, dot(cross(t.normal(), along_u), along_v) < 0.0f ? -1.0f : 1.0f};
}

// `normal` bent by the normal map's texel at the hit, in the frame of
// `tangent` made orthogonal to it; `normal` itself when the result has no
// direction or leans behind the triangle.
Vec3 normal_mapped(const MaterialTexture& map, float scale, const HitUvs& uvs, const Tangent& tangent, Vec3 normal,
                   Vec3 geometric) {
    const Vec3 code = texel(map, uvs);
    const float x = (2.0f * code.x - 1.0f) * scale;
    const float y = (2.0f * code.y - 1.0f) * scale;
    const float z = 2.0f * code.z - 1.0f;
    const Vec3 t = normalize(tangent.direction - normal * dot(normal, tangent.direction));
    const Vec3 b = cross(normal, t) * tangent.sign;
    const Vec3 bent = normalize((t * x + b * y) + normal * z);
    if (!finite(bent) || !(dot(bent, geometric) > 0.0f)) return normal;
    return bent;
}

PbrSurface surface_at(const Pbr& m, const HitUvs& uvs, Vec3 vertex_colour, Vec3 normal) {
    const Vec3 metallic_roughness = texel(m.metallic_roughness_texture, uvs);
    const Vec3 specular_color = m.specular_color * texel(m.specular_color_texture, uvs);
    PbrSurface s{(m.base_color * texel(m.base_color_texture, uvs)) * vertex_colour,
                 m.metallic * metallic_roughness.z,
                 m.roughness * metallic_roughness.y,
                 m.emission * texel(m.emissive_texture, uvs),
                 normal,
                 at_most_one(specular_color * ior_f0(m.ior)),
                 m.specular * texel_alpha(m.specular_texture, uvs),
                 m.transmission * texel(m.transmission_texture, uvs).x};
    // Without a coat or a sheen their values stay 0, and no hit pays for them.
    if (m.coated()) {
        s.clearcoat = m.clearcoat * texel(m.clearcoat_texture, uvs).x;
        s.clearcoat_roughness = m.clearcoat_roughness * texel(m.clearcoat_roughness_texture, uvs).y;
    }
    if (m.sheened()) {
        s.sheen_color = m.sheen_color * texel(m.sheen_color_texture, uvs);
        s.sheen_roughness = m.sheen_roughness * texel_alpha(m.sheen_roughness_texture, uvs);
    }
    return s;
}

// `normal` bent by `map` in the frame its coordinates give on the triangle
// (the mesh's tangents, else the triangle's own); `normal` where there is
// no map or no frame.
Vec3 mapped_normal(const MaterialTexture& map, float scale, const HitUvs& uvs, const Shape& shape,
                   std::size_t triangle, const TriangleHit& on, Vec3 normal) {
    if (!map) return normal;
    std::optional<Tangent> tangent = file_tangent(shape, triangle, on);
    if (tangent) tangent = transformed_tangent(*tangent, map.uv_transform, normal);
    else tangent = derived_tangent(shape, triangle, map);
    if (!tangent) return normal;
    return normal_mapped(map, scale, uvs, *tangent, normal, triangle_of(shape, triangle).normal());
}

}  // namespace

float ior_f0(float ior) {
    // Window glass's 0.04 as the BRDF has always had it: the quotient's
    // square rounds to 0.040000003 in floats, which would move every
    // glTF material's highlight by an ulp.
    if (ior == 1.5f) return 0.04f;
    const float r = (ior - 1.0f) / (ior + 1.0f);
    return r * r;
}

PbrSurface pbr_surface(const Pbr& m, const Shape& shape, std::size_t triangle, const TriangleHit& on, Vec3 normal) {
    const HitUvs uvs = {texture_coordinates(shape, triangle, on, 0), texture_coordinates(shape, triangle, on, 1)};
    Vec3 vertex_colour = kOnes;
    if (const auto* mesh = std::get_if<Mesh>(&shape); mesh != nullptr && !mesh->colors.empty()) {
        const auto& [ia, ib, ic] = mesh->triangles.at(triangle);
        vertex_colour = blend(mesh->colors.at(ia), mesh->colors.at(ib), mesh->colors.at(ic), on);
    }
    PbrSurface s = surface_at(m, uvs, vertex_colour, normal);
    s.shading_normal = mapped_normal(m.normal_texture, m.normal_scale, uvs, shape, triangle, on, normal);
    // The coat keeps the surface's own normal under the base's map.
    if (m.coated()) {
        s.clearcoat_normal =
            mapped_normal(m.clearcoat_normal_texture, m.clearcoat_normal_scale, uvs, shape, triangle, on, normal);
    }
    return s;
}

PbrSurface pbr_surface(const Pbr& m, Vec3 normal) { return surface_at(m, HitUvs{}, kOnes, normal); }

}  // namespace corvane
