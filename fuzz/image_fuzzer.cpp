// Fuzzes the decoders of the images `corvane compare` reads: the first byte
// picks the format (and, for raw RGBA, the size given with --size), the rest
// is the file. A file is either refused with ImageError or decodes to an
// image whose values fit its size and its encoding; nothing reads past the
// input, and nothing allocates more than the input could fill.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "formats/exr_format.hpp"
#include "formats/image.hpp"
#include "formats/image_decoders.hpp"

namespace {

void require(bool condition) {
    if (!condition) std::abort();
}

corvane::cli::Image decode(std::uint8_t choice, std::span<const std::uint8_t> file) {
    using namespace corvane::cli;
    switch (choice % 4) {
    case 0: return decode_png(file);
    case 1: return decode_pfm(file);
    case 2: return decode_exr(file);
    default: {
        const auto side = static_cast<std::uint32_t>(1 + choice / 4 % 8);
        return decode_raw_rgba8(file, {side, static_cast<std::uint32_t>(1 + choice / 32)});
    }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace corvane::cli;
    if (size == 0) return 0;
    Image image;
    try {
        image = decode(data[0], std::span<const std::uint8_t>(data + 1, size - 1));
    } catch (const ImageError&) {
        return 0;
    }
    require(image.width >= 1 && image.height >= 1 && image.width <= kMaxFileSide && image.height <= kMaxFileSide);
    require(image.rgb.size() == std::size_t{image.width} * image.height * 3);
    for (const float value : image.rgb) {
        if (image.encoding == Encoding::linear) require(std::isfinite(value));
        else require(value >= 0.0f && value <= 255.0f && value == std::floor(value));
    }
    return 0;
}
