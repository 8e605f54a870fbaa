// Plain loops over the lanes, for builds without Highway.
#include <cmath>
#include <limits>

#include "lane_distances.hpp"

namespace corvane {

void lane_distances(const QuadLanes& q, std::size_t quads, const SphereLanes& s, std::size_t spheres,
                    const Ray& ray, float t_min, float t_max, float* quad_t, float* sphere_t) {
    constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
    const Vec3 o = ray.origin;
    const Vec3 d = ray.dir;
    for (std::size_t i = 0; i < quads; ++i) {
        const std::int32_t axis = q.axis[i];
        const float dn = axis == 0 ? d.x : axis == 1 ? d.y : d.z;
        const float on = axis == 0 ? o.x : axis == 1 ? o.y : o.z;
        // A zero dn gives an infinity or NaN here, which the fabs test in hit then discards.
        const float t = (q.offset[i] - on) / dn;
        const float px = d.x * t + o.x;
        const float py = d.y * t + o.y;
        const float pz = d.z * t + o.z;
        // Axis 0 checks (y, z) against the a and b bounds, axis 1 (x, z) and axis 2 (x, y).
        const float u = axis == 0 ? py : px;  // first other axis
        const float w = axis == 2 ? py : pz;  // second other axis
        // The distance limits are strict, while points on the quad's edges count as hits.
        const bool hit = !(std::fabs(dn) < 1e-8f) && t > t_min && t < t_max && q.a_min[i] <= u &&
                         u <= q.a_max[i] && q.b_min[i] <= w && w <= q.b_max[i];
        quad_t[i] = hit ? t : kNaN;
    }
    for (std::size_t i = 0; i < spheres; ++i) {
        const float ocx = o.x - s.cx[i];
        const float ocy = o.y - s.cy[i];
        const float ocz = o.z - s.cz[i];
        const float b = (d.x * ocx + d.y * ocy) + d.z * ocz;
        const float oc2 = (ocx * ocx + ocy * ocy) + ocz * ocz;
        // Nothing divides by d's squared length, so d must be a unit vector. With the centre 5
        // ahead and radius 1, b is -5 and disc 25 + (1 - 25) = 1, so near is 4 and far 6.
        const float disc = b * b + (s.radius[i] * s.radius[i] - oc2);
        const float root = std::sqrt(disc);  // NaN when disc < 0: neither candidate passes
        const float near = -b - root;
        const float far = root - b;
        const bool near_in = t_min < near && near < t_max;
        const bool far_in = t_min < far && far < t_max;
        // From the centre of a unit sphere near is -1 and far 1, so with t_min 0 the far side is
        // hit.
        sphere_t[i] = near_in ? near : far_in ? far : kNaN;
    }
}

}  // namespace corvane
