// The command line's camera options on a scene's camera. Every change is
// a handful of exact float operations in a fixed order (the eye itself
// comes from the camera's own arithmetic), so that a changed view is the
// same in every build.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <utility>

#include "corvane/camera.hpp"
#include "core/camera_fit.hpp"
#include "core/finite.hpp"
#include "core/number_text.hpp"

namespace corvane {

namespace {

std::string vec3_text(Vec3 v) { return shortest_float_text(v.x) + "," + shortest_float_text(v.y) + "," + shortest_float_text(v.z); }

[[noreturn]] void refuse(const char* option, const std::string& value, const std::string& why) {
    throw std::invalid_argument(std::string(option) + ": '" + value + "' " + why);
}

}  // namespace

void check_camera_changes(const CameraChanges& c) {
    if (c.fov && !(*c.fov > 0.0f && *c.fov < 180.0f)) {
        refuse("--fov", shortest_float_text(*c.fov), "is not above 0 and below 180 degrees");
    }
    if (c.distance && !(*c.distance > 0.0f && std::isfinite(*c.distance))) {
        refuse("--distance", shortest_float_text(*c.distance), "is not a positive finite distance");
    }
    if (c.look_at && !finite(*c.look_at)) refuse("--look-at", vec3_text(*c.look_at), "is not a finite point");
    if (c.position && !finite(*c.position)) refuse("--position", vec3_text(*c.position), "is not a finite point");
    if (c.up && !(finite(*c.up) && !(*c.up == Vec3{}))) {
        refuse("--up", vec3_text(*c.up), "is not a direction: give three finite numbers, not all 0");
    }
    if (c.aperture && !(*c.aperture >= 0.0f && std::isfinite(*c.aperture))) {
        refuse("--aperture", shortest_float_text(*c.aperture), "is not a finite diameter, 0 or more");
    }
    if (c.focus_distance && !(*c.focus_distance > 0.0f && std::isfinite(*c.focus_distance))) {
        refuse("--focus-distance", shortest_float_text(*c.focus_distance), "is not a positive finite distance");
    }
}

namespace {

// A framed model's eye becomes a fixed distance, where the framing puts it
// for a square or wider image, before a change moves it; look_at stays sharp.
void end_framing(Scene& s) {
    if (!(s.frame_radius > 0.0f)) return;
    s.distance = eye_distance(s, 1, 1);
    s.frame_radius = 0.0f;
    s.focus_distance = s.distance;
}

// The eye at `position` (default: where the start view puts it), looking at
// `look_at` (default: the scene's), upright along `up`; the start angles
// become 0, so that yaw and pitch turn from this view.
void place_eye(Scene& s, const CameraChanges& c) {
    const Vec3 eye = Camera(s, 1, 1, s.start_yaw, s.start_pitch).origin;
    const Vec3 look = c.look_at.value_or(s.look_at);
    const Vec3 offset = c.position.value_or(eye) - look;
    if (offset == Vec3{}) {
        if (c.position) refuse("--position", vec3_text(*c.position), "is look_at: the eye must stand away from it");
        refuse("--look-at", vec3_text(*c.look_at), "is where the eye stands: give --position too");
    }
    s.look_at = look;
    s.distance = length(offset);
    s.back = normalize(offset);
    if (c.up) s.up = normalize(*c.up);
    s.start_yaw = 0.0f;
    s.start_pitch = 0.0f;
    // A direction too long or short to normalise is scene_problem's to name.
    if (finite(s.back) && !(s.back == Vec3{}) && length(cross(s.back, s.up)) == 0.0f) {
        if (c.up) refuse("--up", vec3_text(*c.up), "points along the view: the picture has no up side");
        const char* option = c.position ? "--position" : "--look-at";
        refuse(option, vec3_text(c.position ? *c.position : *c.look_at),
               "makes the view straight up or down: give --up too");
    }
}

// The option to blame for a view that cannot be computed, and its value.
void refuse_view(const CameraChanges& c, const SceneProblem& problem) {
    const bool eye = problem.key == "back" || problem.key == "distance";
    if (problem.key == "fov" && c.fov) refuse("--fov", shortest_float_text(*c.fov), problem.why);
    if (eye && c.distance) refuse("--distance", shortest_float_text(*c.distance), problem.why);
    const char* kFar = "puts the eye too near look_at or too far from it for the view to be computed in floats";
    if (eye && c.position) refuse("--position", vec3_text(*c.position), kFar);
    if ((eye || problem.key == "look_at") && c.look_at) {
        refuse("--look-at", vec3_text(*c.look_at), eye ? kFar : problem.why);
    }
    if (problem.key == "look_at" && c.position) refuse("--position", vec3_text(*c.position), problem.why);
    if (problem.key == "up" && c.up) refuse("--up", vec3_text(*c.up), problem.why);
    if (problem.key == "focus_distance" && c.focus_distance) {
        refuse("--focus-distance", shortest_float_text(*c.focus_distance), problem.why);
    }
    throw std::invalid_argument("the camera options give a view that cannot be used: " + problem_text(problem));
}

}  // namespace

namespace {

// `scene` without its objects, which the camera never reads and a model's
// meshes make large; `scene` is left as it was.
Scene view_of(Scene& scene) {
    std::vector<Object> objects = std::move(scene.objects);
    scene.objects.clear();
    try {
        Scene view = scene;
        scene.objects = std::move(objects);
        return view;
    } catch (...) {
        scene.objects = std::move(objects);
        throw;
    }
}

}  // namespace

void apply_camera_changes(Scene& scene, const CameraChanges& c) {
    if (c == CameraChanges{}) return;
    check_camera_changes(c);
    Scene s = view_of(scene);
    if (c.fov) s.fov = *c.fov;
    if (c.look_at || c.position || c.up || c.distance || c.focus_distance) end_framing(s);
    if (c.look_at || c.position || c.up) place_eye(s, c);
    if (c.distance) s.distance = *c.distance;
    if (c.aperture) {
        // A lens put on a pinhole focuses at look_at, as in a scene file.
        const bool pinhole = !(s.aperture > 0.0f);
        s.aperture = *c.aperture;
        if (pinhole && s.aperture > 0.0f && !(s.frame_radius > 0.0f)) s.focus_distance = s.distance;
    }
    if (c.focus_distance) s.focus_distance = *c.focus_distance;
    if (const auto problem = scene_problem(s)) refuse_view(c, *problem);
    s.objects = std::move(scene.objects);
    scene = std::move(s);
}

std::vector<std::string> camera_arguments(const CameraChanges& c) {
    std::vector<std::string> arguments;
    const auto add = [&](const char* option, std::string value) {
        arguments.push_back(option);
        arguments.push_back(std::move(value));
    };
    if (c.fov) add("--fov", shortest_float_text(*c.fov));
    if (c.distance) add("--distance", shortest_float_text(*c.distance));
    if (c.look_at) add("--look-at", vec3_text(*c.look_at));
    if (c.position) add("--position", vec3_text(*c.position));
    if (c.up) add("--up", vec3_text(*c.up));
    if (c.aperture) add("--aperture", shortest_float_text(*c.aperture));
    if (c.focus_distance) add("--focus-distance", shortest_float_text(*c.focus_distance));
    return arguments;
}

}  // namespace corvane
