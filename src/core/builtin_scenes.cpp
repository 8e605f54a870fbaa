// The two built-in scenes. Every sphere rests on the floor: its centre's y is its radius.
#include "corvane/scene.hpp"

#include <stdexcept>

#include "core/scene_names.hpp"
#include "corvane/message_text.hpp"

// GCC 12 at -O2 with the sanitizers warns, wrongly, that the texture handle
// inside a copied Diffuse may be uninitialised (a known false positive of
// std::variant copies holding a shared_ptr).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

namespace corvane {

namespace {

Object quad(std::uint64_t axis, float a_min, float a_max, float b_min, float b_max, float offset,
            Material material) {
    return {Quad{axis, a_min, a_max, b_min, b_max, offset}, material};
}

Object sphere(Vec3 center, float radius, Material material) {
    return {Sphere{center, radius}, material};
}

}  // namespace

Scene Scene::cornell_box() {
    const Material white = Diffuse{v3(0.73f, 0.73f, 0.73f)};
    const Quad lamp{1, -0.35f, 0.35f, -0.35f, 0.35f, 1.98f};
    const Vec3 lamp_emission = v3(17.0f, 13.0f, 8.0f);

    Scene scene;
    scene.name = "cornell";
    scene.objects = {
        quad(0, 0.0f, 2.0f, -1.0f, 4.5f, -1.0f, Diffuse{v3(0.65f, 0.05f, 0.05f)}),  // left wall, red
        quad(0, 0.0f, 2.0f, -1.0f, 4.5f, 1.0f, Diffuse{v3(0.12f, 0.45f, 0.15f)}),   // right wall, green
        quad(1, -1.0f, 1.0f, -1.0f, 4.5f, 0.0f, white),                             // floor
        quad(1, -1.0f, 1.0f, -1.0f, 4.5f, 2.0f, white),                             // ceiling
        quad(2, -1.0f, 1.0f, 0.0f, 2.0f, -1.0f, white),                             // back wall
        quad(2, -1.0f, 1.0f, 0.0f, 2.0f, 4.5f, white),                              // front wall, behind the camera
        {lamp, Emissive{lamp_emission}},                                            // ceiling light
        sphere(v3(-0.42f, 0.35f, 0.25f), 0.35f, Glass{1.5f}),
        sphere(v3(0.45f, 0.4f, -0.4f), 0.4f, Metal{v3(0.9f, 0.85f, 0.75f), 0.05f}),
        sphere(v3(0.3f, 0.18f, 0.45f), 0.18f, Diffuse{v3(0.2f, 0.35f, 0.8f)}),
    };
    scene.look_at = v3(0.0f, 1.0f, 0.0f);
    scene.distance = 3.0f;
    scene.fov = 40.0f;
    scene.sky = false;
    scene.orbit = false;  // the eye stands inside the box at (0, 1, 3)
    scene.start_pitch = 0.0f;
    return scene;
}

Scene Scene::sky_scene() {
    Scene scene;
    scene.name = "sky";
    scene.objects = {
        quad(1, -40.0f, 40.0f, -40.0f, 40.0f, 0.0f,
             Checker{v3(0.8f, 0.8f, 0.8f), v3(0.25f, 0.3f, 0.35f), 0.5f}),  // ground
        sphere(v3(0.0f, 0.6f, 0.0f), 0.6f, Glass{1.5f}),
        sphere(v3(-1.35f, 0.5f, -0.3f), 0.5f, Diffuse{v3(0.8f, 0.3f, 0.25f)}),
        sphere(v3(1.3f, 0.55f, -0.2f), 0.55f, Metal{v3(0.85f, 0.85f, 0.9f), 0.0f}),
        sphere(v3(0.55f, 0.22f, 1.0f), 0.22f, Diffuse{v3(0.95f, 0.75f, 0.2f)}),
        sphere(v3(-0.6f, 0.25f, 1.1f), 0.25f, Metal{v3(0.9f, 0.6f, 0.35f), 0.3f}),
    };
    scene.look_at = v3(0.0f, 0.5f, 0.0f);
    scene.distance = 4.6f;
    scene.fov = 40.0f;
    scene.sky = true;
    scene.orbit = true;
    scene.start_pitch = 0.3f;  // the eye starts above the ground, looking down
    return scene;
}

bool is_builtin_scene(std::string_view name) {
    for (const std::string_view known : kBuiltinScenes) {
        if (name == known) return true;
    }
    return false;
}

std::string unknown_scene_message(std::string_view name) {
    std::string names;
    // Two appends, not ", " + std::string(known): GCC 12 under LTO takes that
    // copy for one of more than PTRDIFF_MAX bytes (-Wstringop-overflow, a false positive).
    for (const std::string_view known : kBuiltinScenes) {
        names += names.empty() ? "" : ", ";
        names += known;
    }
    return "unknown scene " + quote(name) + " (scenes: " + names + ")";
}

Scene builtin_scene(std::string_view name) {
    if (name == "cornell") return Scene::cornell_box();
    if (name == "sky") return Scene::sky_scene();
    throw std::invalid_argument(unknown_scene_message(name));
}

}  // namespace corvane
