// The independently computed frames in tests/data/golden_frames.txt, and
// the hash they are compared by.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace corvane::testing_support {

struct GoldenFrame {
    std::string scene;  // cornell or sky
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    int passes = 0;
    std::string yaw;  // "-" when the start view is kept
    std::string pitch;
    std::string sha256;
    std::string line;  // as written in the file
};

std::vector<GoldenFrame> golden_frames();

std::string sha256_hex(const std::vector<std::uint8_t>& bytes);

}  // namespace corvane::testing_support
