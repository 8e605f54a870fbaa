#include "formats/image.hpp"

#include "corvane/film.hpp"

namespace corvane::cli {

Image as_eight_bit(const Image& image) {
    if (image.encoding == Encoding::eight_bit) return image;
    // One pass whose sums are the values: the film's average is then the
    // value itself, and to_rgba8 applies exactly the renderer's rule.
    const std::size_t pixels = image.rgb.size() / 3;
    std::vector<Vec3> sums(pixels);
    for (std::size_t i = 0; i < pixels; ++i) sums[i] = {image.rgb[3 * i], image.rgb[3 * i + 1], image.rgb[3 * i + 2]};
    Film film(image.width, image.height);
    film.restore(1, std::move(sums));
    const std::vector<std::uint8_t> rgba = film.to_rgba8();

    Image converted{image.width, image.height, Encoding::eight_bit, std::vector<float>(pixels * 3)};
    for (std::size_t i = 0; i < pixels; ++i) {
        for (std::size_t c = 0; c < 3; ++c) converted.rgb[3 * i + c] = rgba[4 * i + c];
    }
    return converted;
}

}  // namespace corvane::cli
