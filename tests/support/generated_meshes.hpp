// Meshes made in code for tests and benchmarks.
#pragma once

#include <cmath>
#include <cstdint>
#include <random>

#include "corvane/shapes.hpp"

namespace corvane {

// A closed latitude-longitude sphere: corners shared, poles single points,
// triangles wound counter-clockwise seen from outside; with its unit
// vertex normals when `smooth`.
inline Mesh uv_sphere(Vec3 center, float radius, std::uint32_t rings, std::uint32_t segments, bool smooth) {
    // Corners are stored as the north pole, the rings from the top down, then the south pole. With
    // 4 rings and 8 segments that is 1 + 3 * 8 + 1 = 26 corners and 48 triangles. `rings` must be
    // at least 2: with 1 no ring is made, and the indices below would name corners that do not
    // exist.
    Mesh m;
    const double pi = 3.14159265358979323846;
    m.positions.push_back(center + v3(0.0f, radius, 0.0f));
    for (std::uint32_t r = 1; r < rings; ++r) {
        const double theta = pi * r / rings;
        for (std::uint32_t s = 0; s < segments; ++s) {
            const double phi = 2.0 * pi * s / segments;
            // The minus sign makes growing phi run counter-clockwise seen from +y; the index order
            // of the triangles relies on it.
            const Vec3 n = v3(static_cast<float>(std::sin(theta) * std::cos(phi)), static_cast<float>(std::cos(theta)),
                              static_cast<float>(-std::sin(theta) * std::sin(phi)));
            m.positions.push_back(center + n * radius);
        }
    }
    m.positions.push_back(center - v3(0.0f, radius, 0.0f));
    // `s % segments` closes the seam: with 8 segments ring(2, 8) is 9, the same corner as ring(2,
    // 0).
    const auto ring = [&](std::uint32_t r, std::uint32_t s) { return 1 + (r - 1) * segments + s % segments; };
    const auto south = static_cast<std::uint32_t>(m.positions.size() - 1);
    for (std::uint32_t s = 0; s < segments; ++s) m.triangles.push_back({0, ring(1, s), ring(1, s + 1)});
    for (std::uint32_t r = 1; r + 1 < rings; ++r) {
        for (std::uint32_t s = 0; s < segments; ++s) {
            m.triangles.push_back({ring(r, s), ring(r + 1, s), ring(r + 1, s + 1)});
            m.triangles.push_back({ring(r, s), ring(r + 1, s + 1), ring(r, s + 1)});
        }
    }
    for (std::uint32_t s = 0; s < segments; ++s) m.triangles.push_back({ring(rings - 1, s), south, ring(rings - 1, s + 1)});
    if (smooth) {
        for (const Vec3 p : m.positions) m.normals.push_back(normalize(p - center));
    }
    return m;
}

// `count` triangles of random size and place inside the box [lo, hi].
inline Mesh triangle_soup(std::uint32_t count, Vec3 lo, Vec3 hi, float size, std::uint32_t seed) {
    // A seed repeats its mesh with the same toolchain; the standard leaves open how the
    // distribution maps draws and in which order the arguments of v3 take theirs.
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    const auto point = [&] {
        return v3(lo.x + (hi.x - lo.x) * unit(gen), lo.y + (hi.y - lo.y) * unit(gen), lo.z + (hi.z - lo.z) * unit(gen));
    };
    Mesh m;
    for (std::uint32_t i = 0; i < count; ++i) {
        const Vec3 a = point();
        const auto index = static_cast<std::uint32_t>(m.positions.size());
        m.positions.push_back(a);
        // Only `a` is drawn within the box. The other two corners lie up to size / 2 from it on
        // each axis, so with size 2 they can stick out by 1.
        m.positions.push_back(a + v3(unit(gen) - 0.5f, unit(gen) - 0.5f, unit(gen) - 0.5f) * size);
        m.positions.push_back(a + v3(unit(gen) - 0.5f, unit(gen) - 0.5f, unit(gen) - 0.5f) * size);
        m.triangles.push_back({index, index + 1, index + 2});
    }
    return m;
}

}  // namespace corvane
