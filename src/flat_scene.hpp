// The scene as the integrator reads it: one flat record per object, in list
// order, whose fields each become one broadcast operand, and the light's
// fields the light sample needs.
#pragma once

#include <cstdint>
#include <vector>

#include "corvane/scene.hpp"

namespace corvane {

struct FlatObject {
    bool sphere = false;
    std::int32_t axis = 0;  // quads: 0, 1 or 2
    float cx = 0.0f, cy = 0.0f, cz = 0.0f, radius = 0.0f;
    float inverse_radius = 0.0f;  // 1 / radius, as Scene::intersect computes it per hit
    float a_min = 0.0f, a_max = 0.0f, b_min = 0.0f, b_max = 0.0f, offset = 0.0f;
    Vec3 quad_normal;

    std::int32_t kind = 0;  // the material's index in Material
    Vec3 albedo;            // Diffuse, or a Checker's even cells
    Vec3 odd;               // a Checker's odd cells
    float cell = 1.0f;      // a Checker's cell size
    float fuzz = 0.0f;      // Metal, whose albedo is `albedo`
    float ior = 1.0f;       // Glass
    Vec3 emission;          // Emissive
};

struct FlatLight {
    Quad quad;
    Vec3 normal;
    Vec3 emission;
    float area = 0.0f;
};

// Throws std::out_of_range, as the scalar tests would, for a quad whose axis
// is above 2, so that every flat axis is 0, 1 or 2.
struct FlatScene {
    explicit FlatScene(const Scene& scene);

    std::vector<FlatObject> objects;
    bool lit = false;  // the light below is sampled directly
    FlatLight light;
    bool sky = false;
};

}  // namespace corvane
