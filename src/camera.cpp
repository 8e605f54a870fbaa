/*
 * Turns a scene's view settings and two angles into an eye point and an image rectangle one unit
 * ahead, kept as a corner and two edges.
 */
#include "corvane/camera.hpp"

#include <cmath>

#include "libm_functions.hpp"

namespace corvane {

Camera::Camera(const Scene& scene, std::uint64_t width, std::uint64_t height, float yaw, float pitch) {
    const auto [sy, cy] = libm_sincosf(yaw);
    const auto [sp, cp] = libm_sincosf(pitch);
    const Vec3 look = scene.look_at;
    const float d = scene.distance;

    Vec3 forward;
    if (scene.orbit) {
        // Positive pitch lifts the eye, tilting the view down; without orbit the eye stays put and
        // the view tilts up.
        origin = v3((sy * cp) * d + look.x, sp * d + look.y, (cp * cy) * d + look.z);
        forward = normalize(look - origin);
    } else {
        origin = look + v3(0.0f, 0.0f, d);
        forward = v3(sy * cp, sp, -cy * cp);
    }

    const Vec3 world_up = v3(0.0f, 1.0f, 0.0f);
    const Vec3 right = normalize(cross(forward, world_up));
    // Needs no normalize: right and forward are perpendicular unit vectors.
    const Vec3 up = cross(right, forward);

    const float half_h = libm_tanf((scene.fov * 0.017453292f) * 0.5f);
    // A 40 degree fov at 200x100 gives half_h 0.364, half_w 0.728.
    const float half_w = (static_cast<float>(width) * half_h) / static_cast<float>(height);

    lower_left = ((forward + origin) - right * half_w) - up * half_h;
    horizontal = right * (half_w + half_w);
    vertical = up * (half_h + half_h);
}

}  // namespace corvane
