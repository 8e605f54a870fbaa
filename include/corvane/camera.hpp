// The camera: an eye and an image plane one unit in front of it; with a
// thin lens, rays start across a disc about the eye and meet on the plane
// in focus.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "corvane/math.hpp"
#include "corvane/scene.hpp"

namespace corvane {

// An angle in degrees (read as the float nearest its text, as every number
// is) as the radians the view takes: the product in double, rounded once,
// so that "30deg" gives the same view on the command line, in a scene file
// and in every build.
inline float radians_of(float degrees) {
    return static_cast<float>(static_cast<double>(degrees) * (3.141592653589793 / 180.0));
}

struct Camera {
    Vec3 origin;      // the eye
    Vec3 lower_left;  // image plane at image coordinates (0, 0)
    Vec3 horizontal;  // full width of the image plane, left to right
    Vec3 vertical;    // full height of the image plane, bottom to top
    // The lens: its radius along the image's right and up (zero for a
    // pinhole), and how far along each primary ray the plane in focus lies,
    // in units of the ray from the eye to the image plane.
    Vec3 lens_right;
    Vec3 lens_up;
    float focus = 1.0f;

    Camera() = default;

    // Built from the scene's look_at, distance, fov, orbit, view frame and
    // lens. With orbit set the eye circles look_at; otherwise it stays put
    // and the angles turn the view. A scene with a frame_radius puts the eye
    // at the distance that frames it for this width and height. Yaw 0, pitch 0 looks along -back (-z
    // in the built-in scenes) in both modes. No guard against degenerate
    // views: they give non-finite fields (gives_finite_rays tells).
    Camera(const Scene& scene, std::uint64_t width, std::uint64_t height, float yaw, float pitch);

    // Primary ray through image coordinates (u, v), u to the right, v upward.
    Ray ray_at(float u, float v) const {
        return {origin, normalize(((lower_left + horizontal * u) + vertical * v) - origin)};
    }

    friend bool operator==(const Camera&, const Camera&) = default;
};

// Whether the camera's fields are finite and the rays through the image's
// corners and centre, from the eye and from the lens's edge, have finite
// directions: false where the eye cannot be told from its image plane in
// floats (too far out, too far from or too near look_at) or the view's
// frame degenerates.
bool gives_finite_rays(const Camera& camera);

// What a host changes in a scene's camera, as the command line's options
// give them, for built-in scenes, scene files and models alike.
struct CameraChanges {
    std::optional<float> fov;             // vertical, degrees
    std::optional<float> distance;        // from the eye to look_at
    std::optional<Vec3> look_at;
    std::optional<Vec3> position;         // the eye
    std::optional<Vec3> up;
    std::optional<float> aperture;        // the lens's diameter, as Scene's; 0: a pinhole
    std::optional<float> focus_distance;  // from the eye to the plane in focus
    friend bool operator==(const CameraChanges&, const CameraChanges&) = default;
};

// Refuses values no scene can take (a fov outside (0, 180), a distance,
// focus distance or aperture out of range, a non-finite point, a zero up)
// by std::invalid_argument "--fov: '180' is not ...": what a host checks
// before it reads a scene. apply_camera_changes checks them too.
void check_camera_changes(const CameraChanges& changes);

// Turns `scene`'s camera as `changes` say, in one order: the fov; then
// look_at, position and up, which place the eye (where the start view puts
// it, unless position says) looking at look_at with start angles 0; then
// the distance, along the eye's line to look_at; then the lens (a lens on a
// pinhole focuses at look_at). A framed model stays framed under fov and
// aperture alone; the others start from the eye its framing gives a square
// image. Throws std::invalid_argument, its message naming the option and
// its value ("--fov: '180' ..."), for a view that cannot be used, and then
// leaves `scene` as it was.
void apply_camera_changes(Scene& scene, const CameraChanges& changes);

// The changes as command-line arguments in one canonical order and
// spelling ({"--fov", "30"}): what files record of a render and what a
// resumed render must match. Empty for no changes.
std::vector<std::string> camera_arguments(const CameraChanges& changes);

}  // namespace corvane
