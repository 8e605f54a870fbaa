// The scene as the packet integrator reads it: shapes in list order as flat
// records (one broadcast per shape and packet), and per-object tables that
// lanes gather from by object index.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "corvane/scene.hpp"
#include "integrator_packet.hpp"

namespace corvane {

struct PacketShape {
    bool sphere = false;
    std::int32_t axis = 0;                     // quads
    float cx = 0, cy = 0, cz = 0, radius = 0;  // spheres
    float a_min = 0, a_max = 0, b_min = 0, b_max = 0, offset = 0;
};

struct PacketScene {
    explicit PacketScene(const Scene& scene);

    const Scene* scene;
    std::vector<PacketShape> shapes;
    // By object: sphere centre and radius (quads 0, 0, 0, 1), quad normal
    // (spheres 0), whether a sphere.
    std::vector<float> cx, cy, cz, radius, qnx, qny, qnz;
    std::vector<std::int32_t> is_sphere;
    // By object: the material's kind (its index in Material), a diffuse
    // albedo or a checker's even albedo, a checker's odd albedo and cell
    // size, an emission.
    std::vector<std::int32_t> kind;
    std::vector<float> ar, ag, ab, odd_r, odd_g, odd_b, cell, er, eg, eb;
    float light_area = 0.0f;

private:
    void add_material(const Material& material);
};

// What the workers of one pass share: rows are taken in order from next_row.
struct PacketJob {
    const PassRows& rows;
    const PacketScene& packet;
    std::atomic<std::size_t>& next_row;
};

}  // namespace corvane
