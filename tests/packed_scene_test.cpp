// The packed (SIMD) closest-hit scan must give exactly the plain scan's hits.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "sampling.hpp"
#include "corvane/scene.hpp"
#include "packed_scene.hpp"

#ifdef CORVANE_HAVE_HIGHWAY
#include <hwy/targets.h>
#endif

namespace corvane {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

Vec3 random_direction(Rng& rng) { return normalize(random_in_unit_sphere(rng)); }

// The draws go into named locals because the evaluation order of function arguments is
// unspecified, and a seed should give the same point everywhere. Draws of 0.25 with a spread of 3
// give x = -1.5 but y = 0.75: x and z are centred on 0, y starts there.
Vec3 random_point(Rng& rng, float spread) {
    const float x = rng.next_f32();
    const float y = rng.next_f32();
    const float z = rng.next_f32();
    return v3((x * 2.0f - 1.0f) * spread, y * spread, (z * 2.0f - 1.0f) * spread);
}

// Random rays plus the hard ones: through quad edges and corners, tangent to
// spheres, from inside spheres, along the axes, and with NaN components.
std::vector<Ray> rays_for(const Scene& scene, std::uint32_t seed) {
    Rng rng{row_seed(seed, 99)};
    std::vector<Ray> rays;
    for (int i = 0; i < 20000; ++i) rays.push_back({random_point(rng, 3.0f), random_direction(rng)});
    for (const Object& object : scene.objects) {
        for (int i = 0; i < 200; ++i) {
            const Vec3 origin = random_point(rng, 3.0f);
            if (const auto* q = std::get_if<Quad>(&object.shape)) {
                const float u = rng.next_f32() < 0.5f ? 0.0f : 1.0f;  // an edge
                const float v = rng.next_f32();
                // Even rounds fix the first coordinate at 0 or 1, odd rounds the second, so edges
                // in both directions are aimed at.
                const Vec3 target = i % 2 == 0 ? q->point_at(u, v) : q->point_at(v, u);
                rays.push_back({origin, normalize(target - origin)});
                rays.push_back({origin, normalize(q->point_at(u, u) - origin)});  // a corner
            } else {
                const auto& s = std::get<Sphere>(object.shape);
                const Vec3 d = random_direction(rng);
                // The cross product is perpendicular to d, so the ray below passes the centre at
                // one radius, and rounding decides whether it hits.
                const Vec3 side = normalize(cross(d, random_direction(rng)));
                rays.push_back({s.center + side * s.radius - d * 2.0f, d});  // tangent
                rays.push_back({s.center, d});                                // from the centre
                rays.push_back({s.center + side * (s.radius * 0.5f), d});     // from inside
            }
        }
    }
    const Vec3 axes[] = {v3(1, 0, 0), v3(0, 1, 0), v3(0, 0, 1), v3(-1, 0, 0), v3(0, -1, 0), v3(0, 0, -1)};
    // Two components of each direction are zero, so these rays can run parallel to a quad's plane.
    for (const Vec3& axis : axes) rays.push_back({v3(0.1f, 1.0f, 0.2f), axis});
    // Comparisons with NaN are false, so a packed test written the other way round from the plain
    // one would disagree here.
    rays.push_back({v3(kNaN, 1, 0), v3(0, -1, 0)});
    rays.push_back({v3(0, 1, 0), v3(kNaN, -1, 0)});
    rays.push_back({v3(0, 1, 0), v3(0, 0, 0)});
    rays.push_back({v3(0, 1, 3), v3(std::numeric_limits<float>::infinity(), 0, 0)});
    return rays;
}

// Compares with exact equality, without tolerance, so the packed scan must also round as the plain
// one does.
void expect_same_hits(const Scene& scene, std::uint32_t seed) {
    const PackedScene packed(scene);
    ASSERT_TRUE(packed.packed());
    int hits = 0;
    for (const Ray& ray : rays_for(scene, seed)) {
        const auto expected = scene.intersect(ray, 1e-4f, kNoLimit);
        const auto actual = packed.intersect(ray, 1e-4f, kNoLimit);
        // Checked first, so that actual may be dereferenced whenever expected holds a hit.
        ASSERT_EQ(actual.has_value(), expected.has_value());
        if (expected) {
            ++hits;
            ASSERT_EQ(actual->material, expected->material);
            ASSERT_EQ(actual->point, expected->point);
            ASSERT_EQ(actual->normal, expected->normal);
            ASSERT_EQ(actual->front_face, expected->front_face);
        }
        // Varies the limit with the origin: x = -2 gives 0.5 + 8 = 8.5, x = 0 only 0.5, so some
        // limits end before an object and others beyond it.
        const float t_max = 0.5f + 4.0f * std::fabs(ray.origin.x);  // shadow-ray lengths
        ASSERT_EQ(packed.occluded(ray, 1e-4f, t_max), scene.occluded(ray, 1e-4f, t_max));
    }
    // Two scans that both miss agree trivially, so enough rays must really hit something.
    EXPECT_GT(hits, 1000);
}

TEST(PackedScene, SameHitsAsThePlainScanInBothScenes) {
    expect_same_hits(Scene::cornell_box(), 1);
    expect_same_hits(Scene::sky_scene(), 2);
}

#ifdef CORVANE_HAVE_HIGHWAY
TEST(PackedScene, EverySimdTargetGivesTheSameHits) {
    for (const std::int64_t target : hwy::SupportedAndGeneratedTargets()) {
        SCOPED_TRACE(hwy::TargetName(target));
        // Restricts Highway's dispatch to this one target. A failed assertion in the helper
        // returns only from the helper, so the loop goes on and the reset below is still reached.
        hwy::SetSupportedTargetsForTest(target);
        expect_same_hits(Scene::cornell_box(), 4);
        expect_same_hits(Scene::sky_scene(), 5);
    }
    // Zero lifts the restriction, so later tests use the targets the processor supports.
    hwy::SetSupportedTargetsForTest(0);
}
#endif

TEST(PackedScene, TiesGoToTheEarlierObjectAcrossKinds) {
    Scene scene;
    const Material first = Diffuse{v3(1, 0, 0)};
    const Material second = Diffuse{v3(0, 1, 0)};
    // The same plane twice, and a sphere touching it where the quads are hit.
    scene.objects = {{Sphere{v3(0, -1, 0), 1.0f}, first}, {Quad{1, -1, 1, -1, 1, 0}, second},
                     {Quad{1, -1, 1, -1, 1, 0}, first}};
    expect_same_hits(scene, 3);
    // The top of the sphere is at y = -1 + 1 = 0, in the plane of the quads, so from y = 2 all
    // three are hit at distance 2. The sphere is listed first and must win over the quad with the
    // second material.
    const auto hit = PackedScene(scene).intersect({v3(0, 2, 0), v3(0, -1, 0)}, 1e-4f, kNoLimit);
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->material, first);
}

TEST(PackedScene, TooManyShapesOfAKindAreLeftToThePlainScan) {
    Scene scene;
    // The <= adds one sphere more than the capacity; removing it below leaves exactly the
    // capacity, which must still be packed.
    for (std::size_t i = 0; i <= kShapeCapacity; ++i) {
        scene.objects.push_back({Sphere{v3(static_cast<float>(i), 0, 0), 0.25f}, Diffuse{}});
    }
    EXPECT_FALSE(PackedScene(scene).packed());
    scene.objects.pop_back();
    EXPECT_TRUE(PackedScene(scene).packed());
}

}  // namespace
}  // namespace corvane
