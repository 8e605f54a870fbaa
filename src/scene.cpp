/*
 * Answers ray queries by a linear scan of the scene's objects, each a sphere or a quad. The
 * nearest-hit query narrows its range as it goes and works out the point and normal once, for the
 * winner, while the occlusion query stops at the first hit.
 */
#include "corvane/scene.hpp"

#include <cmath>

#include "saturate.hpp"

namespace corvane {

namespace {

std::optional<float> shape_intersect(const Shape& shape, const Ray& ray, float t_min, float t_max) {
    if (const auto* sphere = std::get_if<Sphere>(&shape)) return sphere->intersect(ray, t_min, t_max);
    return std::get<Quad>(shape).intersect(ray, t_min, t_max);
}

Vec3 geometric_normal(const Shape& shape, Vec3 point) {
    if (const auto* sphere = std::get_if<Sphere>(&shape)) {
        const float r = 1.0f / sphere->radius;
        // A point on the surface lies one radius from the centre, so scaling by 1/radius gives
        // unit length without a square root.
        return (point - sphere->center) * r;
    }
    return Quad::normal(std::get<Quad>(shape).axis);
}

}  // namespace

Vec3 Checker::albedo_at(Vec3 p) const {
    // With size 1, x = -0.5 and z = 0.5 give -1 + 0 = -1, which is odd; floor keeps cells equally
    // wide across zero, where truncation would merge two.
    const float cell = std::floor(p.x / size) + std::floor(p.z / size);
    // Two's-complement low bit: -1 is odd.
    return (saturating_i32(cell) & 1) != 0 ? odd : even;
}

std::optional<Hit> Scene::intersect(const Ray& ray, float t_min, float t_max) const {
    float closest = t_max;
    const Object* best = nullptr;
    for (const Object& object : objects) {
        // The bound is exclusive, so a later object must be strictly nearer to win.
        if (const auto t = shape_intersect(object.shape, ray, t_min, closest)) {
            closest = *t;
            best = &object;
        }
    }
    if (best == nullptr) return std::nullopt;

    const Vec3 point = ray.dir * closest + ray.origin;
    const Vec3 g = geometric_normal(best->shape, point);
    const bool front_face = dot(ray.dir, g) < 0.0f;  // false for a grazing or NaN dot
    // The stored normal is turned against the ray; front_face keeps which side was hit.
    return Hit{best->material, point, front_face ? g : -g, front_face};
}

bool Scene::occluded(const Ray& ray, float t_min, float t_max) const {
    for (const Object& object : objects) {
        if (shape_intersect(object.shape, ray, t_min, t_max)) return true;
    }
    return false;
}

}  // namespace corvane
