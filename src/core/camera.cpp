#include "corvane/camera.hpp"

#include <cmath>

#include "libm/libm_functions.hpp"

namespace corvane {

Camera::Camera(const Scene& scene, std::uint64_t width, std::uint64_t height, float yaw, float pitch) {
    const auto [sy, cy] = libm_sincosf(yaw);
    const auto [sp, cp] = libm_sincosf(pitch);
    const Vec3 look = scene.look_at;
    const float d = scene.distance;

    Vec3 forward;
    const bool upright = scene.back == v3(0.0f, 0.0f, 1.0f) && scene.up == v3(0.0f, 1.0f, 0.0f);
    if (upright) {  // the built-in scenes' frame, in their own arithmetic
        if (scene.orbit) {
            origin = v3((sy * cp) * d + look.x, sp * d + look.y, (cp * cy) * d + look.z);
            forward = normalize(look - origin);
        } else {
            origin = look + v3(0.0f, 0.0f, d);
            forward = v3(sy * cp, sp, -cy * cp);
        }
    } else {
        // The same in the frame of back, the right side and the up side.
        const Vec3 back = scene.back;
        const Vec3 side = normalize(cross(scene.up, back));
        const Vec3 top = cross(back, side);
        if (scene.orbit) {
            origin = (((side * (sy * cp)) + (top * sp)) + (back * (cp * cy))) * d + look;
            forward = normalize(look - origin);
        } else {
            origin = look + back * d;
            forward = ((side * (sy * cp)) + (top * sp)) - back * (cy * cp);
        }
    }

    const Vec3 world_up = scene.up;
    const Vec3 right = normalize(cross(forward, world_up));
    const Vec3 up = cross(right, forward);

    const float half_h = libm_tanf((scene.fov * 0.017453292f) * 0.5f);
    const float half_w = (static_cast<float>(width) * half_h) / static_cast<float>(height);

    lower_left = ((forward + origin) - right * half_w) - up * half_h;
    horizontal = right * (half_w + half_w);
    vertical = up * (half_h + half_h);
    const float lens_radius = scene.aperture * 0.5f;
    lens_right = right * lens_radius;
    lens_up = up * lens_radius;
    focus = scene.focus_distance;
}

}  // namespace corvane
