// Per-shape hit distances for the packed closest-hit scan. Each lane does
// exactly the arithmetic of Quad::intersect or Sphere::intersect, so a lane's
// distance is bit for bit the scalar test's; NaN stands for no hit.
//
// Two implementations, chosen at configure time: Google Highway with
// run-time dispatch to the widest SIMD the processor has, or plain loops
// (the web build).
#pragma once

#include <cstddef>
#include <cstdint>

#include "corvane/math.hpp"

namespace corvane {

// Shapes of one kind in arrays of kShapeCapacity lanes; unused lanes never hit.
inline constexpr std::size_t kShapeCapacity = 16;

struct QuadLanes {
    alignas(64) std::int32_t axis[kShapeCapacity];
    alignas(64) float a_min[kShapeCapacity];
    alignas(64) float a_max[kShapeCapacity];
    alignas(64) float b_min[kShapeCapacity];
    alignas(64) float b_max[kShapeCapacity];
    alignas(64) float offset[kShapeCapacity];
};

struct SphereLanes {
    alignas(64) float cx[kShapeCapacity];
    alignas(64) float cy[kShapeCapacity];
    alignas(64) float cz[kShapeCapacity];
    alignas(64) float radius[kShapeCapacity];
};

// Writes the distance of the first `quads` quad lanes and `spheres` sphere
// lanes into quad_t and sphere_t (whole arrays of kShapeCapacity may be
// written); NaN where the shape is not hit strictly inside (t_min, t_max).
void lane_distances(const QuadLanes& quad_lanes, std::size_t quads, const SphereLanes& sphere_lanes,
                    std::size_t spheres, const Ray& ray, float t_min, float t_max, float* quad_t, float* sphere_t);

}  // namespace corvane
