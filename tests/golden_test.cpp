// Frames computed independently of this code base, as SHA-256 of the frame
// bytes. A mismatch means a rounding or a draw order changed.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <fstream>
#include <sstream>
#include <string>

#include "corvane/pool.hpp"
#include "corvane/renderer.hpp"

namespace corvane {
namespace {

// Lower-case hex with two characters a byte, so the 32-byte digest gives 64 characters. The
// comparison with the stored text is exact, so the stored hashes must be lower case too.
std::string sha256_hex(const std::vector<std::uint8_t>& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) {
        static const char digits[] = "0123456789abcdef";
        // High half first: the byte 0xa3 becomes "a3".
        hex += digits[digest[i] >> 4];
        hex += digits[digest[i] & 15];
    }
    return hex;
}

struct GoldenFrame {
    std::string scene;
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    int passes = 0;
    std::string yaw;
    std::string pitch;
    std::string sha256;
};

std::vector<GoldenFrame> golden_frames() {
    // A file that cannot be opened yields an empty list, which the test's minimum of four frames
    // turns into a failure.
    std::ifstream file(CORVANE_GOLDEN_FRAMES);
    std::vector<GoldenFrame> frames;
    for (std::string line; std::getline(file, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream in(line);
        GoldenFrame g;
        in >> g.scene >> g.width >> g.height >> g.passes >> g.yaw >> g.pitch >> g.sha256;
        frames.push_back(g);
    }
    return frames;
}

std::vector<std::uint8_t> render(const GoldenFrame& g) {
    // Only "sky" passes true here; any other scene name passes false.
    Renderer r(g.width, g.height, g.scene == "sky");
    // A yaw of "-" keeps the renderer's default camera, and the pitch is then ignored. That is why
    // both angles stay strings until this point.
    if (g.yaw != "-") r.set_camera(std::stof(g.yaw), std::stof(g.pitch));
    for (int i = 0; i < g.passes; ++i) r.render_pass();
    return r.to_rgba8();
}

TEST(Golden, FramesMatchTheIndependentRenderings) {
    const auto frames = golden_frames();
    ASSERT_GE(frames.size(), 4u) << "cannot read " << CORVANE_GOLDEN_FRAMES;
    for (const auto& g : frames) {
        const std::string name = g.scene + " " + std::to_string(g.width) + "x" + std::to_string(g.height);
        EXPECT_EQ(sha256_hex(render(g)), g.sha256) << name;
        // Renders again from scratch with one worker: the frame bytes may not depend on how the
        // work is shared out.
        pool::with_worker_limit(1, [&] { EXPECT_EQ(sha256_hex(render(g)), g.sha256) << name << ", one worker"; });
    }
}

}  // namespace
}  // namespace corvane
