/*
 * Converts one glTF light on a placed node into a PunctualLight: the type is matched first, then
 * colour, intensity, placement and cone angles are filled in, and the finished lamp goes through
 * light_problem before it is returned.
 */
#include "scene_io/gltf_lights.hpp"

#define TINYGLTF_NO_STB_IMAGE
#define TINYGLTF_NO_STB_IMAGE_WRITE
#define TINYGLTF_NO_EXTERNAL_IMAGE
#include <tiny_gltf.h>

#include "scene_io/model_mesh.hpp"

namespace corvane {

namespace {

float to_float(double x) { return static_cast<float>(x); }

}  // namespace

std::optional<PunctualLight> gltf_light(const tinygltf::Light& light, const ModelTransform& world,
                                        const std::string& name, const std::string& label, std::string& warning) {
    PunctualLight lamp;
    if (light.type == "point") {
        lamp.type = PunctualLight::Type::point;
    } else if (light.type == "spot") {
        lamp.type = PunctualLight::Type::spot;
    } else if (light.type == "directional") {
        lamp.type = PunctualLight::Type::sun;
    } else {
        warning = label + ": type \"" + light.type + "\" is not point, spot or directional; it gives no light";
        return std::nullopt;
    }
    if (!light.color.empty() && light.color.size() != 3) model_error(name, label + ": color must have 3 components");
    // An absent colour counts as white. The size check above has to come first, since three
    // components are indexed here.
    const Vec3 colour = light.color.empty() ? v3(1.0f, 1.0f, 1.0f)
                                            : v3(to_float(light.color[0]), to_float(light.color[1]), to_float(light.color[2]));
    // Color (1, 0.5, 0) at intensity 1366 gives a factor of 1366 / 683 = 2, so the lamp's
    // intensity is (2, 1, 0).
    lamp.intensity = colour * (to_float(light.intensity) / kLumensPerWatt);
    lamp.position = world.point(Vec3{});
    lamp.direction = normalize(world.direction(v3(0.0f, 0.0f, -1.0f)));
    lamp.inner_angle = to_float(light.spot.innerConeAngle);
    lamp.outer_angle = to_float(light.spot.outerConeAngle);
    // The problem's key is a field of PunctualLight, so it is turned into the glTF property or
    // node placement it was computed from; a key with no such counterpart is reported unchanged.
    if (const auto problem = light_problem(lamp)) {
        const std::string key = problem->key == "intensity"     ? "color times intensity"
                                : problem->key == "inner_angle" ? "spot.innerConeAngle"
                                : problem->key == "outer_angle" ? "spot.outerConeAngle"
                                : problem->key == "direction"   ? "node's -Z axis (its direction)"
                                : problem->key == "position"    ? "node's place"
                                                                : problem->key;
        model_error(name, label + ": " + key + " " + problem->why);
    }
    return lamp;
}

}  // namespace corvane
