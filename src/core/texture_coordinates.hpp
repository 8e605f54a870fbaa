// Texture coordinates at a triangle hit: what the scalar queries and the
// integrator's one-lane steps both put in a hit.
#pragma once

#include <array>
#include <cstddef>

#include "corvane/scene.hpp"

namespace corvane {

// The texture coordinates at a triangle hit of `shape` (its triangle
// `triangle`, corner weights `on`), as Hit::u and Hit::v hold them.
std::array<float, 2> texture_coordinates(const Shape& shape, std::size_t triangle, const TriangleHit& on);

}  // namespace corvane
