// The flat API on the process-wide renderer; nothing here poisons it
// (that lives in its own process, api_lifecycle_test).
#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

#include "corvane/api.hpp"

namespace corvane {
namespace {

// Equal frames for 8 passes in one call and for 4 + 4 in two mean a pass may depend on its index
// and the view, but not on how the calls are split. The second pt_init has to bring the count back
// to 0, or the last counts would be 16.
TEST(Api, PassesAddUpAcrossCallsAndInitStartsAfresh) {
    pt_init(32, 24, false);
    pt_render(8);
    const auto eight = pt_frame();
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
    // Four bytes a pixel: indices 3, 7, 11 and so on are alpha, opaque even with no pass done, and
    // the rest are black.
    for (std::size_t i = 0; i < frame.size(); ++i) EXPECT_EQ(frame[i], i % 4 == 3 ? 255 : 0);
}

TEST(Api, RefusedSizesLeaveTheRendererAndTheLockUntouched) {
    pt_init(8, 6, false);
    pt_render(2);
    const std::uint32_t max = std::numeric_limits<std::uint32_t>::max();
    // For {max, max} a pixel count taken in 32 bits would wrap to 1 and look like a valid size.
    const std::pair<std::uint32_t, std::uint32_t> refused[] = {{0, 6}, {8, 0}, {0, 0}, {max, max}};
    for (const auto& [w, h] : refused) {
        EXPECT_THROW(pt_init(w, h, false), std::invalid_argument) << w << "x" << h;
    }
    // Still the 2 passes and 192 bytes from before the loop, so a size has to be refused before
    // the old renderer is replaced.
    EXPECT_EQ(pt_samples(), 2u);
    EXPECT_EQ(pt_frame().size(), 8u * 6u * 4u);
}

TEST(Api, HostThreadsCallingAtOnceGetConsistentFrames) {
    // Each frame must belong to some installed renderer: one of these sizes.
    const std::pair<std::uint32_t, std::uint32_t> sizes[] = {{8, 6}, {12, 4}, {5, 5}};
    pt_init(8, 6, false);
    std::atomic<int> bad{0};
    std::vector<std::thread> hosts;
    for (unsigned seed = 0; seed < 4; ++seed) {
        hosts.emplace_back([&, seed] {
            std::mt19937 random(seed);
            for (int i = 0; i < 60; ++i) {
                switch (random() % 6) {
                case 0: {
                    const auto& [w, h] = sizes[random() % 3];
                    pt_init(w, h, random() % 2 == 1);
                    break;
                }
                case 1: pt_render(1 + random() % 2); break;
                case 2: {
                    // Another host may call pt_init between any two calls here, so the frame is
                    // checked against all the sizes, 192, 192 or 100 bytes, and not against the
                    // one this thread set last.
                    const auto frame = pt_frame();
                    bool known = false;
                    for (const auto& [w, h] : sizes) known = known || frame.size() == 4u * w * h;
                    for (std::size_t a = 3; a < frame.size(); a += 4) known = known && frame[a] == 255;
                    if (!known) bad.fetch_add(1);
                    break;
                }
                case 3: (void)pt_samples(); break;
                case 4: pt_set_camera(0.1f * static_cast<float>(random() % 5), 0.2f); break;
                default:
                    if (pt_threads() < 1) bad.fetch_add(1);
                }
            }
        });
    }
    // The threads capture locals by reference, so they have to end before `bad` is read and the
    // locals go.
    for (auto& h : hosts) h.join();
    EXPECT_EQ(bad.load(), 0);
}

}  // namespace
}  // namespace corvane
