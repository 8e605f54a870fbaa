// One ray's walk down the BVH, compiled into each SIMD target: a node's
// eight boxes tested together (one 256-bit vector with AVX2 and AVX-512,
// two of 128 bits with SSE4 and in WebAssembly, eight steps on the scalar
// target), a leaf's four triangles together.
//
// Both walks give exactly what a plain scan of every triangle in list order
// gives: the closest hit with ties to the earliest, and whether anything is
// hit at all. Boxes only ever skip triangles that the scan's own test would
// refuse (see Stretch), and the closest hit is the least (t, order) pair,
// which does not depend on the order nodes are visited in. So the lane
// count and the visiting order decide speed only.
//
// Included once per SIMD target from a file that includes foreach_target.h,
// or once for the static target (tests do, hence inline).
#if defined(CORVANE_BVH_WALK_INL_HPP_) == defined(HWY_TARGET_TOGGLE)
#ifdef CORVANE_BVH_WALK_INL_HPP_
#undef CORVANE_BVH_WALK_INL_HPP_
#else
#define CORVANE_BVH_WALK_INL_HPP_
#endif

#include <hwy/highway.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "accel/bvh.hpp"
#include "integrator/lanes-inl.hpp"
#include "core/triangle_test.hpp"

HWY_BEFORE_NAMESPACE();
namespace corvane {
namespace HWY_NAMESPACE {

// A ray as a node's box test reads it. Which of the box planes each slab
// meets first follows from the sign of the ray's direction on its axis:
// with a positive inverse the low plane gives the smaller distance
// (rounding is monotonic), with a negative one the high plane. So the near
// and far ends come straight from the right planes, equal to the minimum
// and maximum of the two (a zero's sign aside, which no comparison sees).
struct NodeRay {
    float origin[3];
    float inverse[3];
    std::size_t near[3];  // offsets of the near planes' columns in a BvhNode, in floats
    std::size_t far[3];
};

HWY_INLINE NodeRay NodeRayOf(const RayFrame& r) {
    constexpr std::size_t kColumn = BvhNode::kWidth;
    // The columns of a BvhNode in order: lo_x, lo_y, lo_z, hi_x, hi_y, hi_z.
    NodeRay n{{r.origin.x, r.origin.y, r.origin.z}, {r.inverse.x, r.inverse.y, r.inverse.z}, {}, {}};
    for (std::size_t axis = 0; axis < 3; ++axis) {
        const bool positive = n.inverse[axis] > 0.0f;
        const std::size_t lo = axis * kColumn, hi = (axis + 3) * kColumn;
        n.near[axis] = positive ? lo : hi;
        n.far[axis] = positive ? hi : lo;
    }
    return n;
}

// The children of a node whose box a hit in [t_min, t_max] could lie in,
// as bits, and the near ends of every box: Stretch for the eight at once.
struct ReachedChildren {
    unsigned inner;   // nodes
    unsigned leaves;  // runs of triangles
};

HWY_INLINE ReachedChildren Reached(const BvhNode& node, const NodeRay& r, float t_min, float t_max,
                                   float near[BvhNode::kWidth]) {
    static_assert(offsetof(BvhNode, lo_y) == sizeof(float) * BvhNode::kWidth &&
                      offsetof(BvhNode, hi_x) == 3 * sizeof(float) * BvhNode::kWidth,
                  "the box columns lie one after another");
    const hn::CappedTag<float, BvhNode::kWidth> d;
    const hn::RebindToSigned<decltype(d)> di;
    const float* columns = node.lo_x;
    ReachedChildren reached{0, 0};
    for (std::size_t first = 0; first < BvhNode::kWidth; first += hn::Lanes(d)) {
        const auto plane = [&](std::size_t column, std::size_t axis) {
            return hn::Mul(hn::Sub(hn::LoadU(d, columns + column + first), hn::Set(d, r.origin[axis])),
                           hn::Set(d, r.inverse[axis]));
        };
        const auto n = hn::Max(hn::Max(plane(r.near[0], 0), plane(r.near[1], 1)), plane(r.near[2], 2));
        const auto f = hn::Min(hn::Min(plane(r.far[0], 0), plane(r.far[1], 1)), plane(r.far[2], 2));
        const auto scale = hn::Set(d, 0x1p-16f);
        const auto wide_n = hn::Sub(n, hn::Mul(hn::Abs(n), scale));  // widen_down
        const auto wide_f = hn::Add(f, hn::Mul(hn::Abs(f), scale));  // widen_up
        hn::StoreU(wide_n, d, near + first);
        const auto child = hn::LoadU(di, reinterpret_cast<const std::int32_t*>(node.child) + first);
        const auto count = hn::LoadU(di, reinterpret_cast<const std::int32_t*>(node.count) + first);
        const auto used = hn::RebindMask(d, hn::Ne(child, hn::Set(di, static_cast<std::int32_t>(BvhNode::kEmpty))));
        const auto leaf = hn::RebindMask(d, hn::Ne(count, hn::Zero(di)));
        const auto hit = hn::And(hn::And(hn::Le(wide_n, wide_f), hn::Le(wide_n, hn::Set(d, t_max))),
                                 hn::And(hn::Ge(wide_f, hn::Set(d, t_min)), used));
        reached.inner |= MaskBitsOf(d, hn::AndNot(leaf, hit)) << first;
        reached.leaves |= MaskBitsOf(d, hn::And(leaf, hit)) << first;
    }
    return reached;
}

// hit_triangle for the up to four triangles first, first + 1, ... of a
// leaf, a vector of them at a time: calls take(k, hit) for each triangle k
// that hit_triangle reports hit, with exactly its answer (every lane does
// hit_triangle's operations; a zero edge function, which hit_triangle redoes
// in double, sends its vector's triangles through hit_triangle itself).
template <class Take>
HWY_INLINE void HitLeaf(const RayFrame& r, const BvhTriangles& tris, std::uint32_t first, std::uint32_t count,
                        Take&& take) {
    const hn::CappedTag<float, 4> d;
    const auto lanes = static_cast<std::uint32_t>(hn::Lanes(d));
    const auto kx = static_cast<std::size_t>(r.kx), ky = static_cast<std::size_t>(r.ky), kz = static_cast<std::size_t>(r.kz);
    const float ox = component(r.origin, r.kx), oy = component(r.origin, r.ky), oz = component(r.origin, r.kz);
    const auto sx = hn::Set(d, r.sx), sy = hn::Set(d, r.sy), sz = hn::Set(d, r.sz);
    const auto zero = hn::Zero(d);
    for (std::uint32_t base = 0; base < count; base += lanes) {
        const std::uint32_t at = first + base;
        // A corner's coordinate on an axis, less the origin's: (a - origin) per component.
        const auto from_origin = [&](std::size_t corner, std::size_t axis, float origin) {
            return hn::Sub(hn::LoadU(d, tris.column(corner, axis) + at), hn::Set(d, origin));
        };
        const auto az = from_origin(0, kz, oz), bz = from_origin(1, kz, oz), cz = from_origin(2, kz, oz);
        const auto ax = hn::Sub(from_origin(0, kx, ox), hn::Mul(sx, az));
        const auto ay = hn::Sub(from_origin(0, ky, oy), hn::Mul(sy, az));
        const auto bx = hn::Sub(from_origin(1, kx, ox), hn::Mul(sx, bz));
        const auto by = hn::Sub(from_origin(1, ky, oy), hn::Mul(sy, bz));
        const auto cx = hn::Sub(from_origin(2, kx, ox), hn::Mul(sx, cz));
        const auto cy = hn::Sub(from_origin(2, ky, oy), hn::Mul(sy, cz));
        const auto u = hn::Sub(hn::Mul(cx, by), hn::Mul(cy, bx));
        const auto v = hn::Sub(hn::Mul(ax, cy), hn::Mul(ay, cx));
        const auto w = hn::Sub(hn::Mul(bx, ay), hn::Mul(by, ax));
        // Lanes past the leaf hold the next triangles (or padding): ignored.
        const auto live = hn::FirstN(d, count - base);
        const auto exact_zero = hn::And(hn::Or(hn::Or(hn::Eq(u, zero), hn::Eq(v, zero)), hn::Eq(w, zero)), live);
        if (!hn::AllFalse(d, exact_zero)) {
            for (std::uint32_t k = base; k < std::min(count, base + lanes); ++k) {
                const BvhTriangle t = tris[first + k];
                if (const auto hit = hit_triangle(r, t.a, t.b, t.c)) take(k, *hit);
            }
            continue;
        }
        const auto det = hn::Add(hn::Add(u, v), w);
        const auto below = hn::Or(hn::Or(hn::Lt(u, zero), hn::Lt(v, zero)), hn::Lt(w, zero));
        const auto above = hn::Or(hn::Or(hn::Gt(u, zero), hn::Gt(v, zero)), hn::Gt(w, zero));
        const auto candidate = hn::AndNot(hn::Or(hn::And(below, above), hn::Eq(det, zero)), live);
        if (hn::AllFalse(d, candidate)) continue;  // most leaves: no division
        const auto big_t = hn::Add(hn::Add(hn::Mul(u, hn::Mul(sz, az)), hn::Mul(v, hn::Mul(sz, bz))),
                                   hn::Mul(w, hn::Mul(sz, cz)));
        alignas(16) float hit_t[4], us[4], vs[4], ws[4], dets[4];
        hn::Store(hn::Div(big_t, det), d, hit_t);
        hn::Store(u, d, us);
        hn::Store(v, d, vs);
        hn::Store(w, d, ws);
        hn::Store(det, d, dets);
        for (unsigned bits = MaskBitsOf(d, candidate); bits != 0; bits &= bits - 1) {
            const auto j = static_cast<std::uint32_t>(std::countr_zero(bits));
            const BvhTriangle t = tris[at + j];
            if (!within_own_box(r, t.a, t.b, t.c, hit_t[j])) continue;
            take(base + j, TriangleHit{hit_t[j], us[j] / dets[j], vs[j] / dets[j], ws[j] / dets[j]});
        }
    }
}

// Every triangle stops a ray: the walks of a scene without cut-outs, which
// compile to exactly the walks without the test.
struct Solid {
    constexpr bool operator()(std::uint32_t, const TriangleHit&) const { return true; }
};

// The least (t, order) hit with t_min < t and (t, order) below
// (t_max, order_max) among the hits where covers(triangle, hit) lets the
// ray stop: a hit at exactly t_max wins only with a lower order. Coverage
// is asked only of a hit that would win, and one that does not cover is
// passed over as if missed, so the walk goes on to the next candidate.
template <class Covers = Solid>
HWY_INLINE std::optional<BvhHit> ClosestInTree(const Bvh& bvh, const RayFrame& ray, float t_min, float t_max,
                                               std::uint32_t order_max, const Covers& covers = {}) {
    if (bvh.nodes().empty()) return std::nullopt;
    const NodeRay node_ray = NodeRayOf(ray);
    const BvhTriangles& triangles = bvh.triangles();
    std::optional<BvhHit> best;
    float closest = t_max;
    std::uint32_t best_order = order_max;
    // Nodes put aside with the near end of their box: one that a nearer hit
    // has passed since is dropped unopened. Sorting them was no faster.
    struct Entry {
        std::uint32_t node;
        float near;
    };
    std::array<Entry, Bvh::kStackSize> stack;
    std::size_t top = 0;
    std::uint32_t current = 0;
    while (true) {
        const BvhNode& node = bvh.nodes()[current];
        alignas(32) float nears[BvhNode::kWidth];
        const ReachedChildren reached = Reached(node, node_ray, t_min, closest, nears);
        for (unsigned leaves = reached.leaves; leaves != 0; leaves &= leaves - 1) {
            const auto k = static_cast<std::size_t>(std::countr_zero(leaves));
            if (!(nears[k] <= closest)) continue;  // a nearer hit in this node's leaves came first
            const std::uint32_t first = node.child[k];
            HitLeaf(ray, triangles, first, node.count[k], [&](std::uint32_t j, const TriangleHit& hit) {
                const std::uint32_t order = triangles.order(first + j);
                if (!(t_min < hit.t)) return;
                if ((hit.t < closest || (hit.t == closest && order < best_order)) && covers(first + j, hit)) {
                    closest = hit.t;
                    best_order = order;
                    best = BvhHit{hit, first + j};
                }
            });
        }
        // Down into the nearest inner child; the others aside.
        if (const unsigned inner = reached.inner; inner != 0) {
            auto nearest = static_cast<std::size_t>(std::countr_zero(inner));
            for (unsigned rest = inner & (inner - 1); rest != 0; rest &= rest - 1) {
                const auto k = static_cast<std::size_t>(std::countr_zero(rest));
                nearest = nears[k] < nears[nearest] ? k : nearest;
            }
            for (unsigned rest = inner & ~(1u << nearest); rest != 0; rest &= rest - 1) {
                const auto k = static_cast<std::size_t>(std::countr_zero(rest));
                stack[top++] = {node.child[k], nears[k]};
            }
            current = node.child[nearest];
            continue;
        }
        do {
            if (top == 0) return best;
            --top;
        } while (!(stack[top].near <= closest));
        current = stack[top].node;
    }
}

// Whether any triangle that covers is hit strictly inside (t_min, t_max).
template <class Covers = Solid>
HWY_INLINE bool AnyInTree(const Bvh& bvh, const RayFrame& ray, float t_min, float t_max, const Covers& covers = {}) {
    if (bvh.nodes().empty()) return false;
    const NodeRay node_ray = NodeRayOf(ray);
    std::array<std::uint32_t, Bvh::kStackSize> stack;
    std::size_t top = 0;
    std::uint32_t current = 0;
    while (true) {
        const BvhNode& node = bvh.nodes()[current];
        alignas(32) float nears[BvhNode::kWidth];
        const ReachedChildren reached = Reached(node, node_ray, t_min, t_max, nears);
        for (unsigned leaves = reached.leaves; leaves != 0; leaves &= leaves - 1) {
            const auto k = static_cast<std::size_t>(std::countr_zero(leaves));
            bool blocked = false;
            const std::uint32_t first = node.child[k];
            HitLeaf(ray, bvh.triangles(), first, node.count[k], [&](std::uint32_t j, const TriangleHit& hit) {
                blocked = blocked || (t_min < hit.t && hit.t < t_max && covers(first + j, hit));
            });
            if (blocked) return true;
        }
        // Down into the first inner child, the others aside.
        if (unsigned inner = reached.inner; inner != 0) {
            current = node.child[std::countr_zero(inner)];
            for (inner &= inner - 1; inner != 0; inner &= inner - 1) stack[top++] = node.child[std::countr_zero(inner)];
            continue;
        }
        if (top == 0) return false;
        current = stack[--top];
    }
}

}  // namespace HWY_NAMESPACE
}  // namespace corvane
HWY_AFTER_NAMESPACE();

#endif
