/*
 * Scalar ray queries, on one triangle directly and on a mesh by a linear scan; hit_triangle knows
 * no ray range, so each query applies t_min and t_max itself.
 */
#include "corvane/shapes.hpp"

#include "core/triangle_test.hpp"

namespace corvane {

std::optional<TriangleHit> Triangle::intersect(const Ray& ray, float t_min, float t_max) const {
    const auto hit = hit_triangle(ray_frame(ray), a, b, c);
    // Both bounds are exclusive; in this negated form a NaN bound rejects the hit.
    if (!hit || !(t_min < hit->t && hit->t < t_max)) return std::nullopt;
    return hit;
}

// Follows the winding: (0,0,0), (1,0,0), (0,1,0) gives +z.
Vec3 Triangle::normal() const { return normalize(cross(b - a, c - a)); }

Triangle Mesh::triangle(std::size_t i) const {
    // The checked at() throws on an index out of range, here and for the corners.
    const auto& [a, b, c] = triangles.at(i);
    return {positions.at(a), positions.at(b), positions.at(c)};
}

std::optional<Mesh::Hit> Mesh::intersect(const Ray& ray, float t_min, float t_max) const {
    const RayFrame frame = ray_frame(ray);
    std::optional<Hit> best;
    float closest = t_max;
    for (std::size_t i = 0; i < triangles.size(); ++i) {
        const Triangle tri = triangle(i);
        const auto hit = hit_triangle(frame, tri.a, tri.b, tri.c);
        // Strict, so on equal t the lowest index wins: hits at 5, 3, 3 keep triangle 1.
        if (hit && t_min < hit->t && hit->t < closest) {
            closest = hit->t;
            best = Hit{*hit, i};
        }
    }
    return best;
}

}  // namespace corvane
