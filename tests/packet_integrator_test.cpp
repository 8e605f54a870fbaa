// Passes run on SIMD lanes, one row per lane; their sums must be bit for bit
// those of trace_row run row by row, whatever the lane count, the image size
// (rows and widths that do not fill the lanes), the view, the row share and
// the number of workers.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "corvane/renderer.hpp"
#include "pool.hpp"
#include "renderer_access.hpp"

#ifdef CORVANE_HAVE_HIGHWAY
#include <hwy/targets.h>
#endif

namespace corvane {
namespace {

struct Case {
    std::uint64_t width;
    std::uint64_t height;
    int passes;
    bool turned;  // a camera change before rendering
    RowShare share;
};

// Renders c.passes passes and the same passes by trace_row; true when every
// sum has the same bits.
::testing::AssertionResult packets_equal_rows(bool sky, const Case& c, std::size_t workers,
                                              const Scene* scene = nullptr) {
    Renderer r(c.width, c.height, sky ? Scene::sky_scene() : Scene::cornell_box(), c.share);
    if (scene != nullptr) RendererAccess::scene(r) = *scene;
    r.set_max_workers(workers);
    if (c.turned) r.set_camera(0.7f, 0.4f);
    std::vector<Vec3> expected(r.film().sums().size());
    const std::uint64_t rows = c.share.rows_of(c.height);
    for (int pass = 0; pass < c.passes; ++pass) {
        r.render_pass();
        for (std::uint64_t i = 0; i < rows; ++i) {
            r.trace_row(c.share.image_row(i), static_cast<std::uint32_t>(pass),
                        std::span<Vec3>(expected).subspan(i * c.width, c.width));
        }
    }
    const auto actual = r.film().sums();
    for (std::size_t i = 0; i < expected.size(); ++i) {
        if (std::memcmp(&actual[i], &expected[i], sizeof(Vec3)) != 0) {
            return ::testing::AssertionFailure() << "pixel " << i % c.width << ", local row " << i / c.width
                                                 << " differs: " << actual[i].x << " " << actual[i].y << " "
                                                 << actual[i].z << " instead of " << expected[i].x << " "
                                                 << expected[i].y << " " << expected[i].z;
        }
    }
    return ::testing::AssertionSuccess();
}

const Case kCases[] = {
    {1, 1, 3, false, {}},      // one pixel
    {37, 1, 2, false, {}},     // one row
    {1, 29, 2, false, {}},     // one column
    {23, 19, 3, false, {}},    // neither a multiple of any lane count
    {40, 33, 2, true, {}},     // another view
    {17, 21, 2, false, {2, 3}},  // a share of the rows
    {64, 48, 4, false, {}},    // enough paths for every material and depth
};

void expect_all_cases_equal(std::size_t workers) {
    for (const bool sky : {false, true}) {
        for (const Case& c : kCases) {
            SCOPED_TRACE(::testing::Message() << (sky ? "sky " : "cornell ") << c.width << "x" << c.height);
            EXPECT_TRUE(packets_equal_rows(sky, c, workers));
        }
    }
}

TEST(PacketIntegrator, PassesEqualTraceRowRowByRow) {
    expect_all_cases_equal(0);
    expect_all_cases_equal(1);
}

// Scenes the built-in ones do not cover: a lit checker floor among more
// spheres than the packed scan holds, and nothing at all.
TEST(PacketIntegrator, OtherScenesEqualTraceRow) {
    Scene lit = Scene::cornell_box();
    lit.objects[2].material = Checker{v3(0.8f, 0.8f, 0.8f), v3(0.2f, 0.3f, 0.4f), 0.25f};
    for (int i = 0; i < 20; ++i) {
        const float x = -0.9f + 0.09f * static_cast<float>(i);
        lit.objects.push_back({Sphere{v3(x, 0.05f, -0.8f), 0.05f}, Metal{v3(0.9f, 0.9f, 0.9f), 0.5f}});
    }
    Scene empty = Scene::sky_scene();
    empty.objects.clear();
    for (const Scene* scene : {&lit, &empty}) {
        EXPECT_TRUE(packets_equal_rows(false, {29, 23, 3, false, {}}, 0, scene));
    }
}

#ifdef CORVANE_HAVE_HIGHWAY
TEST(PacketIntegrator, EverySimdTargetGivesTheSameSums) {
    for (const std::int64_t target : hwy::SupportedAndGeneratedTargets()) {
        SCOPED_TRACE(hwy::TargetName(target));
        hwy::SetSupportedTargetsForTest(target);
        expect_all_cases_equal(0);
    }
    hwy::SetSupportedTargetsForTest(0);
}
#endif

}  // namespace
}  // namespace corvane
