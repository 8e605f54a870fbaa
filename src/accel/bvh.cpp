// The build: top-down binned surface-area splits. Every choice depends only
// on the triangles, never on threads: subtrees built on different workers
// are joined in a fixed order.
#include "accel/bvh.hpp"

#include <algorithm>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include "parallel/pool.hpp"

namespace corvane {

namespace {

// Four floats as one vector (GCC's and Clang's vector extension: SSE
// natively, 128-bit SIMD in WebAssembly).
using Floats4 = float __attribute__((vector_size(16)));
using Ints4 = std::int32_t __attribute__((vector_size(16)));

Floats4 splat4(float x) { return Floats4{x, x, x, x}; }
// std::min and std::max, lane by lane: the same choice for NaN and zeros.
Floats4 min4(Floats4 a, Floats4 b) { return b < a ? b : a; }
Floats4 max4(Floats4 a, Floats4 b) { return a < b ? b : a; }

constexpr std::uint32_t kLeafSize = 4;
constexpr int kBins = 16;
// Below this depth (in two-way splits) the split is by count, which bounds
// the depth, and so the traversal stack, for any input.
constexpr int kMaxSurfaceAreaDepth = 48;
// Subtrees of at least this many triangles are built on a worker of their own.
constexpr std::uint32_t kParallelSubtree = 16384;

// A box as two vectors, the fourth lane unused: the build grows boxes by
// the million, and the vector minimum and maximum never branch.
struct Bounds {
    Floats4 lo = splat4(INFINITY);
    Floats4 hi = splat4(-INFINITY);

    void grow(Floats4 p) {
        lo = min4(lo, p);
        hi = max4(hi, p);
    }
    void grow(const Bounds& b) {
        lo = min4(lo, b.lo);
        hi = max4(hi, b.hi);
    }
    Box box() const { return {v3(lo[0], lo[1], lo[2]), v3(hi[0], hi[1], hi[2])}; }
};

Floats4 corner_of(const BvhTriangles& t, std::size_t corner, std::size_t i) {
    return Floats4{t.column(corner, 0)[i], t.column(corner, 1)[i], t.column(corner, 2)[i], 0.0f};
}

Bounds bounds_of(const BvhTriangles& t, std::size_t i) {
    Bounds b;
    for (std::size_t corner = 0; corner < 3; ++corner) b.grow(corner_of(t, corner, i));
    return b;
}

float half_area(const Bounds& b) {
    if (!(b.lo[0] <= b.hi[0])) return 0.0f;
    const Floats4 d = b.hi - b.lo;
    return (d[0] * d[1] + d[1] * d[2]) + d[2] * d[0];
}

// A run of the permutation with the boxes of its triangles and centroids.
struct Range {
    std::uint32_t begin = 0, end = 0;
    Bounds bounds;
    Bounds centroids;
    std::uint32_t count() const { return end - begin; }
};

class Builder {
public:
    explicit Builder(const BvhTriangles& triangles) : triangles_(triangles) {
        ids_.reserve(triangles.size());
        for (std::uint32_t i = 0; i < triangles.size(); ++i) ids_.push_back(i);
    }

    Range whole() const { return measured(0, static_cast<std::uint32_t>(ids_.size())); }

    // The node for `range` and its subtree, appended to `nodes`; returns its
    // index there. Inner children of `parallel` size become `pending` jobs.
    struct Pending {
        std::size_t node;
        std::size_t slot;
        Range range;
        int depth;
    };
    std::uint32_t build(const Range& range, int depth, std::vector<BvhNode>& nodes,
                        std::vector<Pending>* pending) {
        std::vector<Range> children{range};
        while (children.size() < BvhNode::kWidth) {
            std::size_t widest = children.size();
            for (std::size_t i = 0; i < children.size(); ++i) {
                if (children[i].count() > kLeafSize &&
                    (widest == children.size() || children[i].count() > children[widest].count())) {
                    widest = i;
                }
            }
            if (widest == children.size()) break;
            auto [left, right] = split(children[widest], depth);
            children[widest] = left;
            children.insert(children.begin() + static_cast<std::ptrdiff_t>(widest) + 1, right);
        }
        const auto index = static_cast<std::uint32_t>(nodes.size());
        nodes.push_back(empty_node());
        for (std::size_t k = 0; k < children.size(); ++k) {
            const Range& c = children[k];
            set_box(nodes[index], k, c.bounds);
            if (c.count() <= kLeafSize) {
                nodes[index].child[k] = c.begin;
                nodes[index].count[k] = c.count();
            } else if (pending != nullptr && c.count() >= kParallelSubtree) {
                pending->push_back({index, k, c, depth + 3});
            } else {
                const std::uint32_t child = build(c, depth + 3, nodes, pending);
                nodes[index].child[k] = child;
                nodes[index].count[k] = 0;
            }
        }
        return index;
    }

    // The permutation into leaf order; the builder is spent after this.
    std::vector<std::uint32_t> leaf_order() {
        return std::move(ids_);
    }

private:
    static BvhNode empty_node() {
        BvhNode n{};
        for (std::size_t k = 0; k < BvhNode::kWidth; ++k) {
            n.child[k] = BvhNode::kEmpty;
            n.count[k] = 0;
        }
        return n;
    }

    static void set_box(BvhNode& n, std::size_t k, const Bounds& bounds) {
        const Box b = bounds.box();
        n.lo_x[k] = b.lo.x;
        n.lo_y[k] = b.lo.y;
        n.lo_z[k] = b.lo.z;
        n.hi_x[k] = b.hi.x;
        n.hi_y[k] = b.hi.y;
        n.hi_z[k] = b.hi.z;
    }

    Range measured(std::uint32_t begin, std::uint32_t end) const {
        Range r{begin, end, {}, {}};
        for (std::uint32_t i = begin; i < end; ++i) {
            const Bounds b = bounds_of(triangles_, ids_[i]);
            r.bounds.grow(b);
            r.centroids.grow(centroid_of(b));
        }
        return r;
    }

    // Per axis: the triangles' count, box and centroid box in each bin.
    struct Bins {
        std::array<std::uint32_t, kBins> counts{};
        std::array<Bounds, kBins> boxes{};
        std::array<Bounds, kBins> centroids{};
    };

    // Two non-empty halves of a range of more than one triangle.
    std::pair<Range, Range> split(const Range& r, int depth) {
        if (depth >= kMaxSurfaceAreaDepth) return by_count(r);
        const Floats4 extent = r.centroids.hi - r.centroids.lo;
        const Floats4 scale = splat4(static_cast<float>(kBins)) / extent;
        // One sweep over the triangles fills the bins of every axis.
        std::array<Bins, 3> bins;
        for (std::uint32_t i = r.begin; i < r.end; ++i) {
            const std::uint32_t id = ids_[i];
            const Bounds box = bounds_of(triangles_, id);
            const Floats4 c = centroid_of(box);
            const Ints4 bin = bins_of(c, r.centroids, scale);
            for (std::size_t axis = 0; axis < 3; ++axis) {
                const auto b = static_cast<std::size_t>(bin[axis]);
                ++bins[axis].counts[b];
                bins[axis].boxes[b].grow(box);
                bins[axis].centroids[b].grow(c);
            }
        }
        int best_axis = -1;
        int best_bin = 0;
        float best_cost = INFINITY;
        for (int axis = 0; axis < 3; ++axis) {
            if (!(extent[axis] > 0.0f)) continue;
            const Bins& in = bins[static_cast<std::size_t>(axis)];
            // Costs of every cut from the right, then a sweep from the left.
            std::array<float, kBins> right_cost{};
            Bounds right;
            std::uint32_t right_count = 0;
            for (int b = kBins - 1; b > 0; --b) {
                right.grow(in.boxes[static_cast<std::size_t>(b)]);
                right_count += in.counts[static_cast<std::size_t>(b)];
                right_cost[static_cast<std::size_t>(b)] = half_area(right) * static_cast<float>(right_count);
            }
            Bounds left;
            std::uint32_t left_count = 0;
            for (int b = 0; b < kBins - 1; ++b) {
                left.grow(in.boxes[static_cast<std::size_t>(b)]);
                left_count += in.counts[static_cast<std::size_t>(b)];
                if (left_count == 0 || left_count == r.count()) continue;
                const float cost =
                    half_area(left) * static_cast<float>(left_count) + right_cost[static_cast<std::size_t>(b) + 1];
                if (cost < best_cost) {
                    best_cost = cost;
                    best_axis = axis;
                    best_bin = b;
                }
            }
        }
        if (best_axis < 0) return by_count(r);  // no cut separates
        std::uint32_t i = r.begin;
        std::uint32_t j = r.end;
        while (i < j) {
            if (bins_of(centroid_of(bounds_of(triangles_, ids_[i])), r.centroids, scale)[best_axis] <= best_bin) {
                ++i;
            } else {
                std::swap(ids_[i], ids_[--j]);
            }
        }
        // The halves' boxes are the unions of their bins'.
        Range left{r.begin, i, {}, {}};
        Range right{i, r.end, {}, {}};
        const Bins& in = bins[static_cast<std::size_t>(best_axis)];
        for (int b = 0; b < kBins; ++b) {
            Range& half = b <= best_bin ? left : right;
            half.bounds.grow(in.boxes[static_cast<std::size_t>(b)]);
            half.centroids.grow(in.centroids[static_cast<std::size_t>(b)]);
        }
        return {left, right};
    }

    std::pair<Range, Range> by_count(const Range& r) const {
        const std::uint32_t middle = r.begin + r.count() / 2;
        return {measured(r.begin, middle), measured(middle, r.end)};
    }

    // Recomputed where needed rather than stored: a million triangles'
    // centroids would be the largest part of the build's memory.
    static Floats4 centroid_of(const Bounds& b) { return (b.lo + b.hi) * splat4(0.5f); }

    // The bin of a centroid on each axis; NaN (from an extent too small to
    // divide by) goes to the first.
    static Ints4 bins_of(Floats4 centroid, const Bounds& centroids, Floats4 scale) {
        const Floats4 scaled = (centroid - centroids.lo) * scale;
        const Floats4 clamped = min4(max4(splat4(0.0f), scaled), splat4(static_cast<float>(kBins - 1)));
        return __builtin_convertvector(clamped, Ints4);
    }

    const BvhTriangles& triangles_;
    std::vector<std::uint32_t> ids_;
};

// Child links of a subtree built on its own, moved by `offset` places.
void shift_links(std::vector<BvhNode>& nodes, std::uint32_t offset) {
    for (BvhNode& n : nodes) {
        for (std::size_t k = 0; k < BvhNode::kWidth; ++k) {
            if (n.child[k] != BvhNode::kEmpty && n.count[k] == 0) n.child[k] += offset;
        }
    }
}

}  // namespace

void BvhTriangles::reserve(std::size_t n) {
    for (auto& c : coords_) c.reserve(n);
    order_.reserve(n);
    object_.reserve(n);
}

void BvhTriangles::push_back(const BvhTriangle& t) {
    const Vec3 corners[3] = {t.a, t.b, t.c};
    for (std::size_t corner = 0; corner < 3; ++corner) {
        for (std::size_t axis = 0; axis < 3; ++axis) coords_[corner * 3 + axis].push_back(corners[corner].get(axis));
    }
    order_.push_back(t.order);
    object_.push_back(t.object);
}

void BvhTriangles::permute_and_pad(std::vector<std::uint32_t>& ids) {
    // A column at a time, so at most one extra column is held.
    const auto permuted = [&](auto& column, std::size_t spare) {
        std::remove_reference_t<decltype(column)> out;
        out.reserve(ids.size() + spare);
        for (const std::uint32_t id : ids) out.push_back(column[id]);
        out.resize(ids.size() + spare);
        column.swap(out);
    };
    for (auto& c : coords_) permuted(c, 3);
    permuted(order_, 0);
    permuted(object_, 0);
}

Bvh::Bvh(BvhTriangles triangles) {
    if (triangles.size() == 0) return;
    if (triangles.size() >= BvhNode::kEmpty) throw std::length_error("too many triangles for one scene");
    Builder builder(triangles);
    std::vector<Builder::Pending> pending;
    builder.build(builder.whole(), 0, nodes_, &pending);

    struct Job {
        Builder& builder;
        std::vector<Builder::Pending>& pending;
        std::vector<std::vector<BvhNode>> subtrees;
    } job{builder, pending, std::vector<std::vector<BvhNode>>(pending.size())};
    pool::run_tasks(
        pending.size(),
        [](void* context, std::size_t i) {
            Job& j = *static_cast<Job*>(context);
            j.builder.build(j.pending[i].range, j.pending[i].depth, j.subtrees[i], nullptr);
        },
        &job);
    for (std::size_t i = 0; i < pending.size(); ++i) {
        const auto offset = static_cast<std::uint32_t>(nodes_.size());
        shift_links(job.subtrees[i], offset);
        nodes_[pending[i].node].child[pending[i].slot] = offset;
        nodes_[pending[i].node].count[pending[i].slot] = 0;
        nodes_.insert(nodes_.end(), job.subtrees[i].begin(), job.subtrees[i].end());
        std::vector<BvhNode>().swap(job.subtrees[i]);
    }
    std::vector<std::uint32_t> order = builder.leaf_order();
    triangles.permute_and_pad(order);
    triangles_ = std::move(triangles);
    Bounds all;
    for (std::size_t i = 0; i < triangles_.size(); ++i) all.grow(bounds_of(triangles_, i));
    bounds_ = all.box();
}

}  // namespace corvane
