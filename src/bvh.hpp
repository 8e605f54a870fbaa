// A bounding-volume hierarchy over the scene's triangles: eight boxes per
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
#include <cstring>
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

// The triangles as columns, one per coordinate of each corner, so that a
// leaf's up to four consecutive triangles load as one vector per
// coordinate. Each column carries three spare entries at its end (after
// Bvh builds over it), so a load of four from any leaf stays inside.
class BvhTriangles {
public:
    void reserve(std::size_t n);
    void push_back(const BvhTriangle& t);
    std::size_t size() const { return order_.size(); }
    BvhTriangle operator[](std::size_t i) const {
        const auto corner = [&](std::size_t k) { return v3(coords_[k * 3][i], coords_[k * 3 + 1][i], coords_[k * 3 + 2][i]); };
        return {corner(0), corner(1), corner(2), order_[i], object_[i]};
    }
    bool operator==(const BvhTriangles&) const = default;

    // Corner 0, 1 or 2 (a, b, c), axis 0, 1 or 2.
    const float* column(std::size_t corner, std::size_t axis) const { return coords_[corner * 3 + axis].data(); }
    std::uint32_t order(std::size_t i) const { return order_[i]; }
    std::uint32_t object(std::size_t i) const { return object_[i]; }

    // Position j receives triangle ids[j] (ids a permutation); then pads.
    void permute_and_pad(std::vector<std::uint32_t>& ids);

private:
    std::array<std::vector<float>, 9> coords_;
    std::vector<std::uint32_t> order_, object_;
};

struct BvhNode {
    static constexpr std::uint32_t kEmpty = 0xffffffffu;
    static constexpr std::size_t kWidth = 8;
    float lo_x[kWidth], lo_y[kWidth], lo_z[kWidth];
    float hi_x[kWidth], hi_y[kWidth], hi_z[kWidth];
    std::uint32_t child[kWidth];  // an inner node's index, a leaf's first triangle, or kEmpty
    std::uint32_t count[kWidth];  // a leaf's triangles; 0 for an inner node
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
    explicit Bvh(BvhTriangles triangles);

    bool empty() const { return triangles_.size() == 0; }
    // The box around every triangle: every box in the tree lies inside it.
    const Box& bounds() const { return bounds_; }
    const BvhTriangles& triangles() const { return triangles_; }
    const std::vector<BvhNode>& nodes() const { return nodes_; }

    // The least (t, order) hit with t_min < t and (t, order) below
    // (t_max, order_max): a hit at exactly t_max wins only with a lower order.
    std::optional<BvhHit> closest(const RayFrame& ray, float t_min, float t_max, std::uint32_t order_max) const;

    // Whether any triangle is hit strictly inside (t_min, t_max).
    bool any(const RayFrame& ray, float t_min, float t_max) const;

private:
    BvhTriangles triangles_;  // leaves hold consecutive runs
    std::vector<BvhNode> nodes_;          // the root is node 0
    Box bounds_;
};

// The traversals are inline so that each SIMD target's integrator compiles
// its own copy.

// Four floats as one vector (GCC's and Clang's vector extension: SSE
// natively, 128-bit SIMD in WebAssembly). Each operation is the IEEE one,
// lane by lane, exactly as the scalar code computes it.
using Floats4 = float __attribute__((vector_size(16)));
using Ints4 = std::int32_t __attribute__((vector_size(16)));

CORVANE_LANE_INLINE Floats4 load4(const float* p) {
    Floats4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
CORVANE_LANE_INLINE Floats4 splat4(float x) { return Floats4{x, x, x, x}; }
// std::min and std::max, lane by lane: the same choice for NaN and zeros.
CORVANE_LANE_INLINE Floats4 min4(Floats4 a, Floats4 b) { return b < a ? b : a; }
CORVANE_LANE_INLINE Floats4 max4(Floats4 a, Floats4 b) { return a < b ? b : a; }
CORVANE_LANE_INLINE Floats4 abs4(Floats4 a) {
    Ints4 bits;
    std::memcpy(&bits, &a, sizeof bits);
    bits &= Ints4{0x7fffffff, 0x7fffffff, 0x7fffffff, 0x7fffffff};
    std::memcpy(&a, &bits, sizeof a);
    return a;
}

// Which of a node's box planes each slab meets first, by the sign of the
// ray's direction on its axis: with a positive inverse the low plane gives
// the smaller distance (rounding is monotonic), with a negative one the
// high plane. So the near and far ends come straight from the right planes,
// equal to the minimum and maximum of the two (a zero's sign aside, which
// no comparison sees).
struct NodePlanes {
    std::uint32_t near[3];  // byte offsets into a BvhNode of lo_x/hi_x, lo_y/hi_y, lo_z/hi_z
    std::uint32_t far[3];
};

CORVANE_LANE_INLINE NodePlanes node_planes(const RayFrame& r) {
    constexpr std::uint32_t lo[3] = {offsetof(BvhNode, lo_x), offsetof(BvhNode, lo_y), offsetof(BvhNode, lo_z)};
    constexpr std::uint32_t hi[3] = {offsetof(BvhNode, hi_x), offsetof(BvhNode, hi_y), offsetof(BvhNode, hi_z)};
    const float inverse[3] = {r.inverse.x, r.inverse.y, r.inverse.z};
    NodePlanes p;
    for (std::size_t axis = 0; axis < 3; ++axis) {
        const bool positive = inverse[axis] > 0.0f;
        p.near[axis] = positive ? lo[axis] : hi[axis];
        p.far[axis] = positive ? hi[axis] : lo[axis];
    }
    return p;
}

// The children of `node` whose box a hit in [t_min, t_max] could lie in, as
// bits, and their near ends: stretch_in for the four boxes at once.
struct ReachedChildren {
    unsigned inner;   // nodes
    unsigned leaves;  // runs of triangles
};

CORVANE_LANE_INLINE ReachedChildren reached_children(const BvhNode& node, const RayFrame& r, const NodePlanes& planes,
                                                     float t_min, float t_max, float near[BvhNode::kWidth]) {
    // Four boxes at a time: 128-bit vectors are what every target has
    // (SSE natively, SIMD in WebAssembly).
    const auto* bytes = reinterpret_cast<const unsigned char*>(&node);
    const float origin[3] = {r.origin.x, r.origin.y, r.origin.z};
    const float inverse[3] = {r.inverse.x, r.inverse.y, r.inverse.z};
    ReachedChildren reached{0, 0};
    for (std::size_t half = 0; half < BvhNode::kWidth; half += 4) {
        const auto plane = [&](std::uint32_t offset, std::size_t axis) {
            return (load4(reinterpret_cast<const float*>(bytes + offset) + half) - splat4(origin[axis])) *
                   splat4(inverse[axis]);
        };
        const Floats4 n = max4(max4(plane(planes.near[0], 0), plane(planes.near[1], 1)), plane(planes.near[2], 2));
        const Floats4 f = min4(min4(plane(planes.far[0], 0), plane(planes.far[1], 1)), plane(planes.far[2], 2));
        const Floats4 scale = splat4(0x1p-16f);
        const Floats4 wide_n = n - abs4(n) * scale;  // widen_down
        const Floats4 wide_f = f + abs4(f) * scale;  // widen_up
        std::memcpy(near + half, &wide_n, sizeof wide_n);
        Ints4 child, count;
        std::memcpy(&child, node.child + half, sizeof child);
        std::memcpy(&count, node.count + half, sizeof count);
        const Ints4 hit = (wide_n <= wide_f) & (wide_n <= splat4(t_max)) & (wide_f >= splat4(t_min)) &
                          (child != static_cast<std::int32_t>(BvhNode::kEmpty));
        const Ints4 bit = Ints4{1, 2, 4, 8} << static_cast<std::int32_t>(half);
        const Ints4 inner = hit & (count == 0) & bit;
        const Ints4 leaves = hit & (count != 0) & bit;
        reached.inner |= static_cast<unsigned>((inner[0] | inner[1]) | (inner[2] | inner[3]));
        reached.leaves |= static_cast<unsigned>((leaves[0] | leaves[1]) | (leaves[2] | leaves[3]));
    }
    return reached;
}

// hit_triangle for the up to four triangles first, first + 1, ... of a
// leaf at once: calls take(k, hit) for each triangle k that hit_triangle
// reports hit, in order, with exactly its answer (every lane does
// hit_triangle's operations; a zero edge function, which hit_triangle redoes
// in double, sends the whole leaf through hit_triangle itself).
template <class Take>
CORVANE_LANE_INLINE void hit_leaf(const RayFrame& r, const BvhTriangles& tris, std::uint32_t first, std::uint32_t count,
                                  Take&& take) {
    const auto kx = static_cast<std::size_t>(r.kx), ky = static_cast<std::size_t>(r.ky), kz = static_cast<std::size_t>(r.kz);
    const float ox = component(r.origin, r.kx), oy = component(r.origin, r.ky), oz = component(r.origin, r.kz);
    // A corner's coordinate on an axis, less the origin's: (a - origin) per component.
    const auto from_origin = [&](std::size_t corner, std::size_t axis, float origin) {
        return load4(tris.column(corner, axis) + first) - splat4(origin);
    };
    const Floats4 sx = splat4(r.sx), sy = splat4(r.sy), sz = splat4(r.sz);
    const Floats4 az = from_origin(0, kz, oz), bz = from_origin(1, kz, oz), cz = from_origin(2, kz, oz);
    const Floats4 ax = from_origin(0, kx, ox) - sx * az, ay = from_origin(0, ky, oy) - sy * az;
    const Floats4 bx = from_origin(1, kx, ox) - sx * bz, by = from_origin(1, ky, oy) - sy * bz;
    const Floats4 cx = from_origin(2, kx, ox) - sx * cz, cy = from_origin(2, ky, oy) - sy * cz;
    const Floats4 u = cx * by - cy * bx;
    const Floats4 v = ax * cy - ay * cx;
    const Floats4 w = bx * ay - by * ax;
    const Floats4 zero = splat4(0.0f);
    // Lanes past the leaf hold the next triangles (or padding): ignored.
    const Ints4 live = Ints4{0, 1, 2, 3} < static_cast<std::int32_t>(count);
    const Ints4 exact_zero = ((u == zero) | (v == zero) | (w == zero)) & live;
    const Floats4 det = (u + v) + w;
    const Ints4 below = (u < zero) | (v < zero) | (w < zero);
    const Ints4 above = (u > zero) | (v > zero) | (w > zero);
    const Ints4 candidate = ~(below & above) & (det != zero) & live;
    if ((exact_zero[0] | exact_zero[1] | exact_zero[2] | exact_zero[3]) != 0) {
        for (std::uint32_t k = 0; k < count; ++k) {
            const BvhTriangle t = tris[first + k];
            if (const auto hit = hit_triangle(r, t.a, t.b, t.c)) take(k, *hit);
        }
        return;
    }
    if ((candidate[0] | candidate[1] | candidate[2] | candidate[3]) == 0) return;  // most leaves: no division
    const Floats4 big_t = ((u * (sz * az)) + (v * (sz * bz))) + (w * (sz * cz));
    const Floats4 hit_t = big_t / det;
    for (std::uint32_t k = 0; k < count; ++k) {
        if (candidate[k] == 0) continue;
        const float tk = hit_t[k];
        const BvhTriangle t = tris[first + k];
        if (!within_own_box(r, t.a, t.b, t.c, tk)) continue;
        take(k, TriangleHit{tk, u[k] / det[k], v[k] / det[k], w[k] / det[k]});
    }
}

CORVANE_LANE_INLINE std::optional<BvhHit> Bvh::closest(const RayFrame& ray, float t_min, float t_max,
                                                       std::uint32_t order_max) const {
    if (nodes_.empty()) return std::nullopt;
    const NodePlanes planes = node_planes(ray);
    std::optional<BvhHit> best;
    float closest = t_max;
    std::uint32_t best_order = order_max;
    // Nodes put aside with the near end of their box: one that a nearer hit
    // has passed since is dropped unopened.
    struct Entry {
        std::uint32_t node;
        float near;
    };
    std::array<Entry, 256> stack;
    std::size_t top = 0;
    std::uint32_t current = 0;
    while (true) {
        const BvhNode& node = nodes_[current];
        float nears[BvhNode::kWidth];
        const ReachedChildren reached = reached_children(node, ray, planes, t_min, closest, nears);
        for (unsigned leaves = reached.leaves; leaves != 0; leaves &= leaves - 1) {
            const auto k = static_cast<std::size_t>(std::countr_zero(leaves));
            if (!(nears[k] <= closest)) continue;  // a nearer hit in this node's leaves came first
            const std::uint32_t first = node.child[k];
            hit_leaf(ray, triangles_, first, node.count[k], [&](std::uint32_t j, const TriangleHit& hit) {
                const std::uint32_t order = triangles_.order(first + j);
                if (!(t_min < hit.t)) return;
                if (hit.t < closest || (hit.t == closest && order < best_order)) {
                    closest = hit.t;
                    best_order = order;
                    best = BvhHit{hit, first + j};
                }
            });
        }
        // Down into the nearest inner child; the others aside, far to near.
        unsigned inner = reached.inner;
        if (inner != 0) {
            auto k = static_cast<std::size_t>(std::countr_zero(inner));
            const std::size_t pushed = top;
            for (inner &= inner - 1; inner != 0; inner &= inner - 1) {
                const auto other = static_cast<std::size_t>(std::countr_zero(inner));
                const std::size_t nearer = nears[other] < nears[k] ? other : k;
                const std::size_t farther = nearer == k ? other : k;
                std::size_t j = top++;
                for (; j > pushed && stack[j - 1].near < nears[farther]; --j) stack[j] = stack[j - 1];
                stack[j] = {node.child[farther], nears[farther]};
                k = nearer;
            }
            current = node.child[k];
            continue;
        }
        do {
            if (top == 0) return best;
            --top;
        } while (!(stack[top].near <= closest));
        current = stack[top].node;
    }
}

CORVANE_LANE_INLINE bool Bvh::any(const RayFrame& ray, float t_min, float t_max) const {
    if (nodes_.empty()) return false;
    const NodePlanes planes = node_planes(ray);
    std::array<std::uint32_t, 256> stack;
    std::size_t top = 0;
    std::uint32_t current = 0;
    while (true) {
        const BvhNode& node = nodes_[current];
        float nears[BvhNode::kWidth];
        const ReachedChildren reached = reached_children(node, ray, planes, t_min, t_max, nears);
        for (unsigned leaves = reached.leaves; leaves != 0; leaves &= leaves - 1) {
            const auto k = static_cast<std::size_t>(std::countr_zero(leaves));
            bool blocked = false;
            hit_leaf(ray, triangles_, node.child[k], node.count[k], [&](std::uint32_t, const TriangleHit& hit) {
                blocked = blocked || (t_min < hit.t && hit.t < t_max);
            });
            if (blocked) return true;
        }
        // Down into the first inner child, the others aside.
        unsigned inner = reached.inner;
        if (inner != 0) {
            current = node.child[std::countr_zero(inner)];
            for (inner &= inner - 1; inner != 0; inner &= inner - 1) stack[top++] = node.child[std::countr_zero(inner)];
            continue;
        }
        if (top == 0) return false;
        current = stack[--top];
    }
}

}  // namespace corvane
