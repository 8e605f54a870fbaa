#pragma once
// KHR_lights_punctual: a glTF's lamps as the scene's punctual lights.
#include <optional>
#include <string>

#include "corvane/scene.hpp"
#include "scene_io/model_file.hpp"

namespace tinygltf {
struct Light;
}

namespace corvane {

// glTF gives lamps in photometric units (candela for a point or spot, lux
// for the sun) and emission in plain numbers; Corvane's units are those of
// emission. One factor, the luminous efficacy of 555 nm light, turns the
// first into the second, as Blender's importer does by default, so a
// model's lamps and its emissive surfaces keep the brightness they have
// there.
inline constexpr float kLumensPerWatt = 683.0f;

// The lamp `light` on a node placed by `world`: at its origin, shining
// along its -Z. `label` names the light in messages. Returns none, with
// `warning` saying why, for a type it does not know; throws SceneFileError
// (through model_error with `name`) for one that cannot give finite samples.
std::optional<PunctualLight> gltf_light(const tinygltf::Light& light, const ModelTransform& world,
                                        const std::string& name, const std::string& label, std::string& warning);

}  // namespace corvane
