// The BVH gives exactly the plain scan's answers: the same closest hit (t,
// object, triangle, normals, to the bit; ties to the earliest) and the same
// shadow answers, for rays meant to break it. The triangle test leaks no ray
// through a closed mesh.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "corvane/scene.hpp"
#include "accel/flat_scene.hpp"
#include "support/generated_meshes.hpp"
#include "integrator/one_lane-inl.hpp"
#include "parallel/pool.hpp"

namespace corvane {
namespace {

// The walks as the static target compiles them; every target's are held
// against the scene's own answers by the integrator's query logs.
using HWY_NAMESPACE::closest_triangle;
using HWY_NAMESPACE::occluded;

bool same_bits(Vec3 a, Vec3 b) { return std::memcmp(&a, &b, sizeof a) == 0; }

Object diffuse(Shape shape) { return {std::move(shape), Diffuse{v3(0.5f, 0.5f, 0.5f)}}; }

// A sphere mesh with smooth normals, an analytic sphere overlapping it, a
// grid of coplanar triangles sharing edges, the grid's first triangle again
// (a tie), degenerate triangles, a parallelogram in the grid's plane, and a
// soup of small triangles.
Scene awkward_scene() {
    Scene s;
    s.objects.push_back(diffuse(uv_sphere(v3(0, 0, 0), 1.0f, 12, 16, true)));
    s.objects.push_back(diffuse(Sphere{v3(0.5f, 0, 0), 0.7f}));
    Mesh grid;
    for (std::uint32_t j = 0; j <= 4; ++j) {
        for (std::uint32_t i = 0; i <= 4; ++i) grid.positions.push_back(v3(-2.0f + i, -1.5f, -2.0f + j));
    }
    for (std::uint32_t j = 0; j < 4; ++j) {
        for (std::uint32_t i = 0; i < 4; ++i) {
            const std::uint32_t a = j * 5 + i;
            grid.triangles.push_back({a, a + 5, a + 6});
            grid.triangles.push_back({a, a + 6, a + 1});
        }
    }
    s.objects.push_back(diffuse(grid));
    s.objects.push_back(diffuse(grid.triangle(0)));
    s.objects.push_back(diffuse(Triangle{v3(0, 2, 0), v3(0, 2, 0), v3(0, 2, 0)}));     // a point
    s.objects.push_back(diffuse(Triangle{v3(-1, 2, 0), v3(0, 2, 0), v3(1, 2, 0)}));    // a segment
    s.objects.push_back(diffuse(Parallelogram{v3(-1, -1.5f, -1), v3(2, 0, 0), v3(0, 0, 2)}));
    s.objects.push_back(diffuse(triangle_soup(300, v3(-3, -1, -3), v3(3, 3, 3), 0.4f, 7)));
    return s;
}

// Rays from random places toward the scene's corners, edge midpoints and
// random points: the cases where rounding decides.
std::vector<Ray> awkward_rays(const Scene& scene, std::size_t count) {
    std::vector<Vec3> targets;
    for (const Object& o : scene.objects) {
        if (const auto* m = std::get_if<Mesh>(&o.shape)) {
            for (std::size_t i = 0; i < m->triangles.size(); i += 3) {
                const Triangle t = m->triangle(i);
                targets.insert(targets.end(), {t.a, (t.a + t.b) * 0.5f, (t.b + t.c) * 0.5f});
            }
        }
    }
    std::mt19937 gen(11);
    std::uniform_real_distribution<float> spread(-4.0f, 4.0f);
    std::vector<Ray> rays;
    for (std::size_t i = 0; i < count; ++i) {
        const Vec3 origin = i % 4 == 0 ? v3(spread(gen), -1.5f, spread(gen)) : v3(spread(gen), spread(gen), spread(gen));
        const Vec3 target = i % 3 == 0 ? v3(spread(gen), spread(gen), spread(gen)) : targets[i % targets.size()];
        rays.push_back({origin, normalize(target - origin)});
    }
    // Along an axis and in the grid's plane: zero direction components.
    rays.push_back({v3(-3, -1.5f, -1), v3(1, 0, 0)});
    rays.push_back({v3(0, 5, 0), v3(0, -1, 0)});
    rays.push_back({v3(-1, 5, -1), v3(0, -1, 0)});  // straight down a grid corner
    return rays;
}

// What the integrator asks of one lane: the lane scan's answer over the
// spheres and quads, then the BVH's.
struct LaneAnswer {
    float t;
    std::int32_t object;
    Vec3 normal;
    Vec3 shading;
};
std::optional<LaneAnswer> lane_answer(const Scene& scene, const FlatScene& flat, const Ray& ray) {
    float t = kNoLimit;
    std::int32_t object = -1;
    for (const FlatObject& o : flat.analytic) {
        if (const auto hit = std::get<Sphere>(scene.objects[static_cast<std::size_t>(o.index)].shape).intersect(ray, kRayEpsilon, t)) {
            t = *hit;
            object = o.index;
        }
    }
    if (const auto hit = closest_triangle(flat, ray_frame(ray), t, object)) return LaneAnswer{hit->t, hit->object, hit->normal, hit->shading};
    if (object < 0) return std::nullopt;
    return LaneAnswer{t, object, {}, {}};
}

TEST(Bvh, FindsThePlainScansClosestHitAndShadowAnswers) {
    const Scene scene = awkward_scene();
    const FlatScene flat(scene);
    std::size_t hits = 0, triangle_hits = 0, ties = 0;
    for (const Ray& ray : awkward_rays(scene, 20000)) {
        const auto expected = scene.intersect(ray, kRayEpsilon, kNoLimit);
        const auto got = lane_answer(scene, flat, ray);
        ASSERT_EQ(got.has_value(), expected.has_value());
        ASSERT_EQ(occluded(flat, ray, kRayEpsilon, 3.0f), scene.occluded(ray, kRayEpsilon, 3.0f));
        if (!expected) continue;
        ++hits;
        ASSERT_EQ(static_cast<std::size_t>(got->object), expected->object);
        ASSERT_TRUE(same_bits(ray.dir * got->t + ray.origin, expected->point));
        if (expected->object == 1) continue;  // the analytic sphere
        ++triangle_hits;
        ties += expected->object == 2 && expected->triangle == 0 ? 1 : 0;
        const bool front = dot(ray.dir, got->normal) < 0.0f;
        ASSERT_EQ(front, expected->front_face);
        ASSERT_TRUE(same_bits(front ? got->normal : -got->normal, expected->normal));
    }
    EXPECT_GT(triangle_hits, 10000u);
    EXPECT_GT(hits, triangle_hits);
    EXPECT_GT(ties, 0u) << "the grid's first triangle, before its copy, wins the tie";
}

TEST(Bvh, NoRayLeaksThroughAClosedMesh) {
    // From inside, toward every corner and edge midpoint, and between.
    const Mesh sphere = uv_sphere(v3(0.1f, -0.2f, 0.3f), 2.0f, 24, 32, false);
    Scene scene;
    scene.objects.push_back(diffuse(sphere));
    const FlatScene flat(scene);
    std::mt19937 gen(3);
    std::uniform_real_distribution<float> near_centre(-0.5f, 0.5f);
    std::size_t rays = 0;
    for (std::size_t i = 0; i < sphere.triangles.size(); ++i) {
        const Triangle t = sphere.triangle(i);
        for (const Vec3 target : {t.a, t.b, (t.a + t.b) * 0.5f, (t.b + t.c) * 0.5f, (t.c + t.a) * 0.5f}) {
            const Vec3 origin = v3(0.1f + near_centre(gen), -0.2f + near_centre(gen), 0.3f + near_centre(gen));
            const Ray ray{origin, normalize(target - origin)};
            ASSERT_TRUE(scene.intersect(ray, kRayEpsilon, kNoLimit)) << "triangle " << i;
            ASSERT_TRUE(closest_triangle(flat, ray_frame(ray), kNoLimit, -1)) << "triangle " << i;
            ++rays;
        }
    }
    EXPECT_GT(rays, 7000u);
}

// Two far-apart clusters of four triangles, listed alternately: the cut
// must fall between them, although most of the 16 bins are empty (an empty
// bin once made every cut look infinitely costly, and the split fell back
// to halving the list as given).
TEST(Bvh, SplitsBetweenClustersWhateverTheListOrder) {
    BvhTriangles list;
    for (std::uint32_t i = 0; i < 8; ++i) {
        const float x = (i % 2 == 0 ? 0.0f : 100.0f) + static_cast<float>(i) * 0.1f;
        list.push_back({v3(x, 0, 0), v3(x + 1, 0, 0), v3(x, 1, 0), i, 0});
    }
    const Bvh bvh(std::move(list));
    const BvhNode& root = bvh.nodes()[0];
    std::uint32_t leaves = 0;
    for (std::size_t k = 0; k < BvhNode::kWidth; ++k) {
        if (root.child[k] == BvhNode::kEmpty) continue;
        ++leaves;
        EXPECT_LT(root.hi_x[k] - root.lo_x[k], 10.0f) << "child " << k << " spans both clusters";
    }
    EXPECT_EQ(leaves, 2u);
}

TEST(Bvh, TheTreeIsTheSameForAnyNumberOfWorkers) {
    Scene scene;
    scene.objects.push_back(diffuse(triangle_soup(70000, v3(-10, -10, -10), v3(10, 10, 10), 0.3f, 5)));
    const FlatScene all(scene);
    std::optional<FlatScene> one;
    pool::with_worker_limit(1, [&] { one.emplace(scene); });
    ASSERT_EQ(all.bvh.nodes().size(), one->bvh.nodes().size());
    EXPECT_EQ(std::memcmp(all.bvh.nodes().data(), one->bvh.nodes().data(), all.bvh.nodes().size() * sizeof(BvhNode)), 0);
    ASSERT_EQ(all.bvh.triangles().size(), 70000u);
    EXPECT_TRUE(all.bvh.triangles() == one->bvh.triangles());
}

}  // namespace
}  // namespace corvane
