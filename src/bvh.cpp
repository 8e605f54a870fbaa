// The build: top-down binned surface-area splits. Every choice depends only
// on the triangles, never on threads: subtrees built on different workers
// are joined in a fixed order.
#include "bvh.hpp"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "pool.hpp"

namespace corvane {

namespace {

constexpr std::uint32_t kLeafSize = 4;
// Sixteen bins offer fifteen cuts per axis.
constexpr int kBins = 16;
// Below this depth (in two-way splits) the split is by count, which bounds
// the depth, and so the traversal stack, for any input.
constexpr int kMaxSurfaceAreaDepth = 48;
// Subtrees of at least this many triangles are built on a worker of their own.
constexpr std::uint32_t kParallelSubtree = 16384;

Box box_of(const BvhTriangle& t) {
    Box b;
    b.grow(t.a);
    b.grow(t.b);
    b.grow(t.c);
    return b;
}

// Half the surface is enough, because costs are only compared with each other. The negated test
// gives 0 for an inverted box and also for NaN.
float half_area(const Box& b) {
    if (!(b.lo.x <= b.hi.x)) return 0.0f;
    const Vec3 d = b.hi - b.lo;
    return (d.x * d.y + d.y * d.z) + d.z * d.x;
}

// A run of the permutation with the boxes of its triangles and centroids.
struct Range {
    // Half-open positions in ids_, not triangle numbers.
    std::uint32_t begin = 0, end = 0;
    Box bounds;
    Box centroids;
    std::uint32_t count() const { return end - begin; }
};

// All builds share one permutation, ids_. A split reorders only the positions of its own range,
// and the other members are only read, so disjoint ranges can be built at the same time.
class Builder {
public:
    explicit Builder(const std::vector<BvhTriangle>& triangles) : triangles_(triangles) {
        centroids_.reserve(triangles.size());
        ids_.reserve(triangles.size());
        for (std::uint32_t i = 0; i < triangles.size(); ++i) {
            const Box b = box_of(triangles[i]);
            // The centre of the triangle's box, not the mean of its corners.
            centroids_.push_back((b.lo + b.hi) * 0.5f);
            ids_.push_back(i);
        }
    }

    Range whole() const { return measured(0, static_cast<std::uint32_t>(ids_.size())); }

    // The node for `range` and its subtree, appended to `nodes`; returns its
    // index there. Inner children of `parallel` size become `pending` jobs.
    struct Pending {
        // `node` and `slot` say where the finished subtree's link belongs. An index is kept, not a
        // pointer, because the node vector moves as it grows.
        std::size_t node;
        std::size_t slot;
        Range range;
        int depth;
    };
    std::uint32_t build(const Range& range, int depth, std::vector<BvhNode>& nodes,
                        std::vector<Pending>* pending) {
        // Starts with the range as sole child and keeps splitting the largest child that is too
        // big for a leaf. Even halves of 100 triangles go 50+50, then 25+25+50, then 25+25+25+25.
        std::vector<Range> children{range};
        while (children.size() < 4) {
            std::size_t widest = children.size();
            for (std::size_t i = 0; i < children.size(); ++i) {
                // Only a strictly larger count replaces the choice, so ties go to the leftmost
                // child and the tree stays reproducible.
                if (children[i].count() > kLeafSize &&
                    (widest == children.size() || children[i].count() > children[widest].count())) {
                    widest = i;
                }
            }
            // All children fit in leaves. A range of three triangles is never split and gives a
            // node with one leaf.
            if (widest == children.size()) break;
            auto [left, right] = split(children[widest], depth);
            children[widest] = left;
            // The right half goes directly after the left, which keeps the children in order of
            // position.
            children.insert(children.begin() + static_cast<std::ptrdiff_t>(widest) + 1, right);
        }
        // The node is placed before its children, so a subtree's root is the first node of its
        // list. Later code reaches it by index, as the recursion may reallocate `nodes`.
        const auto index = static_cast<std::uint32_t>(nodes.size());
        nodes.push_back(empty_node());
        for (std::size_t k = 0; k < children.size(); ++k) {
            const Range& c = children[k];
            set_box(nodes[index], k, c.bounds);
            if (c.count() <= kLeafSize) {
                // A position in ids_, which becomes a position in the final list once `reordered`
                // has run.
                nodes[index].child[k] = c.begin;
                nodes[index].count[k] = c.count();
            } else if (pending != nullptr && c.count() >= kParallelSubtree) {
                // The link stays unset until the constructor joins the subtree. Depth grows by two
                // per node because four even children take two levels of halving.
                pending->push_back({index, k, c, depth + 2});
            } else {
                const std::uint32_t child = build(c, depth + 2, nodes, pending);
                nodes[index].child[k] = child;
                nodes[index].count[k] = 0;
            }
        }
        return index;
    }

    // The triangles in leaf order.
    std::vector<BvhTriangle> reordered(std::vector<BvhTriangle> triangles) {
        // In place, cycle by cycle: position j receives triangle ids_[j].
        for (std::uint32_t i = 0; i < ids_.size(); ++i) {
            if (ids_[i] == i) continue;
            // With ids_ {2, 0, 1}, triangle 0 is set aside, place 0 takes triangle 2, place 2
            // takes 1 and place 1 takes the saved 0, giving 2, 0, 1. Each place is marked done by
            // setting its id to itself, so ids_ ends as the identity.
            const BvhTriangle first = triangles[i];
            std::uint32_t j = i;
            while (ids_[j] != i) {
                const std::uint32_t k = ids_[j];
                triangles[j] = triangles[k];
                ids_[j] = j;
                j = k;
            }
            triangles[j] = first;
            ids_[j] = j;
        }
        return triangles;
    }

private:
    static BvhNode empty_node() {
        BvhNode n{};
        for (std::size_t k = 0; k < 4; ++k) {
            n.child[k] = BvhNode::kEmpty;
            n.count[k] = 0;
        }
        return n;
    }

    static void set_box(BvhNode& n, std::size_t k, const Box& b) {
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
            r.bounds.grow(box_of(triangles_[ids_[i]]));
            r.centroids.grow(centroids_[ids_[i]]);
        }
        return r;
    }

    // Two non-empty halves of a range of more than one triangle.
    std::pair<Range, Range> split(const Range& r, int depth) {
        const Vec3 extent = r.centroids.hi - r.centroids.lo;
        int best_axis = -1;
        int best_bin = 0;
        float best_cost = INFINITY;
        // Past this depth no axis is tried and best_axis stays -1, which leads to the cut by count
        // below.
        if (depth < kMaxSurfaceAreaDepth) {
            for (int axis = 0; axis < 3; ++axis) {
                // An axis on which all centroids coincide offers no cut, and bin_of would divide
                // by zero there.
                if (!(extent.get(static_cast<std::size_t>(axis)) > 0.0f)) continue;
                std::array<std::uint32_t, kBins> counts{};
                std::array<Box, kBins> boxes{};
                for (std::uint32_t i = r.begin; i < r.end; ++i) {
                    const int b = bin_of(ids_[i], axis, r.centroids, extent);
                    ++counts[static_cast<std::size_t>(b)];
                    boxes[static_cast<std::size_t>(b)].grow(box_of(triangles_[ids_[i]]));
                }
                // Costs of every cut from the right, then a sweep from the left.
                std::array<float, kBins> right_cost{};
                Box right;
                std::uint32_t right_count = 0;
                for (int b = kBins - 1; b > 0; --b) {
                    right.grow(boxes[static_cast<std::size_t>(b)]);
                    right_count += counts[static_cast<std::size_t>(b)];
                    // Entry b is the cost of putting bins b to 15 on the right; a cut after bin b
                    // therefore reads entry b + 1.
                    right_cost[static_cast<std::size_t>(b)] = half_area(right) * static_cast<float>(right_count);
                }
                Box left;
                std::uint32_t left_count = 0;
                for (int b = 0; b < kBins - 1; ++b) {
                    left.grow(boxes[static_cast<std::size_t>(b)]);
                    left_count += counts[static_cast<std::size_t>(b)];
                    // A cut with one side empty is no split. Skipping it is what keeps both halves
                    // non-empty.
                    if (left_count == 0 || left_count == r.count()) continue;
                    const float cost =
                        half_area(left) * static_cast<float>(left_count) + right_cost[static_cast<std::size_t>(b) + 1];
                    // Ties keep the earlier axis and lower bin. A cost that is infinite or NaN
                    // never wins, so such input falls back to the cut by count.
                    if (cost < best_cost) {
                        best_cost = cost;
                        best_axis = axis;
                        best_bin = b;
                    }
                }
            }
        }
        // Seven triangles give three and four. The cut follows the present order of ids_, with no
        // sorting.
        std::uint32_t middle = r.begin + r.count() / 2;  // by count when no cut separates
        if (best_axis >= 0) {
            std::uint32_t i = r.begin;
            std::uint32_t j = r.end;
            // Ids before i belong left and those from j on belong right. After a swap i stays put,
            // as the id brought in is still untested. bin_of must see the same arguments as in the
            // counting above, or a half could come out empty.
            while (i < j) {
                if (bin_of(ids_[i], best_axis, r.centroids, extent) <= best_bin) {
                    ++i;
                } else {
                    std::swap(ids_[i], ids_[--j]);
                }
            }
            middle = i;
        }
        // Measured only now, because the boxes depend on which ids the partition left on each
        // side.
        return {measured(r.begin, middle), measured(middle, r.end)};
    }

    int bin_of(std::uint32_t id, int axis, const Box& centroids, Vec3 extent) const {
        const auto a = static_cast<std::size_t>(axis);
        // Maps the centroid extent onto 0 to 16. With a low end of 0 and an extent of 8, a
        // centroid at 3 gives 6, bin 6; one at 8 gives 16, which is clamped to bin 15.
        const float scaled = (centroids_[id].get(a) - centroids.lo.get(a)) * (static_cast<float>(kBins) / extent.get(a));
        if (!(scaled > 0.0f)) return 0;  // also NaN, from an extent too small to divide by
        if (scaled >= static_cast<float>(kBins)) return kBins - 1;
        return static_cast<int>(scaled);
    }

    // A reference: the caller's vector must stay alive and unchanged until the last build is done.
    const std::vector<BvhTriangle>& triangles_;
    std::vector<Vec3> centroids_;
    std::vector<std::uint32_t> ids_;
};

// Child links of a subtree built on its own, moved by `offset` places.
void shift_links(std::vector<BvhNode>& nodes, std::uint32_t offset) {
    for (BvhNode& n : nodes) {
        for (std::size_t k = 0; k < 4; ++k) {
            // Leaves are left alone: their child is a position in the shared permutation, which
            // joining does not move.
            if (n.child[k] != BvhNode::kEmpty && n.count[k] == 0) n.child[k] += offset;
        }
    }
}

}  // namespace

Bvh::Bvh(std::vector<BvhTriangle> triangles) {
    // Leaves nodes_ empty, which both queries test before they open the root.
    if (triangles.empty()) return;
    // Keeps every triangle position below kEmpty, so that a leaf's first triangle cannot be
    // mistaken for the empty marker.
    if (triangles.size() >= BvhNode::kEmpty) throw std::length_error("too many triangles for one scene");
    Builder builder(triangles);
    std::vector<Builder::Pending> pending;
    // Builds the top of the tree on this thread and leaves the large subtrees in `pending`.
    builder.build(builder.whole(), 0, nodes_, &pending);

    struct Job {
        Builder& builder;
        std::vector<Builder::Pending>& pending;
        // One list per task, so workers never append to the same vector.
        std::vector<std::vector<BvhNode>> subtrees;
    } job{builder, pending, std::vector<std::vector<BvhNode>>(pending.size())};
    pool::run_tasks(
        pending.size(),
        [](void* context, std::size_t i) {
            Job& j = *static_cast<Job*>(context);
            // The null `pending` makes the task build its whole subtree itself, without handing
            // out further jobs.
            j.builder.build(j.pending[i].range, j.pending[i].depth, j.subtrees[i], nullptr);
        },
        &job);
    // Joined in the order of `pending`, whichever worker finished first. With 5 nodes on top and a
    // first subtree of 100, the offsets are 5 and then 105.
    for (std::size_t i = 0; i < pending.size(); ++i) {
        const auto offset = static_cast<std::uint32_t>(nodes_.size());
        shift_links(job.subtrees[i], offset);
        // A subtree's root is its node 0, so after the move it sits exactly at `offset`.
        nodes_[pending[i].node].child[pending[i].slot] = offset;
        nodes_[pending[i].node].count[pending[i].slot] = 0;
        nodes_.insert(nodes_.end(), job.subtrees[i].begin(), job.subtrees[i].end());
        // Swapping with an empty vector frees the memory at once; clear() would keep the capacity.
        std::vector<BvhNode>().swap(job.subtrees[i]);
    }
    // Must follow the last build, since it empties the vector that the builder refers to and uses
    // up ids_.
    triangles_ = builder.reordered(std::move(triangles));
    for (const BvhTriangle& t : triangles_) bounds_.grow(box_of(t));
}

}  // namespace corvane
