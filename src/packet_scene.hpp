// The scene as the packet integrator reads it: one flat record per object,
// in list order, whose fields each become one broadcast operand.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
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

// A worker's block of local rows, taken one at a time from the front. Its
// own lanes take from it first; once it is empty they help the others, so a
// worker that starts late or has cheap rows never leaves the other alone.
struct alignas(64) RowBlock {
    std::atomic<std::size_t> next{0};
    std::size_t end = 0;
};

// What the workers of one pass share.
struct PacketJob {
    const PassRows& rows;
    const PacketScene& packet;
    std::span<RowBlock> blocks;  // one per worker, together all local rows

    // The next untaken row for worker `worker`'s lanes, if any is left.
    std::optional<std::size_t> take_row(std::size_t worker) const {
        for (std::size_t k = 0; k < blocks.size(); ++k) {
            RowBlock& block = blocks[(worker + k) % blocks.size()];
            if (block.next.load(std::memory_order_relaxed) >= block.end) continue;
            const std::size_t row = block.next.fetch_add(1, std::memory_order_relaxed);
            if (row < block.end) return row;
        }
        return std::nullopt;
    }
};

}  // namespace corvane
