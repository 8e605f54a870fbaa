#include "corvane/scene_changes.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <variant>

#include "corvane/message_text.hpp"
#include "core/finite.hpp"
#include "core/number_text.hpp"
#include "core/triangle_test.hpp"
#include "scene_io/file_source.hpp"
#include "scene_io/image_cache.hpp"
#include "scene_io/image_files.hpp"

namespace corvane {

namespace {

// Mid grey: a white model stays brighter than the floor it stands on, and
// its shadow, lit by the sky's rim alone, is a clear step darker.
constexpr float kGroundAlbedo = 0.5f;
// The floor's half width in units of how far the view reaches (the scene's
// radius, or the eye's distance from its centre): its edge then lies
// within a degree of the horizon, while its hit points keep the precision
// of a scene a hundred times larger, far inside a float's.
constexpr float kGroundReach = 100.0f;
// How far below the lowest point the floor lies, in units of the scene's
// radius: no gap one can see, yet a flat base never shares its plane.
constexpr float kGroundGap = 1e-4f;

[[noreturn]] void refuse(const char* option, const std::string& problem) {
    throw std::invalid_argument(std::string(option) + ": " + problem);
}

void check_values(const LightingChanges& c) {
    if (c.environment_intensity && !(*c.environment_intensity >= 0.0f && std::isfinite(*c.environment_intensity))) {
        refuse("--env-intensity", shortest_float_text(*c.environment_intensity) + " is not a finite number, 0 or more");
    }
    if (c.environment_rotation && !std::isfinite(*c.environment_rotation)) {
        refuse("--env-rotation", shortest_float_text(*c.environment_rotation) + " is not a finite number of degrees");
    }
    if (c.background == BackgroundChoice::colour && !colour_within(c.background_colour, kMaxEmission)) {
        refuse("--background", "each of R, G and B must be a finite number from 0 to " + shortest_float_text(kMaxEmission));
    }
    if (!c.environment.empty() && c.background != BackgroundChoice::scene) {
        refuse("--background", "--env gives the background already; give one of them");
    }
}

// The map --env names, its path relative to the working directory, read
// from `files` as a scene file's own map is.
void load_environment(Scene& scene, const LightingChanges& c, const FileSource& files, const MemoryLimit& images) {
    const float intensity = c.environment_intensity.value_or(1.0f);
    const float rotation = environment_rotation_of(c.environment_rotation.value_or(0.0f));
    ImageCache cache(files, images);
    scene.environment = load_image(
        [&] { return cache.environment_map(c.environment, intensity, rotation, "--env " + quote(c.environment)); });
    stop_point();
}

// --env-intensity or --env-rotation alone: the scene's own map, with the
// values given in place of its own.
void change_environment(Scene& scene, const LightingChanges& c) {
    if (!scene.environment) {
        refuse(c.environment_intensity ? "--env-intensity" : "--env-rotation",
               "the scene has no environment map to change; name one with --env FILE");
    }
    const EnvironmentMap& own = *scene.environment;
    const float intensity = c.environment_intensity.value_or(own.scale());
    const float rotation = c.environment_rotation ? environment_rotation_of(*c.environment_rotation) : own.rotation();
    scene.environment = std::make_shared<const EnvironmentMap>(own.width(), own.height(), own.texels(), intensity, rotation);
}

void change_background(Scene& scene, const LightingChanges& c) {
    if (c.background == BackgroundChoice::scene) return;
    scene.environment = {};
    scene.sky = c.background == BackgroundChoice::sky;
    scene.background = c.background == BackgroundChoice::colour ? c.background_colour : Vec3{};
}

void grow(Box& box, const Shape& shape) {
    std::visit(
        [&box](const auto& s) {
            using S = std::decay_t<decltype(s)>;
            if constexpr (std::is_same_v<S, Sphere>) {
                const Vec3 r = v3(s.radius, s.radius, s.radius);
                box.grow(s.center - r);
                box.grow(s.center + r);
            } else if constexpr (std::is_same_v<S, Quad>) {
                const auto [a, b] = Quad::others(s.axis);
                for (const float x : {s.a_min, s.a_max}) {
                    for (const float y : {s.b_min, s.b_max}) {
                        float p[3] = {0.0f, 0.0f, 0.0f};
                        p[s.axis] = s.offset;
                        p[a] = x;
                        p[b] = y;
                        box.grow(v3(p[0], p[1], p[2]));
                    }
                }
            } else if constexpr (std::is_same_v<S, Triangle>) {
                for (const Vec3 p : {s.a, s.b, s.c}) box.grow(p);
            } else if constexpr (std::is_same_v<S, Parallelogram>) {
                for (const Vec3 p : {s.corner, s.corner + s.u, s.corner + s.v, (s.corner + s.u) + s.v}) box.grow(p);
            } else {
                for (const Vec3 p : s.positions) box.grow(p);
            }
        },
        shape);
}

Box bounds_of(const Scene& scene) {
    Box box;
    for (const Object& object : scene.objects) grow(box, object.shape);
    return box;
}

// The floor --ground adds: level, centred under the scene, reaching far
// past wherever the eye goes.
Object ground_under(const Scene& scene) {
    const Box box = bounds_of(scene);
    if (!(box.lo.x <= box.hi.x)) refuse("--ground", "the scene has no objects, so no lowest point to put a floor under");
    const Vec3 centre = (box.lo + box.hi) * 0.5f;
    const float radius = length(box.hi - box.lo) * 0.5f;
    const float reach = std::max(radius, length(scene.look_at - centre) + scene.distance);
    const float half = reach * kGroundReach;
    const float level = box.lo.y - radius * kGroundGap;
    if (!finite(centre) || !std::isfinite(half) || !std::isfinite(level) || !(half > 0.0f)) {
        refuse("--ground", "the scene is too large or too small for a floor in floats");
    }
    const Quad floor{1, centre.x - half, centre.x + half, centre.z - half, centre.z + half, level};
    return {floor, Diffuse{v3(kGroundAlbedo, kGroundAlbedo, kGroundAlbedo)}};
}

}  // namespace

std::vector<std::string> lighting_arguments(const LightingChanges& c) {
    std::vector<std::string> arguments;
    if (!c.environment.empty()) arguments.insert(arguments.end(), {"--env", c.environment});
    if (c.environment_intensity) arguments.insert(arguments.end(), {"--env-intensity", shortest_float_text(*c.environment_intensity)});
    if (c.environment_rotation) arguments.insert(arguments.end(), {"--env-rotation", shortest_float_text(*c.environment_rotation)});
    switch (c.background) {
    case BackgroundChoice::scene: break;
    case BackgroundChoice::sky: arguments.insert(arguments.end(), {"--background", "sky"}); break;
    case BackgroundChoice::black: arguments.insert(arguments.end(), {"--background", "black"}); break;
    case BackgroundChoice::colour: {
        const Vec3 rgb = c.background_colour;
        arguments.insert(arguments.end(), {"--background", shortest_float_text(rgb.x) + "," + shortest_float_text(rgb.y) +
                                                               "," + shortest_float_text(rgb.z)});
        break;
    }
    }
    if (c.ground) arguments.emplace_back("--ground");
    return arguments;
}

std::vector<std::string> scene_change_arguments(const SceneChanges& changes) {
    std::vector<std::string> arguments = lighting_arguments(changes.lighting);
    for (std::string& a : camera_arguments(changes.camera)) arguments.push_back(std::move(a));
    return arguments;
}

namespace {

// The changes on a loaded scene: the background first, then the camera,
// then the floor, sized to the view it is seen from.
Scene changed(Scene scene, const SceneChanges& changes, const FileSource& files, const MemoryLimit& images) {
    const LightingChanges& lighting = changes.lighting;
    if (!lighting.environment.empty()) {
        load_environment(scene, lighting, files, images);
    } else if (lighting.environment_intensity || lighting.environment_rotation) {
        change_environment(scene, lighting);
    }
    change_background(scene, lighting);
    apply_camera_changes(scene, changes.camera);
    if (lighting.ground) scene.objects.push_back(ground_under(scene));
    return scene;
}

}  // namespace

Scene load_named_scene(const std::string& scene, const SceneChanges& changes, std::vector<std::string>* warnings,
                       const MemoryLimit& images, std::vector<SceneSource>* read) {
    check_values(changes.lighting);
    return changed(load_named_scene(scene, warnings, images, read), changes, FileSource::disk(read), images);
}

Scene load_named_scene_from(const std::vector<SceneSource>& files, const std::string& scene,
                            const SceneChanges& changes, std::vector<std::string>* warnings, const MemoryLimit& images) {
    check_values(changes.lighting);
    Scene loaded = is_scene_file(scene) ? load_scene_from(files, scene, warnings, images) : builtin_scene(scene);
    return changed(std::move(loaded), changes, FileSource::given(files), images);
}

}  // namespace corvane
