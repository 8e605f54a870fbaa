// Scene description: objects with materials (every emissive one a light),
// the camera settings, and the closest-hit query.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "corvane/math.hpp"
#include "corvane/shapes.hpp"

namespace corvane {

// Materials. The alternative index of Material is the kind number:
// 0 Diffuse, 1 Metal, 2 Glass, 3 Emissive, 4 Checker.
struct Diffuse {
    Vec3 albedo;
    friend bool operator==(const Diffuse&, const Diffuse&) = default;
};
struct Metal {
    Vec3 albedo;
    float fuzz = 0.0f;
    friend bool operator==(const Metal&, const Metal&) = default;
};
struct Glass {
    float ior = 1.0f;
    friend bool operator==(const Glass&, const Glass&) = default;
};
struct Emissive {
    Vec3 emission;
    friend bool operator==(const Emissive&, const Emissive&) = default;
};
// Diffuse with a checkerboard albedo in the x-z plane, cells of edge `size`.
struct Checker {
    Vec3 even;
    Vec3 odd;
    float size = 1.0f;
    friend bool operator==(const Checker&, const Checker&) = default;

    // Albedo of the cell holding p: by the parity of floor(x/size) + floor(z/size).
    Vec3 albedo_at(Vec3 p) const;
};

using Material = std::variant<Diffuse, Metal, Glass, Emissive, Checker>;

// Shape kinds: 0 sphere, 1 quad, 2 triangle, 3 parallelogram, 4 mesh.
using Shape = std::variant<Sphere, Quad, Triangle, Parallelogram, Mesh>;

struct Object {
    Shape shape;
    Material material;
    friend bool operator==(const Object&, const Object&) = default;
};

struct Hit {
    Material material;  // a copy of the hit object's material
    Vec3 point;
    Vec3 normal;         // faces against the ray
    bool front_face = false;  // the ray met the outer side (sphere outside, quad's positive side, triangle's front)
    Vec3 shading_normal;  // normal, or a mesh's interpolated vertex normal turned to its side
    std::size_t object = 0;    // index in Scene::objects
    std::size_t triangle = 0;  // within a mesh or parallelogram
};

// Largest finite float: the upper bound of an open query.
inline constexpr float kNoLimit = 3.4028235e38f;

// A scene is a value: what the renderer draws and where the camera starts.
struct Scene {
    std::string name;  // how hosts name it: "cornell", "sky"
    std::vector<Object> objects;  // every one with an Emissive material is also sampled as a light
    Vec3 look_at;
    float distance = 0.0f;
    float fov = 0.0f;          // vertical, degrees
    bool sky = false;          // escaping rays see the sky gradient, else `background`
    Vec3 background;           // what escaping rays see without the sky
    bool orbit = false;        // camera circles look_at, else turns in place
    float start_yaw = 0.0f;    // the view a new renderer starts with
    float start_pitch = 0.0f;
    // The view at yaw 0, pitch 0: the eye stands `distance` from look_at
    // along `back`, `up` upright. The defaults give the built-in scenes' view.
    Vec3 back = v3(0.0f, 0.0f, 1.0f);
    Vec3 up = v3(0.0f, 1.0f, 0.0f);
    // A thin lens: its diameter (0: a pinhole) and the distance in focus.
    float aperture = 0.0f;
    float focus_distance = 1.0f;

    // Closest object strictly inside (t_min, t_max); ties go to the earlier object.
    std::optional<Hit> intersect(const Ray& ray, float t_min, float t_max) const;

    // Whether anything lies strictly inside (t_min, t_max): the shadow query.
    bool occluded(const Ray& ray, float t_min, float t_max) const;

    static Scene cornell_box();
    static Scene sky_scene();

    // Every field alike, floats compared as floats; for tests and hosts
    // that cache by scene.
    friend bool operator==(const Scene&, const Scene&) = default;
};

// The names of the built-in scenes, in the order hosts list them.
inline constexpr std::array<std::string_view, 2> kBuiltinScenes = {"cornell", "sky"};

// The built-in scene of that name. Throws std::invalid_argument
// "unknown scene 'NAME' (scenes: cornell, sky)" for any other name.
Scene builtin_scene(std::string_view name);

}  // namespace corvane
