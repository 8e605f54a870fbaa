#include "corvane/camera.hpp"

#include <cmath>

#include <algorithm>

#include "core/camera_fit.hpp"
#include "libm/libm_functions.hpp"

namespace corvane {

namespace {

// Tangents of half the vertical and half the horizontal field of view.
struct HalfField {
    float h;
    float w;
};

HalfField half_field(float fov, std::uint64_t width, std::uint64_t height) {
    const float half_h = libm_tanf((fov * 0.017453292f) * 0.5f);
    return {half_h, (static_cast<float>(width) * half_h) / static_cast<float>(height)};
}

// A sphere of `radius` seen from d has an outline of half-angle a with
// sin a = radius / d; it spans kFrameFill of a field of half-angle f when
// tan a = kFrameFill * tan f, so d = radius * sqrt(1 + k^2) / k.
float distance_to_fit(const Scene& scene, HalfField field) {
    if (!(scene.frame_radius > 0.0f)) return scene.distance;
    const float k = kFrameFill * std::min(field.h, field.w);
    return (scene.frame_radius * std::sqrt(1.0f + k * k)) / k;
}

}  // namespace

float eye_distance(const Scene& scene, std::uint64_t width, std::uint64_t height) {
    return distance_to_fit(scene, half_field(scene.fov, width, height));
}

Camera::Camera(const Scene& scene, std::uint64_t width, std::uint64_t height, float yaw, float pitch) {
    const auto [sy, cy] = libm_sincosf(yaw);
    const auto [sp, cp] = libm_sincosf(pitch);
    const Vec3 look = scene.look_at;
    const HalfField field = half_field(scene.fov, width, height);
    const float d = distance_to_fit(scene, field);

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

    const float half_h = field.h;
    const float half_w = field.w;

    lower_left = ((forward + origin) - right * half_w) - up * half_h;
    horizontal = right * (half_w + half_w);
    vertical = up * (half_h + half_h);
    const float lens_radius = scene.aperture * 0.5f;
    lens_right = right * lens_radius;
    lens_up = up * lens_radius;
    focus = scene.frame_radius > 0.0f ? d : scene.focus_distance;
}

}  // namespace corvane
