// Texture coordinates at a triangle hit: what the scalar queries and the
// integrator's one-lane steps both put in a hit.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "corvane/scene.hpp"

namespace corvane {

// The texture coordinates of set `uv_set` (0 a mesh's `uvs`, 1 its
// `uvs1`) at the three corners of triangle `triangle` of `shape`: the
// implicit ones of a triangle or parallelogram whatever the set, none for a
// mesh without that set (or another shape).
std::optional<std::array<std::array<float, 2>, 3>> corner_texture_coordinates(const Shape& shape, std::size_t triangle,
                                                                            std::uint8_t uv_set = 0);

// The texture coordinates at a triangle hit of `shape` (its triangle
// `triangle`, corner weights `on`), as Hit::u and Hit::v hold them for set
// 0; (0, 0) where the corners have none.
std::array<float, 2> texture_coordinates(const Shape& shape, std::size_t triangle, const TriangleHit& on,
                                         std::uint8_t uv_set = 0);

// Whether `m` (a MaterialTexture's uv_transform) leaves coordinates as they
// are. They are then not multiplied at all: u * 1 + v * 0 + 0 would turn a
// -0 into +0 and an infinite v into NaN.
bool is_identity_transform(const std::array<float, 6>& m);

// Where texture `t` reads its image at coordinates `uv` of its set: its
// uv_transform applied, products summed left to right, then the offset.
std::array<float, 2> transformed_coordinates(const MaterialTexture& t, std::array<float, 2> uv);

}  // namespace corvane
