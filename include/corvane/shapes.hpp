// The primitives: a sphere, an axis-aligned rectangle, a triangle, a
// parallelogram and a triangle mesh.
//
// Every test reports a hit only strictly inside (t_min, t_max) and takes the
// ray by reference; they are the innermost work of rendering and allocate
// nothing.
#pragma once

#include <cstddef>
#include <array>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "corvane/math.hpp"

namespace corvane {

struct Sphere {
    Vec3 center;
    float radius = 0.0f;

    // Assumes a unit direction, so t is the distance from the origin.
    std::optional<float> intersect(const Ray& ray, float t_min, float t_max) const {
        const Vec3 oc = ray.origin - center;
        const float b = dot(ray.dir, oc);
        const float disc = b * b + (radius * radius - dot(oc, oc));
        if (disc < 0.0f) return std::nullopt;
        const float q = std::sqrt(disc);
        const float near = -b - q;
        if (t_min < near && near < t_max) return near;
        const float far = q - b;
        if (t_min < far && far < t_max) return far;
        return std::nullopt;
    }

    friend bool operator==(const Sphere&, const Sphere&) = default;
};

// Rectangle perpendicular to `axis`, in the plane where that coordinate is
// `offset`. The a range runs along others(axis).first, the b range along
// others(axis).second. Two-sided; a quad with min above max is never hit.
struct Quad {
    std::uint64_t axis = 0;
    float a_min = 0.0f;
    float a_max = 0.0f;
    float b_min = 0.0f;
    float b_max = 0.0f;
    float offset = 0.0f;

    // The other two axes, in ascending order.
    static std::pair<std::size_t, std::size_t> others(std::uint64_t axis) {
        switch (axis) {
        case 0: return {1, 2};
        case 1: return {0, 2};
        case 2: return {0, 1};
        default: throw_index_out_of_bounds(3, static_cast<std::size_t>(axis));
        }
    }

    // Unit vector along the positive axis, whichever side a ray comes from.
    static Vec3 normal(std::uint64_t axis) {
        switch (axis) {
        case 0: return {1.0f, 0.0f, 0.0f};
        case 1: return {0.0f, 1.0f, 0.0f};
        case 2: return {0.0f, 0.0f, 1.0f};
        default: throw_index_out_of_bounds(3, static_cast<std::size_t>(axis));
        }
    }

    std::optional<float> intersect(const Ray& ray, float t_min, float t_max) const {
        const float d = ray.dir.get(axis);
        if (std::fabs(d) < 1e-8f) return std::nullopt;  // parallel to the plane
        const float t = (offset - ray.origin.get(axis)) / d;
        if (t <= t_min || t >= t_max) return std::nullopt;
        const Vec3 p = ray.dir * t + ray.origin;
        const auto [a, b] = others(axis);
        const float u = p.get(a);
        const float w = p.get(b);
        if (a_min <= u && u <= a_max && b_min <= w && w <= b_max) return t;
        return std::nullopt;
    }

    // The point at fractions (u, v) of the two ranges; uniform for uniform u, v.
    Vec3 point_at(float u, float v) const {
        const auto [a, b] = others(axis);
        Vec3 p{};
        p.at(axis) = offset;
        p.at(a) = u * (a_max - a_min) + a_min;
        p.at(b) = v * (b_max - b_min) + b_min;
        return p;
    }

    float area() const { return (a_max - a_min) * (b_max - b_min); }

    friend bool operator==(const Quad&, const Quad&) = default;
};

// Where a ray meets a triangle: its t and the weights of the three corners
// (they sum to about 1), for interpolating normals and texture coordinates.
struct TriangleHit {
    float t = 0.0f;
    float wa = 0.0f, wb = 0.0f, wc = 0.0f;
    friend bool operator==(const TriangleHit&, const TriangleHit&) = default;
};

// A triangle, seen from both sides; its front is the side from which a, b,
// c run counter-clockwise. The test is watertight: a ray through an edge or
// corner shared by two triangles meets at least one of them.
struct Triangle {
    Vec3 a, b, c;

    std::optional<TriangleHit> intersect(const Ray& ray, float t_min, float t_max) const;

    // Unit normal on the front side: normalize(cross(b - a, c - a)).
    Vec3 normal() const;

    friend bool operator==(const Triangle&, const Triangle&) = default;
};

// The parallelogram corner + s u + t v for s, t in [0, 1]: the triangles
// (corner, corner + u, corner + u + v) and (corner, corner + u + v, corner + v),
// in that order. Its front is the side cross(u, v) points to.
struct Parallelogram {
    Vec3 corner, u, v;

    std::array<Triangle, 2> triangles() const {
        const Vec3 far = (corner + u) + v;
        return {Triangle{corner, corner + u, far}, Triangle{corner, far, corner + v}};
    }

    friend bool operator==(const Parallelogram&, const Parallelogram&) = default;
};

// Triangles that share corners. Normals and texture coordinates are per
// position, or empty: without normals the mesh is shaded flat.
struct Mesh {
    std::vector<Vec3> positions;
    std::vector<std::array<std::uint32_t, 3>> triangles;  // indices into positions
    std::vector<Vec3> normals;
    std::vector<std::array<float, 2>> uvs;
    // What a Pbr material may read besides: a second set of texture
    // coordinates, tangents (xyz, and w = +1 or -1 the bitangent's side), and
    // vertex colours. Each is empty or one per position.
    std::vector<std::array<float, 2>> uvs1 = {};
    std::vector<std::array<float, 4>> tangents = {};
    std::vector<Vec3> colors = {};

    // Triangle i; throws std::out_of_range for an index past the positions.
    Triangle triangle(std::size_t i) const;

    // The earliest of the nearest triangles the ray meets (the hit and the
    // triangle's index), as a plain scan in order finds it.
    struct Hit {
        TriangleHit hit;
        std::size_t triangle = 0;
    };
    std::optional<Hit> intersect(const Ray& ray, float t_min, float t_max) const;

    friend bool operator==(const Mesh&, const Mesh&) = default;
};

}  // namespace corvane
