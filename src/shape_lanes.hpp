// The closest-hit and any-hit scans over shapes laid out as lanes. Each lane
// does exactly the arithmetic of Quad::intersect or Sphere::intersect, so a
// lane's distance is bit for bit the scalar test's.
//
// Two implementations, chosen at configure time: Google Highway with
// run-time dispatch to the SIMD the processor has, or plain loops (the web
// build).
#pragma once

#include <cstddef>
#include <cstdint>

#include "corvane/math.hpp"

namespace corvane {

// Shapes of one kind in arrays of kShapeCapacity lanes; unused lanes never hit.
inline constexpr std::size_t kShapeCapacity = 16;

struct ShapeLanes {
    struct Quads {
        alignas(64) std::int32_t axis[kShapeCapacity];
        alignas(64) float a_min[kShapeCapacity];
        alignas(64) float a_max[kShapeCapacity];
        alignas(64) float b_min[kShapeCapacity];
        alignas(64) float b_max[kShapeCapacity];
        alignas(64) float offset[kShapeCapacity];
        alignas(64) std::int32_t object[kShapeCapacity];  // index in the scene's list
    } quads;
    struct Spheres {
        alignas(64) float cx[kShapeCapacity];
        alignas(64) float cy[kShapeCapacity];
        alignas(64) float cz[kShapeCapacity];
        alignas(64) float radius[kShapeCapacity];
        alignas(64) std::int32_t object[kShapeCapacity];
    } spheres;
    std::size_t quad_count = 0;
    std::size_t sphere_count = 0;
};

struct LaneHit {
    float t = 0.0f;
    std::int32_t object = -1;  // -1: nothing hit
};

// The smallest t strictly inside (t_min, t_max) over all shapes, ties going
// to the smaller object index: the list-order scan's winner. Needs t_min >= 0.
LaneHit lane_nearest(const ShapeLanes& lanes, const Ray& ray, float t_min, float t_max);

// Whether any shape is hit strictly inside (t_min, t_max); stops early.
bool lane_any_hit(const ShapeLanes& lanes, const Ray& ray, float t_min, float t_max);

}  // namespace corvane
