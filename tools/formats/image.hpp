// An image read for comparison: three channels per pixel, rows from the top.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace corvane::cli {

enum class Encoding {
    eight_bit,  // values are the file's 8-bit codes, 0 to 255
    linear,     // values are the file's floats as they are
};

struct Image {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    Encoding encoding = Encoding::linear;
    std::vector<float> rgb;  // 3 * width * height values
};

// An image size given on the command line, for files that do not record one.
struct ImageSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// Thrown for a file that cannot be read as the image it claims to be; the
// message says what is wrong, without the file's name.
struct ImageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The largest side an image file may claim: the largest a render makes.
inline constexpr std::uint32_t kMaxFileSide = 1u << 20;

// A linear image as the renderer shows it: each value clamped to [0, 1],
// raised to 1/2.2 and rounded to a byte, by the film's own conversion.
// An 8-bit image comes back as it is.
Image as_eight_bit(const Image& image);

}  // namespace corvane::cli
