// Alpha coverage: the rule each mode follows at a hit, blend's share of
// covered points, and the scalar queries passing through what is cut out.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "core/alpha_coverage.hpp"
#include "corvane/scene.hpp"
#include "images/texture.hpp"

namespace corvane {
namespace {

// Two texels side by side, clamped: u below 0.25 reads `left`'s alpha
// alone, u above 0.75 `right`'s.
SharedImage<Texture> two_alphas(float left, float right) {
    Texture t;
    t.width = 2;
    t.height = 1;
    t.texels = {v3(1.0f, 1.0f, 1.0f), v3(1.0f, 1.0f, 1.0f)};
    t.wrap = Wrap::clamp;
    t.alpha = {left, right};
    return std::make_shared<const Texture>(std::move(t));
}

Pbr pbr(AlphaMode mode, float alpha, float cutoff = 0.5f, SharedImage<Texture> texture = {}, std::uint8_t uv_set = 0) {
    Pbr m;
    m.alpha_mode = mode;
    m.alpha = alpha;
    m.alpha_cutoff = cutoff;
    m.base_color_texture = {std::move(texture), uv_set};
    return m;
}

// A one-triangle mesh whose first coordinate set reads the left texel and
// whose second reads the right one.
Mesh one_triangle() {
    Mesh m;
    m.positions = {v3(0, 0, 0), v3(1, 0, 0), v3(0, 1, 0)};
    m.triangles = {{0, 1, 2}};
    m.uvs = {{0.1f, 0.5f}, {0.1f, 0.5f}, {0.1f, 0.5f}};
    m.uvs1 = {{0.9f, 0.5f}, {0.9f, 0.5f}, {0.9f, 0.5f}};
    return m;
}

TEST(AlphaCoverage, EachModeDecidesByItsRule) {
    const TriangleHit at{1.0f, 0.2f, 0.3f, 0.5f};
    const struct {
        const char* what;
        Pbr material;
        bool covers;
    } cases[] = {
        {"opaque ignores alpha", pbr(AlphaMode::opaque, 0.0f), true},
        {"mask below the cutoff", pbr(AlphaMode::mask, 0.49f, 0.5f), false},
        {"mask at the cutoff", pbr(AlphaMode::mask, 0.5f, 0.5f), true},
        {"mask above the cutoff", pbr(AlphaMode::mask, 0.51f, 0.5f), true},
        {"mask cutoff 0 keeps even alpha 0", pbr(AlphaMode::mask, 0.0f, 0.0f), true},
        {"mask: factor times texture alpha below", pbr(AlphaMode::mask, 0.5f, 0.4f, two_alphas(0.7f, 1.0f)), false},
        {"mask: factor times texture alpha above", pbr(AlphaMode::mask, 0.9f, 0.4f, two_alphas(0.5f, 0.0f)), true},
        {"texture read in set 1", pbr(AlphaMode::mask, 1.0f, 0.5f, two_alphas(0.0f, 1.0f), 1), true},
        {"texture read in set 0", pbr(AlphaMode::mask, 1.0f, 0.5f, two_alphas(0.0f, 1.0f), 0), false},
        {"blend alpha 0 never covers", pbr(AlphaMode::blend, 0.0f), false},
        {"blend alpha 1 always covers", pbr(AlphaMode::blend, 1.0f), true},
        {"blend texture alpha 0", pbr(AlphaMode::blend, 1.0f, 0.5f, two_alphas(0.0f, 0.0f)), false},
    };
    const Shape mesh = one_triangle();
    for (const auto& c : cases) {
        EXPECT_EQ(covers(c.material, mesh, 3, 0, at), c.covers) << c.what;
    }
}

TEST(AlphaCoverage, OnlyWhatAlphaCanCutIsMarkedCutOut) {
    const Texture opaque_texture{1, 1, {v3(1.0f, 1.0f, 1.0f)}};
    const SharedImage<Texture> no_alpha = std::make_shared<const Texture>(opaque_texture);
    const struct {
        const char* what;
        Material material;
        bool cut;
    } cases[] = {
        {"not a Pbr material", Diffuse{v3(0.5f, 0.5f, 0.5f)}, false},
        {"opaque, whatever its alpha", pbr(AlphaMode::opaque, 0.0f, 0.5f, two_alphas(0.0f, 0.0f)), false},
        {"mask with alpha 1 and no texture", pbr(AlphaMode::mask, 1.0f), false},
        {"blend with alpha 1 and a texture without alpha", pbr(AlphaMode::blend, 1.0f, 0.5f, no_alpha), false},
        {"mask with alpha below 1", pbr(AlphaMode::mask, 0.99f), true},
        {"blend with a texture's alpha", pbr(AlphaMode::blend, 1.0f, 0.5f, two_alphas(1.0f, 1.0f)), true},
    };
    for (const auto& c : cases) EXPECT_EQ(cut_out_material(c.material) != nullptr, c.cut) << c.what;
}

// Blend covers each point independently of the rest with the chance of
// its coverage: over n points the count covered is binomial, and two
// layers (two objects with the same coordinates, as stacked cards have)
// let through the product of their shares, not the share of one.
TEST(AlphaCoverage, BlendCoversItsShareOfPointsIndependentlyPerObject) {
    const Shape card = Parallelogram{v3(0, 0, 0), v3(1, 0, 0), v3(0, 1, 0)};
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    constexpr int kPoints = 20000;
    for (const float alpha : {0.1f, 0.5f, 0.8f}) {
        const Pbr m = pbr(AlphaMode::blend, alpha);
        int front = 0;
        int both = 0;
        for (int i = 0; i < kPoints; ++i) {
            const float wb = unit(rng);
            const float wc = (1.0f - wb) * unit(rng);
            const TriangleHit at{1.0f, (1.0f - wb) - wc, wb, wc};
            const std::size_t triangle = static_cast<std::size_t>(i) % 2;
            const bool first = covers(m, card, 4, triangle, at);
            front += first ? 1 : 0;
            both += first && covers(m, card, 5, triangle, at) ? 1 : 0;
        }
        // Five standard deviations of the binomial: a fair rule fails about once in 10^6.
        const auto expect_share = [&](int count, double p, const char* what) {
            const double sigma = std::sqrt(kPoints * p * (1.0 - p));
            EXPECT_NEAR(count, kPoints * p, 5.0 * sigma) << what << " at alpha " << alpha;
        };
        expect_share(front, alpha, "one layer");
        expect_share(both, static_cast<double>(alpha) * alpha, "two layers");
    }
}

// The decision belongs to the point, not the ray: a camera ray to a point
// of a blend card and a shadow ray through the same point from below
// agree. At whole 2^-16 steps of the corner weights (the middle of what
// rounds to them) they always do; anywhere else they can differ only
// within a few ulps of the half-way points.
TEST(AlphaCoverage, CameraAndShadowRaysThroughOnePointAgree) {
    Scene scene;
    const Vec3 corner = v3(-1.0f, 1.0f, -1.0f), u = v3(2.0f, 0.0f, 0.0f), v = v3(0.0f, 0.0f, 2.0f);
    scene.objects.push_back({Parallelogram{corner, u, v}, pbr(AlphaMode::blend, 0.5f)});
    const Vec3 eye = v3(0.3f, 3.0f, 0.7f);
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> step(1, 32767);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    const auto agree_at = [&](float wb, float wc) {
        // Triangle 0 runs corner, corner + u, corner + u + v.
        const Vec3 p = (corner + u * (wb + wc)) + v * wc;
        const bool seen = scene.intersect({eye, normalize(p - eye)}, 1e-4f, kNoLimit).has_value();
        const Vec3 floor = v3(p.x * 0.5f - 0.2f, 0.0f, p.z * 0.5f + 0.1f);
        const Vec3 to_p = p - floor;
        const float reach = length(to_p) * 2.0f;  // well past the card: a light above it
        const bool shadowed = scene.occluded({floor, normalize(to_p)}, 1e-4f, reach);
        return std::pair{seen == shadowed, seen};
    };
    int seen = 0;
    for (int i = 0; i < 2000; ++i) {
        const float wb = static_cast<float>(step(rng)) * 0x1p-16f;
        const float wc = static_cast<float>(step(rng)) * 0x1p-16f;
        const auto [agree, hit] = agree_at(wb, wc);
        ASSERT_TRUE(agree) << "weights " << wb << ", " << wc;
        seen += hit ? 1 : 0;
    }
    EXPECT_GT(seen, 850);  // about half of the points are there
    EXPECT_LT(seen, 1150);
    int agreed = 0;
    for (int i = 0; i < 2000; ++i) {
        const float wb = unit(rng) * 0.5f;
        agreed += agree_at(wb, unit(rng) * 0.5f).first ? 1 : 0;
    }
    EXPECT_GE(agreed, 1980);
}

// Queries pass over what is cut out and go on: the closest hit to what
// lies behind (another object, or a farther triangle of the same one),
// the shadow query to whatever else blocks.
TEST(AlphaCoverage, QueriesPassThroughCutOuts) {
    const Quad floor{1, -2.0f, 2.0f, -2.0f, 2.0f, 0.0f};
    const Material white = Diffuse{v3(0.8f, 0.8f, 0.8f)};
    // A card at y = 1 whose left half (x below 0) is cut out: its texture
    // reads the left texel there.
    const Pbr leaf = pbr(AlphaMode::mask, 1.0f, 0.5f, two_alphas(0.0f, 1.0f));
    Mesh card_mesh;
    card_mesh.positions = {v3(-1, 1, -1), v3(1, 1, -1), v3(1, 1, 1), v3(-1, 1, 1)};
    card_mesh.triangles = {{0, 1, 2}, {0, 2, 3}};
    card_mesh.uvs = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    // The same card twice in one mesh, the copy at y = 1.5 opaque-textured
    // by its coordinates: the ray cut by the lower one stops at the upper.
    Mesh two_layers = card_mesh;
    for (const Vec3 p : card_mesh.positions) two_layers.positions.push_back(p + v3(0.0f, 0.5f, 0.0f));
    two_layers.triangles.push_back({4, 5, 6});
    two_layers.triangles.push_back({4, 6, 7});
    for (int i = 0; i < 4; ++i) two_layers.uvs.push_back({0.9f, 0.5f});
    const struct {
        const char* what;
        Shape card;
        float y_behind;  // where the ray through the cut half stops, from below
    } cases[] = {
        {"parallelogram", Parallelogram{v3(-1, 1, -1), v3(2, 0, 0), v3(0, 0, 2)}, 3.0f},
        {"mesh", card_mesh, 3.0f},
        {"a mesh's farther triangle", two_layers, 1.5f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Scene scene;
        scene.objects = {{floor, white}, {Quad{1, -2.0f, 2.0f, -2.0f, 2.0f, 3.0f}, white}, {c.card, leaf}};
        const Ray up_cut{v3(-0.5f, 0.5f, 0.2f), v3(0, 1, 0)};
        const Ray up_kept{v3(0.5f, 0.5f, 0.2f), v3(0, 1, 0)};
        const auto through = scene.intersect(up_cut, 1e-4f, kNoLimit);
        ASSERT_TRUE(through);
        EXPECT_FLOAT_EQ(through->point.y, c.y_behind);
        const auto kept = scene.intersect(up_kept, 1e-4f, kNoLimit);
        ASSERT_TRUE(kept);
        EXPECT_EQ(kept->object, 2u);
        EXPECT_FLOAT_EQ(kept->point.y, 1.0f);
        EXPECT_FALSE(scene.occluded(up_cut, 1e-4f, 0.9f));
        EXPECT_TRUE(scene.occluded(up_kept, 1e-4f, 0.9f));
    }
    // Spheres and quads have no coordinates: covered all over or nowhere.
    Scene balls;
    balls.objects = {{Sphere{v3(0, 1, 0), 0.5f}, pbr(AlphaMode::mask, 0.3f, 0.5f)},
                     {Sphere{v3(0, 3, 0), 0.5f}, pbr(AlphaMode::mask, 0.7f, 0.5f)}};
    const auto ball = balls.intersect({v3(0, -1, 0), v3(0, 1, 0)}, 1e-4f, kNoLimit);
    ASSERT_TRUE(ball);
    EXPECT_EQ(ball->object, 1u);
    EXPECT_FALSE(balls.occluded({v3(0, -1, 0), v3(0, 1, 0)}, 1e-4f, 2.0f));
}

}  // namespace
}  // namespace corvane
