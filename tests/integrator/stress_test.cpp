// Several host threads call the six functions at random for a bounded time.
// Run under the ThreadSanitizer preset too (std::thread pool).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

#include "corvane/api.hpp"
#include "api/global_renderer.hpp"

namespace corvane {
namespace {

struct Size {
    std::uint32_t width;
    std::uint32_t height;
};
// Every renderer the threads install has one of these sizes.
constexpr Size kSizes[] = {{8, 6}, {12, 4}, {5, 5}, {1, 7}};

// A frame passes when its length fits a size in kSizes and its fourth bytes are all 255. 8x6 and
// 12x4 both need 192 bytes, so they cannot be told apart here; an empty frame fits no size and
// fails.
bool consistent(const std::vector<std::uint8_t>& frame) {
    bool known = false;
    for (const Size& s : kSizes) known = known || frame.size() == std::size_t{4} * s.width * s.height;
    for (std::size_t a = 3; known && a < frame.size(); a += 4) known = frame[a] == 255;
    return known;
}

// One random call; false when it saw something inconsistent.
bool random_call(std::mt19937& random) {
    switch (random() % 7) {
    case 0: {
        const Size& s = kSizes[random() % std::size(kSizes)];
        pt_init(s.width, s.height, random() % 2 == 1);
        return true;
    }
    case 1:
        try {
            // Both widths come with height 0, so either call must throw. An exception of another
            // type would leave the thread function and end the process.
            pt_init(random() % 2 == 0 ? 0 : 3, 0, false);
            return false;
        } catch (const std::invalid_argument&) {
            return true;
        }
    case 2: pt_render(random() % 3); return true;
    case 3: return consistent(pt_frame());
    case 4: (void)pt_samples(); return true;
    case 5: {
        const float angles[] = {0.0f, 0.3f, -1.2f, NAN, INFINITY};
        pt_set_camera(angles[random() % 5], angles[random() % 5]);
        return true;
    }
    default: return pt_threads() >= 1;
    }
}

TEST(Stress, HostThreadsCallingAtRandomNeitherRaceNorCorrupt) {
    constexpr auto kBudget = std::chrono::milliseconds(1500);
    constexpr int kMostCalls = 2000;  // per thread
    // Installs a listed size before the threads start, so a pt_frame drawn ahead of any random
    // pt_init still has a frame that consistent can accept.
    pt_init(kSizes[0].width, kSizes[0].height, false);

    std::atomic<int> inconsistent{0};
    std::atomic<int> calls{0};
    const auto deadline = std::chrono::steady_clock::now() + kBudget;
    std::vector<std::thread> hosts;
    for (unsigned seed = 0; seed < 4; ++seed) {
        // seed is captured by value because the loop goes on changing it. The counters are
        // captured by reference, which holds because the threads are joined before the counters go
        // away.
        hosts.emplace_back([&, seed] {
            std::mt19937 random(seed);
            for (int i = 0; i < kMostCalls && std::chrono::steady_clock::now() < deadline; ++i) {
                if (!random_call(random)) inconsistent.fetch_add(1);
                calls.fetch_add(1);
            }
        });
    }
    for (auto& h : hosts) h.join();

    EXPECT_EQ(inconsistent.load(), 0);
    // Without a lower bound the test could pass having hardly called anything.
    EXPECT_GT(calls.load(), 100);
    EXPECT_FALSE(RENDERER.poisoned);
    EXPECT_TRUE(consistent(pt_frame()));
}

}  // namespace
}  // namespace corvane
