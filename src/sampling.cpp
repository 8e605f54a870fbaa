/*
 * Turns two fractions into a cosine-weighted direction about n, one call at a time: a disc point
 * in a tangent frame, lifted by z and renormalised.
 */
#include "sampling.hpp"

#include "libm_functions.hpp"

namespace corvane {

Vec3 cosine_direction(Vec3 n, float r1, float r2) {
    const Vec3 a = std::fabs(n.x) > 0.9f ? v3(0.0f, 1.0f, 0.0f) : v3(1.0f, 0.0f, 0.0f);
    const Vec3 u = normalize(cross(a, n));
    const Vec3 v = cross(n, u);
    const float rho = std::sqrt(r1);
    const float phi = r2 * 6.2831855f;
    const float z = std::sqrt(std::max(1.0f - r1, 0.0f));
    const SinCos sc = libm_sincosf(phi);
    return normalize(u * (rho * sc.cos) + v * (rho * sc.sin) + n * z);
}

}  // namespace corvane
