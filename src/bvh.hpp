// A bounding-volume hierarchy over the scene's triangles: four boxes per
// node, up to four triangles per leaf.
//
// Both queries give exactly what a plain scan of every triangle in list
// order gives: the closest hit with ties to the earliest, and whether
// anything is hit at all. Boxes only ever skip triangles that the scan's own
// test would refuse (see Stretch), and the closest hit is the least
// (t, order) pair, which does not depend on the order nodes are visited in.
// The tree therefore only decides speed.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "corvane/math.hpp"
#include "corvane/shapes.hpp"
#include "triangle_test.hpp"

namespace corvane {

// A triangle as the tree stores it: its corners, its place in the scene's
// list of primitives (the tie-breaker) and the object it belongs to.
struct BvhTriangle {
    Vec3 a, b, c;
    std::uint32_t order = 0;
    std::uint32_t object = 0;
};

struct BvhNode {
    static constexpr std::uint32_t kEmpty = 0xffffffffu;
    float lo_x[4], lo_y[4], lo_z[4];
    float hi_x[4], hi_y[4], hi_z[4];
    std::uint32_t child[4];  // an inner node's index, a leaf's first triangle, or kEmpty
    std::uint32_t count[4];  // a leaf's triangles; 0 for an inner node
};

struct BvhHit {
    TriangleHit hit;
    std::uint32_t triangle = 0;  // index in Bvh::triangles
};

class Bvh {
public:
    Bvh() = default;
    // Builds over `triangles` (any order; coordinates finite), large
    // subtrees on the pool's workers; the tree is the same for any count.
    explicit Bvh(std::vector<BvhTriangle> triangles);

    bool empty() const { return triangles_.empty(); }
    const std::vector<BvhTriangle>& triangles() const { return triangles_; }
    const std::vector<BvhNode>& nodes() const { return nodes_; }

    // The least (t, order) hit with t_min < t and (t, order) below
    // (t_max, order_max): a hit at exactly t_max wins only with a lower order.
    std::optional<BvhHit> closest(const RayFrame& ray, float t_min, float t_max, std::uint32_t order_max) const;

    // Whether any triangle is hit strictly inside (t_min, t_max).
    bool any(const RayFrame& ray, float t_min, float t_max) const;

private:
    std::vector<BvhTriangle> triangles_;  // leaves hold consecutive runs
    std::vector<BvhNode> nodes_;          // the root is node 0
};

// The traversals are inline so that each SIMD target's integrator compiles
// its own copy.

// The children of `node` whose box a hit in [t_min, t_max] could lie in, as
// bits, and their near ends. Written without branches, four at a time.
inline unsigned reached_children(const BvhNode& node, const RayFrame& r, float t_min, float t_max, float near[4]) {
    unsigned mask = 0;
    for (unsigned k = 0; k < 4; ++k) {
        const float x0 = (node.lo_x[k] - r.origin.x) * r.inverse.x, x1 = (node.hi_x[k] - r.origin.x) * r.inverse.x;
        const float y0 = (node.lo_y[k] - r.origin.y) * r.inverse.y, y1 = (node.hi_y[k] - r.origin.y) * r.inverse.y;
        const float z0 = (node.lo_z[k] - r.origin.z) * r.inverse.z, z1 = (node.hi_z[k] - r.origin.z) * r.inverse.z;
        const float n = widen_down(std::max(std::max(std::min(x0, x1), std::min(y0, y1)), std::min(z0, z1)));
        const float f = widen_up(std::min(std::min(std::max(x0, x1), std::max(y0, y1)), std::max(z0, z1)));
        near[k] = n;
        const bool reached = (n <= f) & (n <= t_max) & (f >= t_min) & (node.child[k] != BvhNode::kEmpty);
        mask |= static_cast<unsigned>(reached) << k;
    }
    return mask;
}

inline std::optional<BvhHit> Bvh::closest(const RayFrame& ray, float t_min, float t_max,
                                          std::uint32_t order_max) const {
    if (nodes_.empty()) return std::nullopt;
    std::optional<BvhHit> best;
    float closest = t_max;
    std::uint32_t best_order = order_max;
    std::array<std::uint32_t, 256> stack;
    std::size_t top = 0;
    stack[top++] = 0;
    while (top != 0) {
        const BvhNode& node = nodes_[stack[--top]];
        float nears[4];
        unsigned mask = reached_children(node, ray, t_min, closest, nears);
        // Leaves first, then inner children pushed far to near.
        std::uint32_t inner[4];
        float inner_near[4];
        std::size_t n = 0;
        for (; mask != 0; mask &= mask - 1) {
            const auto k = static_cast<std::size_t>(std::countr_zero(mask));
            if (node.count[k] == 0) {
                std::size_t j = n++;
                for (; j > 0 && inner_near[j - 1] < nears[k]; --j) {
                    inner_near[j] = inner_near[j - 1];
                    inner[j] = inner[j - 1];
                }
                inner_near[j] = nears[k];
                inner[j] = node.child[k];
                continue;
            }
            if (!(nears[k] <= closest)) continue;  // a nearer hit in this node's leaves came first
            for (std::uint32_t i = node.child[k]; i < node.child[k] + node.count[k]; ++i) {
                const BvhTriangle& tri = triangles_[i];
                const auto hit = hit_triangle(ray, tri.a, tri.b, tri.c);
                if (!hit || !(t_min < hit->t)) continue;
                if (hit->t < closest || (hit->t == closest && tri.order < best_order)) {
                    closest = hit->t;
                    best_order = tri.order;
                    best = BvhHit{*hit, i};
                }
            }
        }
        for (std::size_t j = 0; j < n; ++j) stack[top++] = inner[j];
    }
    return best;
}

inline bool Bvh::any(const RayFrame& ray, float t_min, float t_max) const {
    if (nodes_.empty()) return false;
    std::array<std::uint32_t, 256> stack;
    std::size_t top = 0;
    stack[top++] = 0;
    while (top != 0) {
        const BvhNode& node = nodes_[stack[--top]];
        float nears[4];
        for (unsigned mask = reached_children(node, ray, t_min, t_max, nears); mask != 0; mask &= mask - 1) {
            const auto k = static_cast<std::size_t>(std::countr_zero(mask));
            if (node.count[k] == 0) {
                stack[top++] = node.child[k];
                continue;
            }
            for (std::uint32_t i = node.child[k]; i < node.child[k] + node.count[k]; ++i) {
                const BvhTriangle& tri = triangles_[i];
                const auto hit = hit_triangle(ray, tri.a, tri.b, tri.c);
                if (hit && t_min < hit->t && hit->t < t_max) return true;
            }
        }
    }
    return false;
}

}  // namespace corvane
