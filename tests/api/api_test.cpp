// The flat API on the process-wide renderer; nothing here poisons it
// (that lives in its own process, api_lifecycle_test).
#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>
#include <cmath>
#include <utility>

#include "corvane/api.hpp"

namespace corvane {
namespace {

// Passes rendered in one call of eight and in two calls of four must give the same bytes, so how
// passes are split into calls must not show in the frame.
TEST(Api, PassesAddUpAcrossCallsAndInitStartsAfresh) {
    pt_init(32, 24, false);
    pt_render(8);
    const auto eight = pt_frame();
    // The same size again must still drop the eight samples already taken. If they stayed, the two
    // calls below would end at sixteen and the frame would no longer compare with the first.
    pt_init(32, 24, false);
    EXPECT_EQ(pt_samples(), 0u);
    pt_render(4);
    pt_render(4);
    EXPECT_EQ(pt_samples(), 8u);
    EXPECT_EQ(pt_frame(), eight);
    pt_render(0);
    EXPECT_EQ(pt_samples(), 8u) << "pt_render(0) runs no pass";
}

TEST(Api, CameraChangeRestartsFromBlack) {
    pt_init(16, 12, true);
    pt_render(3);
    pt_set_camera(0.3f, 0.1f);
    EXPECT_EQ(pt_samples(), 0u);
    const auto frame = pt_frame();
    ASSERT_EQ(frame.size(), 16u * 12u * 4u);
    // Every fourth byte is alpha, so an empty frame is opaque black and not all zeros.
    for (std::size_t i = 0; i < frame.size(); ++i) EXPECT_EQ(frame[i], i % 4 == 3 ? 255 : 0);
}

TEST(Api, RefusedSizesLeaveTheRendererAndTheLockUntouched) {
    pt_init(8, 6, false);
    pt_render(2);
    const std::uint32_t max = std::numeric_limits<std::uint32_t>::max();
    // For the last pair even the byte count overflows: 4 * (2^32 - 1)^2 is about 7.4e19, past the
    // 1.8e19 that 64 bits hold.
    const std::pair<std::uint32_t, std::uint32_t> refused[] = {{0, 6}, {8, 0}, {0, 0}, {max, max}};
    for (const auto& [w, h] : refused) {
        EXPECT_THROW(pt_init(w, h, false), std::invalid_argument) << w << "x" << h;
    }
    // The two samples from before the refusals are still there.
    EXPECT_EQ(pt_samples(), 2u);
    EXPECT_EQ(pt_frame().size(), 8u * 6u * 4u);
}

TEST(Api, NonFiniteAnglesGiveABlackFrameNotACrash) {
    const float inf = std::numeric_limits<float>::infinity();
    for (const bool sky : {false, true}) {
        for (const auto& [yaw, pitch] : {std::pair{NAN, 0.0f}, std::pair{0.0f, inf}, std::pair{-inf, NAN}}) {
            pt_init(12, 9, sky);
            pt_set_camera(yaw, pitch);
            pt_render(2);
            const auto frame = pt_frame();
            ASSERT_EQ(frame.size(), 12u * 9u * 4u);
            for (std::size_t i = 0; i < frame.size(); ++i) EXPECT_EQ(frame[i], i % 4 == 3 ? 255 : 0);
        }
    }
    pt_init(12, 9, true);
    pt_set_camera(1e30f, -3e38f);  // huge but finite: an ordinary view
    pt_render(1);
    EXPECT_EQ(pt_samples(), 1u);
}

}  // namespace
}  // namespace corvane
