// Pinhole camera: an eye and an image plane one unit in front of it.
#pragma once

#include <cstdint>

#include "corvane/math.hpp"
#include "corvane/scene.hpp"

namespace corvane {

struct Camera {
    Vec3 origin;      // the eye
    Vec3 lower_left;  // image plane at image coordinates (0, 0)
    Vec3 horizontal;  // full width of the image plane, left to right
    Vec3 vertical;    // full height of the image plane, bottom to top

    Camera() = default;

    // Built from the scene's look_at, distance, fov and orbit settings. With
    // orbit set the eye circles look_at; otherwise it stays put and the angles
    // turn the view. Yaw 0, pitch 0 looks along -z in both modes. No guard
    // against degenerate views: they give non-finite fields.
    Camera(const Scene& scene, std::uint64_t width, std::uint64_t height, float yaw, float pitch);

    // Primary ray through image coordinates (u, v), u to the right, v upward.
    Ray ray_at(float u, float v) const {
        return {origin, normalize(((lower_left + horizontal * u) + vertical * v) - origin)};
    }

    friend bool operator==(const Camera&, const Camera&) = default;
};

}  // namespace corvane
