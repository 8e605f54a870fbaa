/*
 * Finds where rays meet a scene's objects and what they see there: point, normals and texture
 * coordinates. Scene::intersect asks object_hit for each object in turn, narrowing the far bound
 * to the closest hit so far, and works out the full Hit once for the winner. object_hit goes
 * through shape_hit, or tests triangles one by one when the material has alpha that can cut points
 * out. Scene::occluded takes the same path but stops at the first hit. The albedo and coordinate
 * functions read only their arguments and the material or shape they are given.
 */
#include "corvane/scene.hpp"

#include <cmath>
#include <span>

#include "core/alpha_coverage.hpp"
#include "images/environment_map.hpp"
#include "core/saturate.hpp"
#include "core/texture_coordinates.hpp"
#include "images/texture.hpp"

namespace corvane {

namespace {

// Where a ray first meets one object's shape inside (t_min, t_max).
struct ShapeHit {
    // Measured in lengths of ray.dir: the point is ray.dir * t + ray.origin.
    float t = 0.0f;
    Vec3 normal;                    // geometric, unit length, the shape's own side
    std::size_t triangle = 0;       // within a mesh or parallelogram
    // Empty for spheres and quads, which Scene::intersect then gives coordinates (0, 0).
    std::optional<TriangleHit> on;  // a triangle's corner weights
};

// The nearest of `count` triangles (triangle_at(i) gives each) that
// `stops(i, hit)` lets the ray stop at; ties to the earliest.
std::optional<ShapeHit> nearest_triangle(std::size_t count, const auto& triangle_at, const Ray& ray, float t_min,
                                         float t_max, const auto& stops) {
    std::optional<ShapeHit> best;
    for (std::size_t i = 0; i < count; ++i) {
        const Triangle triangle = triangle_at(i);
        // Only an accepted hit tightens the far bound. A triangle that is cut out at the hit
        // leaves it alone, so those behind it can still be found.
        const auto hit = triangle.intersect(ray, t_min, best ? best->t : t_max);
        if (hit && stops(i, *hit)) best = ShapeHit{hit->t, triangle.normal(), i, hit};
    }
    return best;
}

std::optional<ShapeHit> hit_triangles(std::span<const Triangle> triangles, const Ray& ray, float t_min,
                                      float t_max) {
    return nearest_triangle(
        triangles.size(), [&](std::size_t i) { return triangles[i]; }, ray, t_min, t_max,
        [](std::size_t, const TriangleHit&) { return true; });
}

std::optional<ShapeHit> shape_hit(const Shape& shape, const Ray& ray, float t_min, float t_max) {
    if (const auto* sphere = std::get_if<Sphere>(&shape)) {
        const auto t = sphere->intersect(ray, t_min, t_max);
        if (!t) return std::nullopt;
        // The point on the sphere lies one radius from the centre, so this factor makes the offset
        // unit length.
        const float r = 1.0f / sphere->radius;
        return ShapeHit{*t, ((ray.dir * *t + ray.origin) - sphere->center) * r, 0, std::nullopt};
    }
    if (const auto* quad = std::get_if<Quad>(&shape)) {
        const auto t = quad->intersect(ray, t_min, t_max);
        if (!t) return std::nullopt;
        return ShapeHit{*t, Quad::normal(quad->axis), 0, std::nullopt};
    }
    if (const auto* triangle = std::get_if<Triangle>(&shape)) return hit_triangles({triangle, 1}, ray, t_min, t_max);
    if (const auto* parallelogram = std::get_if<Parallelogram>(&shape)) {
        return hit_triangles(parallelogram->triangles(), ray, t_min, t_max);
    }
    const auto& mesh = std::get<Mesh>(shape);
    const auto hit = mesh.intersect(ray, t_min, t_max);
    if (!hit) return std::nullopt;
    return ShapeHit{hit->hit.t, mesh.triangle(hit->triangle).normal(), hit->triangle, hit->hit};
}

// Where a ray first meets object `index` strictly inside (t_min, t_max)
// and stops there: past every point its alpha cuts out.
std::optional<ShapeHit> object_hit(const Object& object, std::size_t index, const Ray& ray, float t_min, float t_max) {
    // Null when nothing can be cut out; the shape's own intersection is then enough.
    const Pbr* cut = cut_out_material(object.material);
    if (cut == nullptr) return shape_hit(object.shape, ray, t_min, t_max);
    const auto stops = [&](std::size_t triangle, const TriangleHit& on) {
        return covers(*cut, object.shape, index, triangle, on);
    };
    if (std::holds_alternative<Sphere>(object.shape) || std::holds_alternative<Quad>(object.shape)) {
        // One answer holds for the whole shape, so a default hit stands in and no ray test is
        // needed when it is cut out.
        if (!stops(0, TriangleHit{})) return std::nullopt;  // no coordinates: the same everywhere
        return shape_hit(object.shape, ray, t_min, t_max);
    }
    const auto triangle_at = [&](std::size_t i) {
        if (const auto* mesh = std::get_if<Mesh>(&object.shape)) return mesh->triangle(i);
        if (const auto* p = std::get_if<Parallelogram>(&object.shape)) return p->triangles()[i];
        return std::get<Triangle>(object.shape);
    };
    const std::size_t count = std::holds_alternative<Mesh>(object.shape) ? std::get<Mesh>(object.shape).triangles.size()
                              : std::holds_alternative<Parallelogram>(object.shape) ? 2
                                                                                    : 1;
    // A mesh is walked triangle by triangle here: Mesh::intersect gives a single hit, and if that
    // point were cut out the triangles behind it would be lost.
    return nearest_triangle(count, triangle_at, ray, t_min, t_max, stops);
}

// The mesh's vertex normals at the hit, or the geometric normal.
Vec3 shading_normal(const Shape& shape, const ShapeHit& hit) {
    const auto* mesh = std::get_if<Mesh>(&shape);
    if (mesh == nullptr || mesh->normals.empty()) return hit.normal;
    const auto& [a, b, c] = mesh->triangles[hit.triangle];
    // `hit.on` is set for every mesh hit. The weighted sum of unit normals that differ is shorter
    // than 1, hence the normalize.
    const Vec3 n = (mesh->normals.at(a) * hit.on->wa + mesh->normals.at(b) * hit.on->wb) +
                   mesh->normals.at(c) * hit.on->wc;
    return normalize(n);
}

}  // namespace

template <class Image>
bool SharedImage<Image>::operator==(const SharedImage& other) const {
    // Shared or both empty: equal without comparing the images. Otherwise two images with equal
    // contents count as equal too.
    if (image_ == other.image_) return true;
    return image_ != nullptr && other.image_ != nullptr && *image_ == *other.image_;
}
// The operator's body is visible only in this source file, so each image type it is used with
// needs an instantiation here.
template class SharedImage<Texture>;
template class SharedImage<EnvironmentMap>;

Vec3 Diffuse::albedo_at(float u, float v) const { return texture ? texture->sample(u, v) * albedo : albedo; }

// Empty for spheres, quads and meshes that lack the asked set. Any `uv_set` other than 0 reads the
// mesh's second set.
std::optional<std::array<std::array<float, 2>, 3>> corner_texture_coordinates(const Shape& shape, std::size_t triangle,
                                                                            std::uint8_t uv_set) {
    using Uv = std::array<float, 2>;
    using Corners = std::array<Uv, 3>;
    if (std::holds_alternative<Triangle>(shape)) return Corners{Uv{}, Uv{1.0f, 0.0f}, Uv{0.0f, 1.0f}};
    if (std::holds_alternative<Parallelogram>(shape)) {
        // The corners of Parallelogram::triangles(), as (s, t).
        if (triangle == 0) return Corners{Uv{}, Uv{1.0f, 0.0f}, Uv{1.0f, 1.0f}};
        return Corners{Uv{}, Uv{1.0f, 1.0f}, Uv{0.0f, 1.0f}};
    }
    const auto* mesh = std::get_if<Mesh>(&shape);
    if (mesh == nullptr) return std::nullopt;
    const std::vector<Uv>& uvs = uv_set == 0 ? mesh->uvs : mesh->uvs1;
    if (uvs.empty()) return std::nullopt;
    const auto& [ia, ib, ic] = mesh->triangles.at(triangle);
    return Corners{uvs.at(ia), uvs.at(ib), uvs.at(ic)};
}

// Blends the corners by the hit's weights. On a parallelogram's triangle 1, weights 0.5, 0.25 and
// 0.25 give u = 0.25 and v = 0.25 + 0.25 = 0.5.
std::array<float, 2> texture_coordinates(const Shape& shape, std::size_t triangle, const TriangleHit& on,
                                         std::uint8_t uv_set) {
    const auto corners = corner_texture_coordinates(shape, triangle, uv_set);
    if (!corners) return {0.0f, 0.0f};
    const auto& [a, b, c] = *corners;
    return {(a[0] * on.wa + b[0] * on.wb) + c[0] * on.wc, (a[1] * on.wa + b[1] * on.wb) + c[1] * on.wc};
}

// Compares exactly, so that only a transform that changes nothing is skipped and its coordinates
// pass through bit for bit.
bool is_identity_transform(const std::array<float, 6>& m) {
    return m[0] == 1.0f && m[1] == 0.0f && m[2] == 0.0f && m[3] == 0.0f && m[4] == 1.0f && m[5] == 0.0f;
}

// The six numbers are two rows of three, the last of each an offset: {2, 0, 0.5, 0, 2, 0} takes
// (0.25, 0.5) to (1, 1).
std::array<float, 2> transformed_coordinates(const MaterialTexture& t, std::array<float, 2> uv) {
    const std::array<float, 6>& m = t.uv_transform;
    if (is_identity_transform(m)) return uv;
    return {(m[0] * uv[0] + m[1] * uv[1]) + m[2], (m[3] * uv[0] + m[4] * uv[1]) + m[5]};
}

// Cells are columns along y, as only x and z count. With size 1, x = -0.5 and z = 0.5 give -1 + 0
// = -1, which is odd; floor, unlike truncation, keeps the cells on both sides of zero the same
// width. The saturating conversion keeps points far out defined.
Vec3 Checker::albedo_at(Vec3 p) const {
    const float cell = std::floor(p.x / size) + std::floor(p.z / size);
    // Two's-complement low bit: -1 is odd.
    return (saturating_i32(cell) & 1) != 0 ? odd : even;
}

std::optional<Hit> Scene::intersect(const Ray& ray, float t_min, float t_max) const {
    std::optional<ShapeHit> closest;
    std::size_t best = 0;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        // The bound is exclusive, so a later object must be strictly nearer to win.
        if (const auto hit = object_hit(objects[i], i, ray, t_min, closest ? closest->t : t_max)) {
            closest = hit;
            best = i;
        }
    }
    if (!closest) return std::nullopt;

    const Object& object = objects[best];
    const Vec3 point = ray.dir * closest->t + ray.origin;
    const Vec3 g = closest->normal;
    const bool front_face = dot(ray.dir, g) < 0.0f;  // false for a grazing or NaN dot
    const Vec3 shading = shading_normal(object.shape, *closest);
    // The shading normal on the side the geometric one faces.
    const Vec3 facing_shading = (dot(shading, g) < 0.0f) == front_face ? -shading : shading;
    // A hit without corner weights has nothing to blend.
    const auto uv = closest->on ? texture_coordinates(object.shape, closest->triangle, *closest->on)
                                : std::array<float, 2>{0.0f, 0.0f};
    // Both normals are given on the ray's side of the surface; `front_face` keeps which side that
    // was.
    return Hit{object.material, point, front_face ? g : -g, front_face, facing_shading, best, closest->triangle,
               uv[0],           uv[1]};
}

// Any hit in the range answers the question, so neither the nearest one nor its normals are worked
// out. Points cut out by alpha do not block.
bool Scene::occluded(const Ray& ray, float t_min, float t_max) const {
    for (std::size_t i = 0; i < objects.size(); ++i) {
        if (object_hit(objects[i], i, ray, t_min, t_max)) return true;
    }
    return false;
}

}  // namespace corvane
