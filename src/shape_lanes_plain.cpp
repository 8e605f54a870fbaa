// Plain loops over the lanes, for builds without Highway.
#include <cmath>
#include <limits>

#include "shape_lanes.hpp"
#include "nearest_lane.hpp"

namespace corvane {

namespace {

// Marks a lane without a hit. An accepted t passed ordered comparisons with both bounds, so it
// can't be NaN itself.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

float quad_t(const ShapeLanes::Quads& q, std::size_t i, const Ray& ray, float t_min, float t_max) {
    const Vec3 o = ray.origin;
    const Vec3 d = ray.dir;
    const std::int32_t axis = q.axis[i];
    const float dn = axis == 0 ? d.x : axis == 1 ? d.y : d.z;
    const float on = axis == 0 ? o.x : axis == 1 ? o.y : o.z;
    // Divides before the parallel check below: a zero dn gives an infinity or NaN here, which that
    // check discards.
    const float t = (q.offset[i] - on) / dn;
    const float px = d.x * t + o.x;
    const float py = d.y * t + o.y;
    const float pz = d.z * t + o.z;
    // Axis 0 tests (y, z), axis 1 (x, z) and axis 2 (x, y) against the a and b ranges.
    const float u = axis == 0 ? py : px;  // first other axis
    const float w = axis == 2 ? py : pz;  // second other axis
    const bool hit = !(std::fabs(dn) < 1e-8f) && t > t_min && t < t_max && q.a_min[i] <= u && u <= q.a_max[i] &&
                     q.b_min[i] <= w && w <= q.b_max[i];
    return hit ? t : kNaN;
}

float sphere_t(const ShapeLanes::Spheres& s, std::size_t i, const Ray& ray, float t_min, float t_max) {
    const Vec3 o = ray.origin;
    const Vec3 d = ray.dir;
    const float ocx = o.x - s.cx[i];
    const float ocy = o.y - s.cy[i];
    const float ocz = o.z - s.cz[i];
    // The grouping of these sums matches the Highway kernel's; regrouping could change the
    // rounding and so the bits of t.
    const float b = (d.x * ocx + d.y * ocy) + d.z * ocz;
    const float oc2 = (ocx * ocx + ocy * ocy) + ocz * ocz;
    // Quadratic with leading coefficient 1, so ray.dir must be unit length. From (0,0,-3) along +z
    // at a unit sphere at the origin: b = -3, oc2 = 9, disc = 1, roots 2 and 4.
    const float disc = b * b + (s.radius[i] * s.radius[i] - oc2);
    if (disc < 0.0f) return kNaN;
    const float root = std::sqrt(disc);
    const float near = -b - root;
    if (t_min < near && near < t_max) return near;
    // Reached when the near root is out of range, as when the ray starts inside the sphere.
    const float far = root - b;
    if (t_min < far && far < t_max) return far;
    return kNaN;
}

}  // namespace

// Entries past each count stay uninitialised, and neither count may exceed kShapeCapacity.
LaneHit lane_nearest(const ShapeLanes& lanes, const Ray& ray, float t_min, float t_max) {
    float quad_ts[kShapeCapacity];
    float sphere_ts[kShapeCapacity];
    for (std::size_t i = 0; i < lanes.quad_count; ++i) quad_ts[i] = quad_t(lanes.quads, i, ray, t_min, t_max);
    for (std::size_t i = 0; i < lanes.sphere_count; ++i) {
        sphere_ts[i] = sphere_t(lanes.spheres, i, ray, t_min, t_max);
    }
    return nearest_of(lanes, quad_ts, sphere_ts);
}

bool lane_any_hit(const ShapeLanes& lanes, const Ray& ray, float t_min, float t_max) {
    for (std::size_t i = 0; i < lanes.quad_count; ++i) {
        if (!std::isnan(quad_t(lanes.quads, i, ray, t_min, t_max))) return true;
    }
    for (std::size_t i = 0; i < lanes.sphere_count; ++i) {
        if (!std::isnan(sphere_t(lanes.spheres, i, ray, t_min, t_max))) return true;
    }
    return false;
}

}  // namespace corvane
