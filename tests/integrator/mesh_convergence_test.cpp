// Triangles are the same surfaces as the analytic shapes: a finely
// tessellated sphere with vertex normals converges to the analytic sphere,
// and the box's lamp drawn as two emissive triangles to the lamp quad.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "corvane/renderer.hpp"
#include "support/generated_meshes.hpp"

namespace corvane {
namespace {

std::vector<std::uint8_t> frame(const Scene& scene, std::uint64_t w, std::uint64_t h, std::uint32_t passes) {
    Renderer r(w, h, scene);
    for (std::uint32_t i = 0; i < passes; ++i) r.render_pass();
    return r.film().to_rgba8();
}

// Of the colour channels, in decibels.
double psnr(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
    double sum = 0.0;
    std::size_t n = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (i % 4 == 3) continue;
        const double d = static_cast<double>(a[i]) - static_cast<double>(b[i]);
        sum += d * d;
        ++n;
    }
    return 10.0 * std::log10(255.0 * 255.0 / (sum / static_cast<double>(n)));
}

TEST(MeshConvergence, ATessellatedSphereIsTheAnalyticOne) {
    Scene analytic = Scene::sky_scene();
    analytic.objects.resize(3);  // the ground, the glass ball, the clay ball
    Scene tessellated = analytic;
    const auto& clay = std::get<Sphere>(analytic.objects[2].shape);
    tessellated.objects[2].shape = uv_sphere(clay.center, clay.radius, 224, 224, true);
    const double db = psnr(frame(analytic, 64, 48, 512), frame(tessellated, 64, 48, 512));
    EXPECT_GE(db, 35.0);
    RecordProperty("psnr_db", std::to_string(db));
}

TEST(MeshConvergence, ALampOfTwoTrianglesIsTheLampQuad) {
    const Scene quad_lamp = Scene::cornell_box();
    Scene triangle_lamp = quad_lamp;
    // The lamp at y = 1.98, x and z in [-0.35, 0.35], its front facing down.
    const Vec3 a = v3(-0.35f, 1.98f, -0.35f), b = v3(0.35f, 1.98f, -0.35f);
    const Vec3 c = v3(0.35f, 1.98f, 0.35f), d = v3(-0.35f, 1.98f, 0.35f);
    triangle_lamp.objects[6].shape = Triangle{a, b, c};
    triangle_lamp.objects.insert(triangle_lamp.objects.begin() + 7, {Triangle{a, c, d}, triangle_lamp.objects[6].material});
    ASSERT_LT(std::get<Triangle>(triangle_lamp.objects[6].shape).normal().y, 0.0f);
    const double db = psnr(frame(quad_lamp, 32, 24, 4096), frame(triangle_lamp, 32, 24, 4096));
    EXPECT_GE(db, 40.0);
    RecordProperty("psnr_db", std::to_string(db));
}

}  // namespace
}  // namespace corvane
