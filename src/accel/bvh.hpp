// A bounding-volume hierarchy over the scene's triangles: eight boxes per
// node, up to four triangles per leaf. The walks down it are compiled into
// each SIMD target's integrator (bvh_walk-inl.hpp); the tree only decides
// their speed, never their answers.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "corvane/math.hpp"
#include "corvane/shapes.hpp"
#include "core/triangle_test.hpp"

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

    // Nodes a walk can put aside at once: seven a level, and splits by
    // count below a fixed depth keep the levels few for any input.
    static constexpr std::size_t kStackSize = 256;

private:
    BvhTriangles triangles_;  // leaves hold consecutive runs
    std::vector<BvhNode> nodes_;          // the root is node 0
    Box bounds_;
};

}  // namespace corvane
