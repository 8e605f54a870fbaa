// Whether a surface is there where a ray meets it: a Pbr material's alpha
// under glTF's modes. Every query asks the same question the same way (the
// scalar ones, the BVH walks, the lane scan's build), so a camera ray and a
// shadow ray see the same leaves.
#pragma once

#include <cstddef>
#include <cstdint>

#include "corvane/scene.hpp"

namespace corvane {

// The Pbr material of `material` when its alpha may cut holes in it, else
// null: opaque, and mask or blend with alpha 1 and no texture alpha, are
// solid everywhere, so their queries skip the coverage test altogether.
const Pbr* cut_out_material(const Material& material);

// The alpha at a triangle hit: the factor times the base colour texture's
// alpha at the hit's coordinates in the texture's set. Spheres and quads
// have no coordinates and read (0, 0), as their textures do.
float coverage(const Pbr& material, const Shape& shape, std::size_t triangle, const TriangleHit& on);

// The number in [0, 1) a blend surface's coverage must exceed at a hit of
// object `object`'s triangle `triangle`: a hash of the two and of the
// hit's corner weights rounded to 2^-16, never of the ray or the path's
// draws, so every ray meeting the same point decides alike and no pixel's
// random sequence shifts.
float blend_threshold(std::size_t object, std::size_t triangle, const TriangleHit& on);

// Whether a ray stops at this hit of object `object` (material `material`
// on `shape`): always when opaque; under mask when the coverage reaches
// the cutoff; under blend when it exceeds blend_threshold.
bool covers(const Pbr& material, const Shape& shape, std::size_t object, std::size_t triangle, const TriangleHit& on);

}  // namespace corvane
