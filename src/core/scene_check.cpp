// What a scene must hold for its samples to stay finite, checked once for
// every way a renderer is made (scene files, models, hosts' own scenes).
#include <cmath>
#include <string>

#include "corvane/camera.hpp"
#include "corvane/scene.hpp"
#include "core/finite.hpp"

namespace corvane {

namespace {


// Both tests are needed: a zero vector is finite but points nowhere.
bool finite_nonzero(Vec3 v) { return finite(v) && !(v == Vec3{}); }

// A ray from `from` toward `to`, as the renderer normalises it.
bool finite_direction(Vec3 from, Vec3 to) { return finite(normalize(to - from)); }

// Leaves the object and light numbers empty; scene_problem fills in the one that applies.
std::optional<SceneProblem> problem(const char* key, std::string why) { return SceneProblem{key, std::nullopt, why, std::nullopt}; }

// %g drops trailing zeros, so a limit of 1.0f reads "1".
std::string limit_text(float limit) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", static_cast<double>(limit));
    return text;
}

std::optional<SceneProblem> colour_problem(const char* key, Vec3 c, float limit) {
    if (colour_within(c, limit)) return std::nullopt;
    return problem(key, "must have every component from 0 to " + limit_text(limit));
}

// NaN fails the first comparison and infinity the second test.
std::optional<SceneProblem> positive_problem(const char* key, float x) {
    if (x > 0.0f && std::isfinite(x)) return std::nullopt;
    return problem(key, "must be a positive finite number");
}

// Which value to blame when the camera's rays are not finite: the first
// whose ordinary value would mend them.
std::optional<SceneProblem> view_problem(const Scene& scene) {
    const auto view_of = [](const Scene& s) { return Camera(s, 1, 1, s.start_yaw, s.start_pitch); };
    if (gives_finite_rays(view_of(scene))) return std::nullopt;
    // The mends add up: each step keeps the earlier ones, so their order decides the blame. If
    // look_at and distance would each spoil the rays alone, mending look_at is not enough and
    // distance is named.
    Scene mended = scene;
    mended.start_yaw = 0.0f;
    mended.start_pitch = 0.0f;
    if (gives_finite_rays(view_of(mended))) {
        return problem("start_pitch", "turns the view too nearly straight up or down for its frame to be computed");
    }
    mended.look_at = Vec3{};
    if (gives_finite_rays(view_of(mended))) {
        return problem("look_at", "is too far out for the eye to be told from its image plane in floats");
    }
    mended.distance = 1.0f;
    // A frame sphere would otherwise set the eye's distance in place of `distance`, and the value
    // just mended would have no effect.
    mended.frame_radius = 0.0f;
    if (gives_finite_rays(view_of(mended))) {
        return problem("distance", "puts the eye too near look_at or too far from it for the view to be computed in floats");
    }
    // What still fails with ordinary angles, look_at and distance is put down to `up`.
    return problem("up", "is too short, or too nearly along the view, to give the picture an up side");
}

}  // namespace

// Tests the camera's own vectors first, then a sample of the rays it would make. Finite vectors
// are not enough: when the eye and a point on the image plane round to the same floats, their
// difference is zero and normalising it gives NaN. Each of five image points is tried from the eye
// and from five places on the lens, 30 directions in all.
bool gives_finite_rays(const Camera& c) {
    if (!finite(c.origin) || !finite(c.lower_left) || !finite(c.horizontal) || !finite(c.vertical) ||
        !finite(c.lens_right) || !finite(c.lens_up) || !std::isfinite(c.focus)) {
        return false;
    }
    // The image plane's four corners and its centre, as fractions of its width and height.
    const float corners[5][2] = {{0.0f, 0.0f}, {1.0f, 0.0f}, {0.0f, 1.0f}, {1.0f, 1.0f}, {0.5f, 0.5f}};
    // The lens centre, then its extremes along both axes; with no aperture to speak of they fall
    // together.
    const Vec3 lens_edges[5] = {Vec3{}, c.lens_right, -c.lens_right, c.lens_up, -c.lens_up};
    for (const auto& [u, v] : corners) {
        const Vec3 on_plane = (c.lower_left + c.horizontal * u) + c.vertical * v;
        // `focus` scales the way from the eye through the image plane: 1 stays on the plane, 2
        // goes twice as far. Rays from every lens place aim at this one point.
        const Vec3 in_focus = c.origin + (on_plane - c.origin) * c.focus;
        if (!finite_direction(c.origin, on_plane)) return false;
        for (const Vec3 edge : lens_edges) {
            if (!finite_direction(c.origin + edge, in_focus)) return false;
        }
    }
    return true;
}

namespace {

// A factor that is a fraction: alpha, metallic, roughness, the cutoff.
std::optional<SceneProblem> fraction_problem(const char* key, float x) {
    // Written as a negated range so that NaN, which fails both comparisons, is refused. The other
    // negated tests here work the same way.
    if (!(x >= 0.0f && x <= 1.0f)) return problem(key, "must be a number from 0 to 1");
    return std::nullopt;
}

// Gives the first problem found, so the order of the tests fixes which key is named when several
// values are wrong.
std::optional<SceneProblem> pbr_problem(const Pbr& m) {
    if (auto p = colour_problem("base_color", m.base_color, kMaxAlbedo)) return p;
    if (auto p = fraction_problem("alpha", m.alpha)) return p;
    if (auto p = fraction_problem("metallic", m.metallic)) return p;
    if (auto p = fraction_problem("roughness", m.roughness)) return p;
    if (auto p = colour_problem("emission", m.emission, kMaxEmission)) return p;
    if (!std::isfinite(m.normal_scale)) return problem("normal_scale", "must be a finite number");
    if (auto p = fraction_problem("alpha_cutoff", m.alpha_cutoff)) return p;
    if (!(m.ior >= 0.0f && std::isfinite(m.ior))) return problem("ior", "must be a finite number, not negative");
    if (auto p = fraction_problem("specular", m.specular)) return p;
    // Any finite tint: the layer's F0 is clamped to 1 after it.
    if (auto p = colour_problem("specular_color", m.specular_color, kMaxEmission)) return p;
    if (auto p = fraction_problem("transmission", m.transmission)) return p;
    if (!(m.thickness >= 0.0f && std::isfinite(m.thickness))) return problem("thickness", "must be a finite number, not negative");
    if (auto p = colour_problem("attenuation_color", m.attenuation_color, 1.0f)) return p;
    // Infinity passes on purpose, unlike for the other factors; NaN does not.
    if (!(m.attenuation_distance > 0.0f)) return problem("attenuation_distance", "must be a number above 0 (or infinite)");
    if (auto p = fraction_problem("clearcoat", m.clearcoat)) return p;
    if (auto p = fraction_problem("clearcoat_roughness", m.clearcoat_roughness)) return p;
    if (!std::isfinite(m.clearcoat_normal_scale)) return problem("clearcoat_normal_scale", "must be a finite number");
    // Above 1 the sheen would give back more than reaches it.
    if (auto p = colour_problem("sheen_color", m.sheen_color, 1.0f)) return p;
    if (auto p = fraction_problem("sheen_roughness", m.sheen_roughness)) return p;
    for (const MaterialTexture* t : m.textures()) {
        // A mesh has two coordinate sets, `uvs` and `uvs1`.
        if (t->uv_set > 1) return problem("texture", "reads texture coordinates 0 or 1 only");
        for (const float x : t->uv_transform) {
            if (!std::isfinite(x)) return problem("texture", "has a coordinate transform of finite numbers only");
        }
    }
    return std::nullopt;
}

}  // namespace

// Keys in the answer name the material's own value; which object holds it is for the caller to
// add.
std::optional<SceneProblem> material_problem(const Material& material) {
    if (const auto* m = std::get_if<Diffuse>(&material)) return colour_problem("albedo", m->albedo, kMaxAlbedo);
    if (const auto* m = std::get_if<Metal>(&material)) {
        if (auto p = colour_problem("albedo", m->albedo, kMaxAlbedo)) return p;
        if (!(m->fuzz >= 0.0f && std::isfinite(m->fuzz))) return problem("fuzz", "must be a finite number, not negative");
        return std::nullopt;
    }
    if (const auto* m = std::get_if<Glass>(&material)) return positive_problem("ior", m->ior);
    if (const auto* m = std::get_if<Emissive>(&material)) return colour_problem("emission", m->emission, kMaxEmission);
    if (const auto* m = std::get_if<Pbr>(&material)) return pbr_problem(*m);
    // The last alternative is taken without a test. A new material that gets no branch above would
    // make std::get throw std::bad_variant_access here.
    const auto& checker = std::get<Checker>(material);
    if (auto p = colour_problem("even", checker.even, kMaxAlbedo)) return p;
    if (auto p = colour_problem("odd", checker.odd, kMaxAlbedo)) return p;
    return positive_problem("size", checker.size);
}

std::optional<SceneProblem> light_problem(const PunctualLight& light) {
    using Type = PunctualLight::Type;
    // An enum can hold a number that none of its names has, for instance after a cast, and the
    // tests below would then treat it as no known light.
    if (light.type != Type::point && light.type != Type::spot && light.type != Type::sun) {
        return problem("type", "must be point, spot or sun");
    }
    if (auto p = colour_problem("intensity", light.intensity, kMaxEmission)) return p;
    // Each type is checked for what it uses: a sun's position and a point light's direction may
    // hold anything.
    if (light.type != Type::sun && !finite(light.position)) return problem("position", "must be finite");
    if (light.type != Type::point) {
        // Unit within float rounding: what normalize gives.
        const float len2 = dot(light.direction, light.direction);
        // The tolerance is on the squared length, so the length itself may be off by about 5e-6. A
        // z of 1.001 alone gives 1.002 and is refused.
        if (!(finite(light.direction) && std::fabs(len2 - 1.0f) <= 1e-5f)) {
            return problem("direction", "must be a unit vector");
        }
    }
    if (light.type == Type::spot) {
        // The limit is the float nearest pi/2, so a cone of exactly 90 degrees converted to floats
        // still passes.
        if (!(light.outer_angle > 0.0f && light.outer_angle <= 1.5707964f)) {
            return problem("outer_angle", "must be above 0 and at most pi/2 radians (90 degrees)");
        }
        // Comes after the outer angle's test, which has already refused a NaN or zero there. The
        // strict bound keeps the two angles from being equal.
        if (!(light.inner_angle >= 0.0f && light.inner_angle < light.outer_angle)) {
            return problem("inner_angle", "must be from 0 up to, not including, the outer angle");
        }
    }
    if (light.type == Type::sun && !(light.angular_diameter >= 0.0f && light.angular_diameter < 3.1415927f)) {
        return problem("angular_diameter", "must be from 0 up to, not including, pi radians (180 degrees)");
    }
    return std::nullopt;
}

// Checks the view's values one by one, then the view they make together, then materials and lights
// in order. The first problem ends the check, so a scene with several reports one at a time.
std::optional<SceneProblem> scene_problem(const Scene& scene) {
    if (!finite(scene.look_at)) return problem("look_at", "must be finite");
    // A direction too short or too long to normalise gives NaN.
    if (!finite_nonzero(normalize(scene.back))) {
        return problem("back", "gives no direction in floats: it is zero, too short or too long");
    }
    if (!finite_nonzero(normalize(scene.up))) {
        return problem("up", "gives no direction in floats: it is zero, too short or too long");
    }
    // Asked even when a frame sphere decides where the eye stands.
    if (auto p = positive_problem("distance", scene.distance)) return p;
    if (!(scene.fov > 0.0f && scene.fov < 180.0f)) return problem("fov", "must be above 0 and below 180 degrees");
    if (!std::isfinite(scene.start_yaw)) return problem("start_yaw", "must be a finite number of radians");
    if (!std::isfinite(scene.start_pitch)) return problem("start_pitch", "must be a finite number of radians");
    if (!(scene.aperture >= 0.0f && std::isfinite(scene.aperture))) {
        return problem("aperture", "must be a finite number, not negative");
    }
    if (auto p = positive_problem("focus_distance", scene.focus_distance)) return p;
    if (!(scene.frame_radius >= 0.0f && std::isfinite(scene.frame_radius))) {
        return problem("frame_radius", "must be a finite number, not negative");
    }
    // Has to follow the single checks, as values that pass alone can still fail together: with
    // look_at at 1e20 and distance 1, adding 1 changes nothing in floats and the eye lands on
    // look_at.
    if (auto p = view_problem(scene)) return p;
    for (std::size_t i = 0; i < scene.objects.size(); ++i) {
        if (auto p = material_problem(scene.objects[i].material)) {
            // Counted from 0, in the scene's own order.
            p->object = i;
            return p;
        }
    }
    for (std::size_t i = 0; i < scene.lights.size(); ++i) {
        if (auto p = light_problem(scene.lights[i])) {
            p->light = i;
            return p;
        }
    }
    return std::nullopt;
}

// With object 2, key "ior" and its reason this reads "object 2's ior must be a positive finite
// number". With neither number set, the value is the scene's own.
std::string problem_text(const SceneProblem& p) {
    const std::string whose = p.object  ? "object " + std::to_string(*p.object) + "'s "
                              : p.light ? "light " + std::to_string(*p.light) + "'s "
                                        : "the scene's ";
    return whose + p.key + " " + p.why;
}

}  // namespace corvane
