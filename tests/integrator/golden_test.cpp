// Frames computed independently of this code base, as SHA-256 of the frame
// bytes. A mismatch means a rounding or a draw order changed.
#include <gtest/gtest.h>

#include <string>

#include "parallel/pool.hpp"
#include "corvane/renderer.hpp"
#include "support/golden_frames.hpp"

namespace corvane {
namespace {

using testing_support::golden_frames;
using testing_support::GoldenFrame;
using testing_support::sha256_hex;

std::vector<std::uint8_t> render(const GoldenFrame& g) {
    Renderer r(g.width, g.height, builtin_scene(g.scene));
    if (g.yaw != "-") r.set_camera(std::stof(g.yaw), std::stof(g.pitch));
    for (int i = 0; i < g.passes; ++i) r.render_pass();
    return r.film().to_rgba8();
}

TEST(Golden, FramesMatchTheIndependentRenderings) {
    const auto frames = golden_frames();
    ASSERT_GE(frames.size(), 4u) << "cannot read " << CORVANE_GOLDEN_FRAMES;
    for (const auto& g : frames) {
        const std::string name = g.scene + " " + std::to_string(g.width) + "x" + std::to_string(g.height);
        EXPECT_EQ(sha256_hex(render(g)), g.sha256) << name;
        pool::with_worker_limit(1, [&] { EXPECT_EQ(sha256_hex(render(g)), g.sha256) << name << ", one worker"; });
    }
}

}  // namespace
}  // namespace corvane
