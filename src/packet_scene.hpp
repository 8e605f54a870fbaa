// The scene as the packet integrator reads it: one flat record per object,
// in list order, whose fields each become one broadcast operand.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "corvane/scene.hpp"
#include "integrator_packet.hpp"

namespace corvane {

struct PacketObject {
    bool sphere = false;
    std::int32_t axis = 0;  // quads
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

struct PacketScene {
    explicit PacketScene(const Scene& scene);

    const Scene* scene;
    std::vector<PacketObject> objects;
    float light_area = 0.0f;
};

// What the workers of one pass share: rows are taken in order from next_row.
struct PacketJob {
    const PassRows& rows;
    const PacketScene& packet;
    std::atomic<std::size_t>& next_row;
};

}  // namespace corvane
