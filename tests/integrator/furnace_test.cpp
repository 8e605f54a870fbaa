// The white furnace through the whole path: a white metallic-roughness
// sphere alone in a world where every escaping ray sees 1 and nothing else
// gives light. A convex object there shows at each pixel the BRDF's
// directional albedo at that pixel's incidence, so a sphere's mean is that
// albedo averaged over the incidences it is seen at. The integrator must
// give what pbr_sample's own weights predict at the same hits, a metal
// never more than 1, and a tessellated sphere what the exact one gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <vector>

#include "corvane/renderer.hpp"
#include "integrator/integrator.hpp"
#include "integrator/materials/pbr_bsdf.hpp"
#include "integrator/sampling.hpp"
#include "support/generated_meshes.hpp"

namespace corvane {
namespace {

constexpr std::uint64_t kSide = 32;  // a square image: the sphere fills most of it
constexpr int kPasses = 160;

Pbr white(float metallic, float roughness) {
    Pbr m;
    m.base_color = v3(1.0f, 1.0f, 1.0f);
    m.metallic = metallic;
    m.roughness = roughness;
    return m;
}

// One object at the origin in the furnace. One object per scene: two
// would see each other, and each sphere's mean would mix in the others'.
Scene furnace(Shape shape, const Pbr& material) {
    Scene s;
    s.name = "furnace";
    s.objects.push_back({std::move(shape), material});
    s.background = v3(1.0f, 1.0f, 1.0f);
    s.distance = 3.0f;
    s.fov = 44.0f;  // the unit sphere spans 39 degrees of it
    return s;
}

Shape exact_sphere() { return Sphere{v3(0.0f, 0.0f, 0.0f), 1.0f}; }
Shape mesh_sphere() { return uv_sphere(v3(0.0f, 0.0f, 0.0f), 1.0f, 64, 128, true); }

struct Pixel {
    std::uint64_t x = 0;
    std::uint64_t y = 0;  // from the top, as the sums are laid out
};

// Image coordinates of a point of a pixel, (fx, fy) in [0, 1]² from its
// lower left, as the integrator jitters them.
float pixel_u(const Pixel& p, float fx) { return (static_cast<float>(p.x) + fx) / static_cast<float>(kSide); }
float pixel_v(const Pixel& p, float fy) {
    return (static_cast<float>(kSide - 1 - p.y) + fy) / static_cast<float>(kSide);
}

// The pixels whose four corners all see the object: every jittered camera
// ray through them meets it (its outline is convex).
std::vector<Pixel> covered_pixels(const Scene& scene, const Camera& camera) {
    std::vector<Pixel> out;
    for (std::uint64_t y = 0; y < kSide; ++y) {
        for (std::uint64_t x = 0; x < kSide; ++x) {
            const Pixel p{x, y};
            bool covered = true;
            for (const float fx : {0.0f, 1.0f}) {
                for (const float fy : {0.0f, 1.0f}) {
                    covered = covered && scene.intersect(camera.ray_at(pixel_u(p, fx), pixel_v(p, fy)), kRayEpsilon,
                                                         kNoLimit).has_value();
                }
            }
            if (covered) out.push_back(p);
        }
    }
    return out;
}

// Pixels in both lists (both in the same order).
std::vector<Pixel> common_pixels(const std::vector<Pixel>& a, const std::vector<Pixel>& b) {
    std::vector<Pixel> out;
    for (const Pixel& p : a) {
        const bool in_b = std::any_of(b.begin(), b.end(), [&](const Pixel& q) { return q.x == p.x && q.y == p.y; });
        if (in_b) out.push_back(p);
    }
    return out;
}

// A mean over pixels per pass, and its standard error from the spread
// between passes.
struct Measured {
    double mean = 0.0;
    double error = 0.0;
};

Measured over_passes(const std::vector<double>& pass_means) {
    double sum = 0.0;
    double squares = 0.0;
    for (const double m : pass_means) {
        sum += m;
        squares += m * m;
    }
    const auto n = static_cast<double>(pass_means.size());
    const double mean = sum / n;
    return {mean, std::sqrt(std::max(0.0, squares / n - mean * mean) / (n - 1.0))};
}

// The renderer's mean over `pixels` (and over the channels, which a white
// material keeps equal); another seed, independent noise.
Measured rendered(const Scene& scene, const std::vector<Pixel>& pixels, std::uint32_t seed = 0) {
    const Renderer r(kSide, kSide, scene);
    const FlatScene flat(r.scene());
    std::vector<double> pass_means;
    for (int pass = 0; pass < kPasses; ++pass) {
        std::vector<Vec3> sums(kSide * kSide);
        trace_rows({flat, r.camera(), kSide, kSide, {}, static_cast<std::uint32_t>(pass), sums, seed});
        double sum = 0.0;
        for (const Pixel& p : pixels) {
            const Vec3 v = sums[p.y * kSide + p.x];
            sum += (static_cast<double>(v.x) + v.y + v.z) / 3.0;
        }
        pass_means.push_back(sum / static_cast<double>(pixels.size()));
    }
    return over_passes(pass_means);
}

// What the BRDF alone predicts there: per pass and pixel, a jittered camera
// ray's hit and one pbr_sample weight, which the background's 1 turns into
// radiance. The integrator's rules on the way: a draw under the geometric
// surface ends the path, and no sample keeps more than kSampleLimit.
Measured predicted(const Scene& scene, const Camera& camera, const std::vector<Pixel>& pixels, const Pbr& m,
                   int passes) {
    const PbrLobes lobes{m.base_color, m.metallic, m.roughness};
    std::vector<double> pass_means;
    for (int pass = 0; pass < passes; ++pass) {
        Rng rng{row_seed(static_cast<std::uint32_t>(pass), 0, 0xF00Du)};  // not the renderer's streams
        double sum = 0.0;
        for (const Pixel& p : pixels) {
            const float fx = rng.next_f32();
            const float fy = rng.next_f32();
            const Ray ray = camera.ray_at(pixel_u(p, fx), pixel_v(p, fy));
            const std::optional<Hit> hit = scene.intersect(ray, kRayEpsilon, kNoLimit);
            if (!hit) {
                ADD_FAILURE() << "a covered pixel's ray missed at (" << p.x << ", " << p.y << ")";
                continue;
            }
            const float u_lobe = rng.next_f32();
            const float u1 = rng.next_f32();
            const float u2 = rng.next_f32();
            const BsdfSample s = pbr_sample(lobes, hit->shading_normal, -ray.dir, u_lobe, u1, u2);
            if (s.pdf > 0.0f && dot(s.wi, hit->normal) > 0.0f) sum += std::min(s.weight.y, kSampleLimit);
        }
        pass_means.push_back(sum / static_cast<double>(pixels.size()));
    }
    return over_passes(pass_means);
}

bool agree(const Measured& a, const Measured& b, double sigmas) {
    return std::abs(a.mean - b.mean) <= sigmas * std::sqrt(a.error * a.error + b.error * b.error);
}

// Spheres of base colour 1: the renderer's mean agrees with the BRDF's
// prediction at the same hits; metals never return more than 1; the
// dielectrics' gain at grazing incidence and the rough metal's loss show
// as the BRDF's table says. Prints docs/materials.md's sphere means.
TEST(Furnace, WhiteSpheresReturnWhatTheBrdfPredicts) {
    const float roughnesses[] = {0.0f, 0.25f, 0.5f, 0.75f, 1.0f};
    for (const float metallic : {1.0f, 0.0f}) {
        std::printf("white sphere, metallic %.0f: mean (prediction) at roughness\n", metallic);
        std::vector<Measured> means;
        for (const float roughness : roughnesses) {
            const Pbr m = white(metallic, roughness);
            const Scene scene = furnace(exact_sphere(), m);
            const Camera camera(scene, kSide, kSide, 0.0f, 0.0f);
            const std::vector<Pixel> pixels = covered_pixels(scene, camera);
            ASSERT_GT(pixels.size(), kSide * kSide / 2);
            const Measured got = rendered(scene, pixels);
            const Measured want = predicted(scene, camera, pixels, m, 4 * kPasses);
            std::printf("  %.2f: %.4f +- %.4f (%.4f +- %.4f)\n", roughness, got.mean, got.error, want.mean,
                        want.error);
            // Five standard deviations: ten comparisons stay far from a
            // false alarm.
            EXPECT_TRUE(agree(got, want, 5.0)) << "metallic " << metallic << ", roughness " << roughness << ": "
                                                << got.mean << " rendered, " << want.mean << " predicted";
            // A metal returns at most what reaches it; the white dielectric's
            // mix gains towards grazing incidence, 1.8 % over a smooth
            // sphere, and never more.
            const double most = metallic == 1.0f ? 1.0 : 1.02;
            EXPECT_LE(got.mean, most + 4.0 * got.error) << "metallic " << metallic << ", roughness " << roughness;
            means.push_back(got);
        }
        if (metallic == 1.0f) {
            // Single scattering loses most on the roughest metal.
            EXPECT_LT(means.back().mean + 4.0 * means.back().error, means.front().mean);
        }
    }
}

// A tessellated sphere with smooth normals reads its material per hit on
// the triangle path; over the pixels both cover it returns what the exact
// sphere does (its facets tilt the normals by less than the noise shows).
TEST(Furnace, AMeshSphereAgreesWithTheExactOne) {
    for (const Pbr& m : {white(0.0f, 0.5f), white(1.0f, 0.25f)}) {
        const Scene exact = furnace(exact_sphere(), m);
        const Scene mesh = furnace(mesh_sphere(), m);
        const Camera camera(exact, kSide, kSide, 0.0f, 0.0f);
        const std::vector<Pixel> pixels =
            common_pixels(covered_pixels(exact, camera), covered_pixels(mesh, camera));
        ASSERT_GT(pixels.size(), kSide * kSide / 2);
        const Measured of_exact = rendered(exact, pixels);
        const Measured of_mesh = rendered(mesh, pixels, 1);
        std::printf("metallic %.0f, roughness %.2f: mesh %.4f +- %.4f, sphere %.4f +- %.4f\n", m.metallic,
                    m.roughness, of_mesh.mean, of_mesh.error, of_exact.mean, of_exact.error);
        EXPECT_TRUE(agree(of_mesh, of_exact, 4.0))
            << "metallic " << m.metallic << ": mesh " << of_mesh.mean << ", sphere " << of_exact.mean;
    }
}

}  // namespace
}  // namespace corvane
