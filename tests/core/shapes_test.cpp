/*
 * Tests the intersection of a ray with a single sphere or quad, without a scene around it. Tables
 * of rays with distance limits give the expected distance, or nothing for a miss, and each row
 * runs through the same loop. A last test checks that every quad operation shown refuses an
 * invalid axis.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <stdexcept>

#include "corvane/scene.hpp"
#include "corvane/shapes.hpp"

namespace corvane {
namespace {

// One row of a table. An empty expected value means a miss; otherwise the distance must match
// exactly, which works because the inputs give results that floats represent exactly.
struct ShapeCase {
    const char* name;
    Ray ray;
    float t_min;
    float t_max;
    std::optional<float> expected;
};

// A ray from the origin along -z enters at distance 4 and leaves at 6, the numbers used in the
// limit cases.
const Sphere kSphere{v3(0, 0, -5), 1.0f};
// The square -1 <= x, z <= 1 in the plane y = 0.
const Quad kSquare{1, -1.0f, 1.0f, -1.0f, 1.0f, 0.0f};

TEST(Sphere, IntersectTakesTheNearestRootInsideTheOpenInterval) {
    // Both limits are exclusive. With t_min = 4 the entry at 4 is dropped and the exit at 6 taken;
    // with t_max = 4 neither qualifies.
    const ShapeCase cases[] = {
        {"near root", {v3(0, 0, 0), v3(0, 0, -1)}, 1e-4f, kNoLimit, 4.0f},
        {"miss", {v3(0, 2, 0), v3(0, 0, -1)}, 1e-4f, kNoLimit, std::nullopt},
        {"from the centre: far root", {v3(0, 0, -5), v3(1, 0, 0)}, 1e-4f, kNoLimit, 1.0f},
        {"tangent: disc exactly 0", {v3(1, 0, 0), v3(0, 0, -1)}, 1e-4f, kNoLimit, 5.0f},
        {"near root beyond t_max", {v3(0, 0, 0), v3(0, 0, -1)}, 1e-4f, 4.0f, std::nullopt},
        {"near root at t_min: far root", {v3(0, 0, 0), v3(0, 0, -1)}, 4.0f, kNoLimit, 6.0f},
        {"behind the origin", {v3(0, 0, 0), v3(0, 0, 1)}, 1e-4f, kNoLimit, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(kSphere.intersect(c.ray, c.t_min, c.t_max), c.expected) << c.name;
    }
}

TEST(Quad, IntersectHonoursInclusiveEdgesAndExclusiveLimits) {
    const Vec3 down = v3(0, -1, 0);
    // Edges belong to the square, but distances equal to a limit do not count. In the two rays
    // along x, the y direction is 0, so dividing by it would give infinity or NaN; both must end
    // as a miss.
    const ShapeCase cases[] = {
        {"inside", {v3(0.5f, 2, 0.5f), down}, 1e-4f, kNoLimit, 2.0f},
        {"outside in x", {v3(1.5f, 2, 0), down}, 1e-4f, kNoLimit, std::nullopt},
        {"on the edge x = 1", {v3(1, 2, 0), down}, 1e-4f, kNoLimit, 2.0f},
        {"on the corner", {v3(-1, 2, -1), down}, 1e-4f, kNoLimit, 2.0f},
        {"behind the origin", {v3(0.5f, 2, 0.5f), v3(0, 1, 0)}, 1e-4f, kNoLimit, std::nullopt},
        {"at exactly t_max", {v3(0.5f, 2, 0.5f), down}, 1e-4f, 2.0f, std::nullopt},
        {"at exactly t_min", {v3(0.5f, 2, 0.5f), down}, 2.0f, kNoLimit, std::nullopt},
        {"parallel", {v3(0, 1, 0), v3(1, 0, 0)}, 1e-4f, kNoLimit, std::nullopt},
        {"in the plane", {v3(0, 0, 0), v3(1, 0, 0)}, 1e-4f, kNoLimit, std::nullopt},
        {"from below", {v3(0, -3, 0), v3(0, 1, 0)}, 1e-4f, kNoLimit, 3.0f},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(kSquare.intersect(c.ray, c.t_min, c.t_max), c.expected) << c.name;
    }
}

TEST(Quad, EveryOperationRefusesAnAxisAboveTwo) {
    const Quad bad{3, -1.0f, 1.0f, -1.0f, 1.0f, 0.0f};
    // Each operation is wrapped so that the loop can check it separately, whether or not it needs
    // a quad object.
    const std::function<void()> operations[] = {
        [&] { (void)bad.intersect({v3(0, 2, 0), v3(0, -1, 0)}, 1e-4f, kNoLimit); },
        [&] { (void)Quad::others(bad.axis); },
        [&] { (void)Quad::normal(bad.axis); },
        [&] { (void)bad.point_at(0.5f, 0.5f); },
    };
    for (const auto& operation : operations) {
        try {
            operation();
            // Reached only when nothing was thrown. ADD_FAILURE records this and goes on, so the
            // remaining operations are still checked.
            ADD_FAILURE() << "axis 3 accepted";
        } catch (const std::out_of_range& e) {
            EXPECT_STREQ(e.what(), "index out of bounds: the len is 3 but the index is 3");
        }
    }
}

}  // namespace
}  // namespace corvane
