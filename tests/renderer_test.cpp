/*
 * Checks how a Renderer accumulates passes: the sample count and the sums grow together, and a
 * camera change clears both. Images are compared with exact float equality, against a fresh
 * renderer, a single worker or a row traced by hand, so even a rounding difference fails.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <stdexcept>

#include "corvane/pool.hpp"
#include "corvane/renderer.hpp"

namespace corvane {
namespace {

// True for an empty vector as well, so callers that expect a cleared buffer check its size too.
bool all_zero(const std::vector<Vec3>& sums) {
    return std::all_of(sums.begin(), sums.end(), [](Vec3 s) { return s == Vec3{}; });
}

std::vector<Vec3> render(std::uint64_t w, std::uint64_t h, bool sky, int passes) {
    Renderer r(w, h, sky);
    for (int i = 0; i < passes; ++i) r.render_pass();
    return r.accum;
}

TEST(Renderer, StartsEmptyAndCountsPasses) {
    Renderer r(24, 18, false);
    EXPECT_EQ(r.samples, 0u);
    EXPECT_EQ(r.accum.size(), 24u * 18u);
    EXPECT_TRUE(all_zero(r.accum));
    r.render_pass();
    r.render_pass();
    EXPECT_EQ(r.samples, 2u);
    EXPECT_FALSE(all_zero(r.accum));
}

TEST(Renderer, CameraChangeRestartsAccumulation) {
    Renderer r(16, 12, true);
    for (int i = 0; i < 3; ++i) r.render_pass();
    r.set_camera(0.3f, 0.1f);
    EXPECT_EQ(r.samples, 0u);
    EXPECT_EQ(r.accum.size(), 16u * 12u);
    EXPECT_TRUE(all_zero(r.accum));
    EXPECT_EQ(r.camera, Camera(r.scene, 16, 12, 0.3f, 0.1f));
    EXPECT_EQ(r.scene.objects.size(), 6u);

    // Afterwards it accumulates exactly as a fresh renderer with that view.
    Renderer fresh(16, 12, true);
    fresh.set_camera(0.3f, 0.1f);
    r.render_pass();
    fresh.render_pass();
    // Holds only if the reset also restarts the pass number, which trace_row takes as an input.
    EXPECT_EQ(r.accum, fresh.accum);
}

TEST(Renderer, ImageIsTheSameForAnyWorkerCount) {
    const auto all = render(40, 30, false, 3);
    std::vector<Vec3> one;
    pool::with_worker_limit(1, [&] {
        // Confirms that the limit is in force, or the comparison below could set two equal runs
        // side by side.
        EXPECT_EQ(pool::worker_count(), 1u);
        one = render(40, 30, false, 3);
    });
    EXPECT_EQ(all, one);
}

TEST(Renderer, AOneRowImageTracesRowZero) {
    Renderer r(8, 1, true);
    r.render_pass();
    std::vector<Vec3> by_hand(8);
    r.trace_row(0, 0, by_hand);
    EXPECT_EQ(r.accum, by_hand);
}

TEST(Renderer, ZeroWidthPassFailsAndDropsTheBuffer) {
    Renderer r(0, 4, false);
    try {
        r.render_pass();
        FAIL() << "a pass of width 0 ran";
    } catch (const std::invalid_argument& e) {
        // This is the pool's own message for a zero chunk length: the width reaches it as the
        // length of a row. The failed pass must not be counted.
        EXPECT_STREQ(e.what(), "chunk_size must not be zero");
    }
    EXPECT_EQ(r.samples, 0u);
    EXPECT_TRUE(r.accum.empty());
}

TEST(Renderer, RefusesASizeWhoseBufferCannotBeSized) {
    // The square of 2^32 - 1 still fits in 64 bits, but no vector can hold that many Vec3. In the
    // second case below, the pixel count itself overflows, so both checks are needed.
    const std::uint64_t huge = std::numeric_limits<std::uint32_t>::max();
    EXPECT_THROW(Renderer(huge, huge, false), std::invalid_argument);
    EXPECT_THROW(Renderer(std::numeric_limits<std::uint64_t>::max(), 2, false), std::invalid_argument);
}

}  // namespace
}  // namespace corvane
