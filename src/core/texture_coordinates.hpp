// Texture coordinates at a triangle hit: what the scalar queries and the
// integrator's one-lane steps both put in a hit.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "corvane/scene.hpp"

namespace corvane {

// The texture coordinates at a triangle hit of `shape` (its triangle
// `triangle`, corner weights `on`), as Hit::u and Hit::v hold them.
std::array<float, 2> texture_coordinates(const Shape& shape, std::size_t triangle, const TriangleHit& on);

// The same in a material texture's set: 0 a mesh's `uvs`, 1 its `uvs1`
// (lone triangles and parallelograms have one set, read for both).
std::array<float, 2> texture_coordinates(const Shape& shape, std::size_t triangle, const TriangleHit& on,
                                         std::uint8_t uv_set);

}  // namespace corvane
