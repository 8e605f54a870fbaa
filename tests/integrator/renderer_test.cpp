/*
 * Checks that a renderer's accumulated pixel sums follow from scene, size, view, seed and pass
 * count alone. Reference sums come from a second renderer or a direct trace_rows call and are
 * compared without tolerance, so two paths that add in a different order would fail. Camera and
 * seed changes clear the accumulation and restore() puts one back; the passes run afterwards show
 * that it continues correctly. Bad sizes, a zero stride and a buffer of the wrong length must
 * throw std::invalid_argument.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <utility>

#include "integrator/integrator.hpp"
#include "parallel/pool.hpp"
#include "corvane/renderer.hpp"

namespace corvane {
namespace {

// The copy lets the result outlive the renderer, which render() destroys on return.
std::vector<Vec3> sums_of(const Renderer& r) {
    const auto sums = r.film().sums();
    return {sums.begin(), sums.end()};
}

// An empty range also counts as all zero, so the tests that expect true check the number of sums
// first.
bool all_zero(std::span<const Vec3> sums) {
    return std::all_of(sums.begin(), sums.end(), [](Vec3 s) { return s == Vec3{}; });
}

std::vector<Vec3> render(std::uint64_t w, std::uint64_t h, bool sky, int passes) {
    Renderer r(w, h, sky ? Scene::sky_scene() : Scene::cornell_box());
    for (int i = 0; i < passes; ++i) r.render_pass();
    return sums_of(r);
}

TEST(Renderer, StartsEmptyAndCountsPasses) {
    Renderer r(24, 18, Scene::cornell_box());
    EXPECT_EQ(r.samples(), 0u);
    EXPECT_EQ(r.film().sums().size(), 24u * 18u);
    EXPECT_TRUE(all_zero(r.film().sums()));
    r.render_pass();
    r.render_pass();
    EXPECT_EQ(r.samples(), 2u);
    EXPECT_FALSE(all_zero(r.film().sums()));
}

TEST(Renderer, CameraChangeRestartsAccumulation) {
    Renderer r(16, 12, Scene::sky_scene());
    for (int i = 0; i < 3; ++i) r.render_pass();
    r.set_camera(0.3f, 0.1f);
    EXPECT_EQ(r.samples(), 0u);
    EXPECT_EQ(r.film().sums().size(), 16u * 12u);
    EXPECT_TRUE(all_zero(r.film().sums()));
    EXPECT_EQ(r.camera(), Camera(r.scene(), 16, 12, 0.3f, 0.1f));
    EXPECT_EQ(r.yaw(), 0.3f);
    EXPECT_EQ(r.pitch(), 0.1f);
    EXPECT_EQ(r.scene().objects.size(), 6u);

    // Afterwards it accumulates exactly as a fresh renderer with that view.
    Renderer fresh(16, 12, Scene::sky_scene());
    fresh.set_camera(0.3f, 0.1f);
    r.render_pass();
    fresh.render_pass();
    EXPECT_EQ(sums_of(r), sums_of(fresh));
}

// Another seed: another image of the same view, itself the same for any
// worker count; back to seed 0, the usual image.
TEST(Renderer, AnotherSeedIsAnotherImageOfTheSameView) {
    const auto render_with = [](std::uint32_t seed, std::size_t workers) {
        Renderer r(24, 16, Scene::cornell_box());
        // This pass must be thrown away by set_seed. If it stayed in the sums, the seed 0 case
        // would hold three passes and differ from the two in `usual`.
        r.render_pass();
        r.set_seed(seed);
        EXPECT_EQ(r.samples(), 0u) << "a new seed starts afresh";
        r.set_max_workers(workers);
        for (int i = 0; i < 2; ++i) r.render_pass();
        return sums_of(r);
    };
    const auto usual = render(24, 16, false, 2);
    EXPECT_EQ(render_with(0, 0), usual);
    const auto seeded = render_with(7, 0);
    EXPECT_NE(seeded, usual);
    EXPECT_EQ(render_with(7, 1), seeded);
    EXPECT_NE(render_with(8, 0), seeded);
}

TEST(Renderer, ImageIsTheSameForAnyWorkerCount) {
    const auto all = render(40, 30, false, 3);
    std::vector<Vec3> one;
    pool::with_worker_limit(1, [&] {
        EXPECT_EQ(pool::worker_count(), 1u);
        one = render(40, 30, false, 3);
    });
    EXPECT_EQ(all, one);
}

TEST(Renderer, AOneRowImageTracesRowZero) {
    Renderer r(8, 1, Scene::sky_scene());
    r.render_pass();
    std::vector<Vec3> by_hand(8);
    // Repeats the renderer's first pass directly: share {0, 1} starts at row 0 with stride 1, the
    // 0 after it is the pass number, and by_hand starts at zero like a new film.
    trace_rows({FlatScene(r.scene()), r.camera(), 8, 1, {0, 1}, 0, by_hand});
    EXPECT_EQ(sums_of(r), by_hand);
}

TEST(Renderer, AnEmptyImageIsRefused) {
    for (const auto& [width, height] : {std::pair{0u, 4u}, std::pair{5u, 0u}, std::pair{0u, 0u}}) {
        // A try block instead of EXPECT_THROW lets the message be compared too; ADD_FAILURE does
        // not end the loop, so the remaining sizes are still tried.
        try {
            Renderer r(width, height, Scene::cornell_box());
            ADD_FAILURE() << width << "x" << height << " was accepted";
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "image width and height must be at least 1");
        }
    }
}

// Renders each share of a split on its own and looks its rows up in the whole image. Stride 10
// exceeds the 7 rows, so some shares hold no row and must still build and render.
TEST(Renderer, RowSharesTogetherHoldTheWholeImage) {
    const std::vector<Vec3> whole = render(9, 7, true, 2);
    for (const std::uint64_t stride : {1u, 2u, 3u, 10u}) {
        for (std::uint64_t first = 0; first < stride; ++first) {
            const RowShare share{first, stride};
            Renderer part(9, 7, Scene::sky_scene(), share);
            part.render_pass();
            part.render_pass();
            ASSERT_EQ(part.film().sums().size(), 9 * share.rows_of(7));
            for (std::uint64_t local = 0; local < share.rows_of(7); ++local) {
                const std::uint64_t y = share.image_row(local);
                for (std::uint64_t x = 0; x < 9; ++x) {
                    // A share's rows are packed without gaps: local row 2, x = 4 is sum 2 * 9 + 4
                    // = 22, whichever image row y it stands for.
                    EXPECT_EQ(part.film().sums()[local * 9 + x], whole[y * 9 + x]) << first << "/" << stride << " row " << y;
                }
            }
        }
    }
    EXPECT_THROW(Renderer(4, 4, Scene::cornell_box(), RowShare{0, 0}), std::invalid_argument);
}

TEST(Renderer, RestoredStateContinuesTheSameAccumulation) {
    Renderer first(12, 8, Scene::cornell_box());
    first.set_camera(0.2f, 0.1f);
    first.render_pass();
    Renderer resumed(12, 8, Scene::cornell_box());
    // The view has to be set before restore(), since set_camera clears the sums and the sample
    // count.
    resumed.set_camera(0.2f, 0.1f);
    resumed.restore(first.samples(), first.film().sums());
    first.render_pass();
    resumed.render_pass();
    EXPECT_EQ(resumed.samples(), 2u);
    EXPECT_EQ(sums_of(resumed), sums_of(first));

    // Has 95 sums for 96 pixels. The count 5 differs from the current 2, so a restore that set the
    // count before checking the length would be caught.
    const std::vector<Vec3> short_by_one(12 * 8 - 1);
    EXPECT_THROW(resumed.restore(5, short_by_one), std::invalid_argument);
    EXPECT_EQ(resumed.samples(), 2u) << "a refused restore changes nothing";
}

// Passing both ends of b makes std::equal return false for different lengths instead of reading
// past the shorter span.
bool same_features(std::span<const FeatureSums> a, std::span<const FeatureSums> b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const FeatureSums& x, const FeatureSums& y) {
        return x.odd == y.odd && x.albedo == y.albedo && x.normal == y.normal &&
               x.inverse_distance == y.inverse_distance;
    });
}

// The features cost passes time but never touch the sums; turned on after
// passes they hold exactly what a resume from the sums alone would.
TEST(Renderer, FeaturesOnlyWhenAskedAndTheSumsTheSameEitherWay) {
    for (const bool sky : {false, true}) {
        SCOPED_TRACE(sky ? "sky" : "cornell");
        const Scene scene = sky ? Scene::sky_scene() : Scene::cornell_box();
        Renderer plain(14, 9, scene);
        Renderer kept(14, 9, scene);
        kept.keep_features(true);
        Renderer late(14, 9, scene);
        EXPECT_FALSE(plain.keeps_features());
        for (int pass = 0; pass < 5; ++pass) {
            // Turned on ahead of the third pass, so `late` gathers features in passes 2, 3 and 4
            // and ends with a count of 3.
            if (pass == 2) late.keep_features(true);
            plain.render_pass();
            kept.render_pass();
            late.render_pass();
        }
        EXPECT_EQ(sums_of(kept), sums_of(plain));
        EXPECT_EQ(sums_of(late), sums_of(plain));
        EXPECT_TRUE(plain.film().features().empty());
        EXPECT_EQ(kept.film().feature_passes(), 5u);
        EXPECT_EQ(late.film().feature_passes(), 3u);

        Renderer resumed(14, 9, scene);
        resumed.keep_features(true);
        Renderer two(14, 9, scene);
        for (int pass = 0; pass < 2; ++pass) two.render_pass();
        resumed.restore(2, two.film().sums());
        for (int pass = 2; pass < 5; ++pass) resumed.render_pass();
        EXPECT_TRUE(same_features(late.film().features(), resumed.film().features()));
        EXPECT_EQ(late.film().variance(), resumed.film().variance());

        late.set_camera(0.3f, 0.1f);
        EXPECT_TRUE(late.keeps_features()) << "a new view keeps the setting";
        EXPECT_EQ(late.film().feature_passes(), 0u);
    }
}

TEST(Renderer, WorkerLimitStaysWithinThePool) {
    Renderer r(4, 4, Scene::cornell_box());
    const std::size_t all = r.workers();
    EXPECT_GE(all, 1u);
    r.set_max_workers(1);
    EXPECT_EQ(r.workers(), 1u);
    r.set_max_workers(4096);
    EXPECT_EQ(r.workers(), all);
    r.set_max_workers(0);
    EXPECT_EQ(r.workers(), all);
}

TEST(Renderer, RefusesASizeWhoseBufferCannotBeSized) {
    // The pixel count (2^32 - 1)^2 = 2^64 - 2^33 + 1 still fits in 64 bits, but the byte size of
    // that many Vec3 does not. With 2^64 - 1 by 2 the pixel count itself overflows and would wrap
    // to 2^64 - 2.
    const std::uint64_t huge = std::numeric_limits<std::uint32_t>::max();
    EXPECT_THROW(Renderer(huge, huge, Scene::cornell_box()), std::invalid_argument);
    EXPECT_THROW(Renderer(std::numeric_limits<std::uint64_t>::max(), 2, Scene::cornell_box()), std::invalid_argument);
}

}  // namespace
}  // namespace corvane
