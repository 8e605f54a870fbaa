// The check runner: ten named checks, run by GoogleTest as tests.test_*.
//
// Exit status: 0 when every selected check passed; 101 when one failed or an
// argument is left that GoogleTest did not recognise.
//
// The seven renderer checks share the one global renderer and need it to
// themselves from their first call to their last. GoogleTest runs the tests
// of one process one after another, and ctest runs each in its own process,
// so they never overlap.
#include <gtest/gtest.h>

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "corvane/api.hpp"
#include "api/global_renderer.hpp"
#include "integrator/integrator.hpp"
#include "corvane/math.hpp"
#include "corvane/renderer.hpp"
#include "corvane/shapes.hpp"

namespace {

using namespace corvane;

// The largest finite float, used below as the far end of the ray range so that distance alone
// rules out no hit.
constexpr float kMaxFloat = 3.4028235e38f;

// The byte at index i, or the out-of-bounds failure for a short frame.
std::uint8_t at(const std::vector<std::uint8_t>& frame, std::size_t i) {
    // The test comes before the read because operator[] does not check its index.
    if (i >= frame.size()) throw_index_out_of_bounds(frame.size(), i);
    return frame[i];
}

// Shortest decimal that reads back to the same double, without exponent.
std::string shortest(double value) {
    // In fixed notation the largest double takes 309 digits and the smallest ones a few hundred
    // decimals, so 512 bytes hold each finite value. to_chars writes no terminating zero, hence
    // the string built from result.ptr.
    char buffer[512];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    return std::string(buffer, result.ptr);
}

// Mean squared difference per byte, with the alpha bytes counted in: {10, 20} against {13, 16}
// gives (9 + 16) / 2 = 12.5. The caller passes two frames of the same size.
double mse(const std::vector<std::uint8_t>& x, const std::vector<std::uint8_t>& ref) {
    double sum = 0.0;
    const std::size_t n = std::min(x.size(), ref.size());
    for (std::size_t i = 0; i < n; ++i) {
        const double d = static_cast<double>(x[i]) - static_cast<double>(ref[i]);
        sum += d * d;
    }
    return sum / static_cast<double>(x.size());
}

// The figures a check computes, for the record of a run.
void report(const std::string& line) { std::printf("  figures: %s\n", line.c_str()); }

}  // namespace

// 1
TEST(tests, test_camera_change_resets_accumulation) {
    // The count has to reach 3 first, or the 0 at the end would prove nothing about the camera
    // change.
    pt_init(16, 12, true);
    pt_render(3);
    ASSERT_EQ(pt_samples(), 3u);
    pt_set_camera(0.3f, 0.1f);
    ASSERT_EQ(pt_samples(), 0u);
}

// 2
TEST(tests, test_cornell_box_is_lit_and_light_is_brightest) {
    pt_init(64, 48, false);
    pt_render(32);
    const auto f = pt_frame();
    const auto lum = [&](std::size_t x, std::size_t y) {
        // A frame has four bytes per pixel, row after row, so pixel (26, 1) starts at 4 * (64 +
        // 26) = 360. The fourth byte is left out, which makes 765 the highest sum.
        const std::size_t i = 4 * (64 * y + x);
        return std::uint32_t{at(f, i)} + at(f, i + 1) + at(f, i + 2);
    };
    std::uint32_t sum = 0;
    for (std::size_t y = 0; y < 48; ++y)
        for (std::size_t x = 0; x < 64; ++x) sum += lum(x, y);
    // 3072 is 64 * 48 pixels. The sum is at most 3072 * 765, about 2.4 million, and fits 32 bits.
    const std::uint32_t mean = sum / 3072;
    std::uint32_t light = 0;
    // Searches twelve columns around the middle of the top six rows. One bright pixel is enough,
    // as the maximum is kept.
    for (std::size_t y = 0; y <= 5; ++y)
        for (std::size_t x = 26; x <= 37; ++x) light = std::max(light, lum(x, y));
    report("mean " + std::to_string(mean) + ", light " + std::to_string(light));
    ASSERT_GT(mean, 60u) << "image too dark: mean " << mean;
    ASSERT_GT(light, 699u) << "light not visible: " << light;
}

// 3
TEST(tests, test_image_is_independent_of_row_order) {
    pt_init(48, 36, false);
    pt_render(3);
    const auto a = pt_frame();

    // A second renderer of the same size and scene, traced by hand so that the row order can be
    // chosen.
    Renderer r(48, 36, Scene::cornell_box());
    for (std::uint32_t pass = 0; pass < 3; ++pass) {
        // Each pass starts from the sums so far, because restore() below puts the whole buffer
        // back in their place.
        std::vector<Vec3> buffer(r.film().sums().begin(), r.film().sums().end());
        // Runs from 35 down to 0. The comparison comes before the decrement, so the unsigned y
        // never wraps inside the body.
        for (std::uint64_t y = 36; y-- > 0;) {
            // Each call gets one row and just that row's 48 sums, so the rows are traced from the
            // bottom up.
            trace_rows({FlatScene(r.scene()), r.camera(), 48, 36, {y, 36}, pass, std::span<Vec3>(buffer).subspan(y * 48, 48)});
        }
        r.restore(pass + 1, buffer);
    }
    {
        // The hand-traced renderer replaces the global one, so that both images come out of
        // pt_frame(). The lock ends with this block, before the next pt_ call.
        const std::lock_guard guard(RENDERER.lock);
        if (RENDERER.poisoned) throw std::runtime_error(kPoisonMessage);
        RENDERER.renderer = std::move(r);
    }

    const auto b = pt_frame();
    ASSERT_EQ(a, b);
    ASSERT_GE(pt_threads(), 1u);
}

// 4
TEST(tests, test_left_wall_red_right_wall_green) {
    pt_init(64, 48, false);
    pt_render(32);
    const auto f = pt_frame();
    const auto channel = [&](std::size_t x, std::size_t y, std::size_t c) {
        return static_cast<std::int32_t>(at(f, 4 * (64 * y + x) + c));
    };
    // Both points lie at half height, 8 pixels in from the left edge and 8 from the right. The
    // signed type keeps the comparisons below free of unsigned wrap.
    const std::int32_t left_r = channel(8, 24, 0);
    const std::int32_t left_g = channel(8, 24, 1);
    const std::int32_t right_r = channel(56, 24, 0);
    const std::int32_t right_g = channel(56, 24, 1);
    report("left " + std::to_string(left_r) + "," + std::to_string(left_g) + " right " +
           std::to_string(right_r) + "," + std::to_string(right_g));
    ASSERT_TRUE(left_r > left_g + 30 && right_g > right_r + 30)
        << "left " << left_r << "," << left_g << " right " << right_r << "," << right_g;
}

// 5
TEST(tests, test_noise_falls_as_samples_accumulate) {
    // The 512-pass image stands in for the exact one. Each image starts with its own pt_init, so
    // that passes do not carry over.
    pt_init(40, 30, false);
    pt_render(512);
    const auto ref = pt_frame();
    pt_init(40, 30, false);
    pt_render(8);
    const double m8 = mse(pt_frame(), ref);
    pt_init(40, 30, false);
    pt_render(64);
    const double m64 = mse(pt_frame(), ref);
    report("m8 " + shortest(m8) + ", m64 " + shortest(m64));
    // The squared error of an average falls about as one over the sample count, so 64 passes
    // should leave near an eighth of the error of 8. The factor 0.4 leaves room for chance.
    ASSERT_LT(m64, m8 * 0.4) << "mse 8 spp " << shortest(m8) << ", 64 spp " << shortest(m64);
}

// 6
TEST(tests, test_ray_hits_quad_only_inside_its_bounds) {
    // Lies in the plane y = 0 and reaches from -1 to 1 in x and z. The first ray falls from height
    // 2, so t is 2; the second, at x = 1.5, passes the edge.
    const Quad q{1, -1.0f, 1.0f, -1.0f, 1.0f, 0.0f};
    const Vec3 down = v3(0.0f, -1.0f, 0.0f);
    const auto t = q.intersect(Ray{v3(0.5f, 2.0f, 0.5f), down}, 1e-4f, kMaxFloat);
    ASSERT_TRUE(t.has_value());
    ASSERT_LT(std::fabs(*t - 2.0f), 1e-5f);
    ASSERT_FALSE(q.intersect(Ray{v3(1.5f, 2.0f, 0.0f), down}, 1e-4f, kMaxFloat).has_value());
}

// 7
TEST(tests, test_ray_hits_sphere_at_expected_distance) {
    const Sphere s{v3(0.0f, 0.0f, -5.0f), 1.0f};
    // The near side of the sphere is at z = -4, hence 4. The ray at y = 2 passes two units from
    // the centre and misses the radius of 1.
    const auto t = s.intersect(Ray{v3(0.0f, 0.0f, 0.0f), v3(0.0f, 0.0f, -1.0f)}, 1e-4f, kMaxFloat);
    ASSERT_TRUE(t.has_value());
    ASSERT_LT(std::fabs(*t - 4.0f), 1e-5f);
    ASSERT_FALSE(s.intersect(Ray{v3(0.0f, 2.0f, 0.0f), v3(0.0f, 0.0f, -1.0f)}, 1e-4f, kMaxFloat).has_value());
}

// 8
TEST(tests, test_reflect_and_refract_straight_through) {
    const Vec3 n = v3(0.0f, 1.0f, 0.0f);
    const auto t = refract(v3(0.0f, -1.0f, 0.0f), n, 1.0f / 1.5f);
    ASSERT_TRUE(t.has_value());
    ASSERT_TRUE(std::fabs(t->y + 1.0f) < 1e-6f && std::fabs(t->x) < 1e-6f);
    // The sine of the incoming angle is about 0.995; times 1.5 it exceeds 1, so no refracted
    // direction exists.
    ASSERT_FALSE(refract(normalize(v3(1.0f, -0.1f, 0.0f)), n, 1.5f).has_value());
}

// 9
TEST(tests, test_same_settings_give_identical_images) {
    pt_init(32, 24, false);
    pt_render(4);
    const auto a = pt_frame();
    pt_init(32, 24, false);
    pt_render(4);
    const auto b = pt_frame();
    ASSERT_EQ(a, b);
}

// 10
TEST(tests, test_sky_scene_renders_finite_colours) {
    pt_init(32, 24, true);
    pt_render(8);
    const auto f = pt_frame();
    // 32 * 24 pixels of four bytes each.
    ASSERT_EQ(f.size(), 3072u);
    bool blue = false;
    // Stops at the first pixel whose blue exceeds its red by more than 20.
    for (std::size_t i = 0; i < f.size() / 4 && !blue; ++i) {
        blue = std::int32_t{at(f, 4 * i + 2)} > std::int32_t{at(f, 4 * i)} + 20;
    }
    ASSERT_TRUE(blue) << "expected some blue sky";
}

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    // InitGoogleTest has taken out the arguments it knows, so anything after the program name is
    // unknown.
    if (argc > 1) {
        std::fprintf(stderr, "error: unrecognised option '%s'\n", argv[1]);
        return 101;
    }
    return RUN_ALL_TESTS() == 0 ? 0 : 101;
}
