// The winner among lane distances, without a branch per lane.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "shape_lanes.hpp"

namespace corvane {

// Each hit as one integer: the bits of its t (positive, so they order as the
// values do) above its object index. The smallest key is the nearest hit,
// ties going to the smaller index. NaN distances are misses.
inline LaneHit nearest_of(const ShapeLanes& lanes, const float* quad_t, const float* sphere_t) {
    constexpr std::uint64_t kMiss = ~std::uint64_t{0};
    const auto key = [](float t, std::int32_t object) {
        std::uint32_t bits = 0;
        std::memcpy(&bits, &t, sizeof bits);
        return t == t ? std::uint64_t{bits} << 32 | static_cast<std::uint32_t>(object) : kMiss;
    };
    std::uint64_t best = kMiss;
    for (std::size_t i = 0; i < lanes.quad_count; ++i) best = std::min(best, key(quad_t[i], lanes.quads.object[i]));
    for (std::size_t i = 0; i < lanes.sphere_count; ++i) {
        best = std::min(best, key(sphere_t[i], lanes.spheres.object[i]));
    }
    if (best == kMiss) return {};
    const auto bits = static_cast<std::uint32_t>(best >> 32);
    float t = 0.0f;
    std::memcpy(&t, &bits, sizeof t);
    return {t, static_cast<std::int32_t>(static_cast<std::uint32_t>(best))};
}

}  // namespace corvane
