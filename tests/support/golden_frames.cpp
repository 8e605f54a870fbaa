/*
 * Parses the table of reference frames, one per line of fields separated by white space, and
 * hashes bytes to the hex text such a line can hold.
 */
#include "support/golden_frames.hpp"

#include <openssl/evp.h>

#include <fstream>
#include <sstream>

namespace corvane::testing_support {

std::vector<GoldenFrame> golden_frames() {
    // A file that cannot be opened gives an empty list, not an error.
    std::ifstream file(CORVANE_GOLDEN_FRAMES);
    std::vector<GoldenFrame> frames;
    for (std::string line; std::getline(file, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream in(line);
        GoldenFrame g;
        in >> g.scene >> g.width >> g.height >> g.passes >> g.yaw >> g.pitch >> g.sha256;
        g.line = line;
        frames.push_back(g);
    }
    return frames;
}

std::string sha256_hex(const std::vector<std::uint8_t>& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) {
        // High half first: the byte 0xa7 becomes "a7".
        hex += digits[digest[i] >> 4];
        hex += digits[digest[i] & 15];
    }
    return hex;
}

}  // namespace corvane::testing_support
