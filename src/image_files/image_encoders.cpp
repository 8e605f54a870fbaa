/*
 * Encodes finished images as whole files in memory: 8-bit RGBA as PNG through libspng, linear
 * floats as PFM by hand. encode_png configures an encoder context first and hands over the pixels
 * last, with check turning a failed library status into an exception. encode_pfm writes a short
 * text header and then the raw values, and shares no state with the PNG path.
 */
#include "image_files/image_encoders.hpp"

#include <spng.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace corvane::files {

namespace {

// Lets unique_ptr free the context on every way out, including a throw from check.
struct SpngDeleter {
    void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};

// gAMA stores the encoding exponent 1/2.2 times 100000.
constexpr std::uint32_t kGamma = 45455;

void check(int status, const char* what) {
    if (status != 0) throw std::runtime_error(std::string("PNG ") + what + ": " + spng_strerror(status));
}

}  // namespace

std::vector<std::uint8_t> encode_png(const std::vector<std::uint8_t>& rgba, std::uint32_t width,
                                     std::uint32_t height, const TextChunks& text) {
    const std::unique_ptr<spng_ctx, SpngDeleter> ctx(spng_ctx_new(SPNG_CTX_ENCODER));
    if (!ctx) throw std::bad_alloc();
    check(spng_set_option(ctx.get(), SPNG_ENCODE_TO_BUFFER, 1), "setup");

    spng_ihdr ihdr{};
    ihdr.width = width;
    ihdr.height = height;
    ihdr.bit_depth = 8;
    ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
    check(spng_set_ihdr(ctx.get(), &ihdr), "header");
    // The frame is encoded as exactly value^(1/2.2), and gAMA says just that.
    // An sRGB chunk would have colour-managed viewers decode with the sRGB
    // curve instead, whose linear toe reads dark values several times too
    // bright (code 10: 0.0030 against 0.0008).
    check(spng_set_gama_int(ctx.get(), kGamma), "gamma");

    std::vector<spng_text> chunks(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A longer keyword is cut to fit the fixed array. The chunk was value-initialised and its
        // last byte is never written, so the keyword stays terminated.
        std::strncpy(chunks[i].keyword, text[i].first.c_str(), sizeof chunks[i].keyword - 1);
        chunks[i].type = SPNG_TEXT;
        chunks[i].length = text[i].second.size();
        // Borrowed from `text`, which outlives the encoding; the cast is there because the
        // library's field is not const.
        chunks[i].text = const_cast<char*>(text[i].second.c_str());
    }
    if (!chunks.empty()) check(spng_set_text(ctx.get(), chunks.data(), static_cast<std::uint32_t>(chunks.size())), "text");

    check(spng_encode_image(ctx.get(), rgba.data(), rgba.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE), "encoding");
    std::size_t length = 0;
    int status = 0;
    // The library hands the buffer to the caller, to be released with free. It is owned before the
    // status is checked, so a throw there does not leak it.
    const std::unique_ptr<void, decltype(&std::free)> png(spng_get_png_buffer(ctx.get(), &length, &status),
                                                          &std::free);
    check(status, "buffer");
    const auto* bytes = static_cast<const std::uint8_t*>(png.get());
    return {bytes, bytes + length};
}

// `average` must hold width * height * 3 values, since the rows are indexed directly.
std::vector<std::uint8_t> encode_pfm(std::uint64_t width, std::uint64_t height, std::span<const float> average) {
    const std::string header = "PF\n" + std::to_string(width) + " " + std::to_string(height) + "\n-1.0\n";
    std::vector<std::uint8_t> file(header.begin(), header.end());
    file.reserve(header.size() + average.size() * 4);
    const auto append = [&file](float value) {
        std::uint8_t bytes[4];
        std::memcpy(bytes, &value, 4);
        // The header's negative scale declares little-endian data, so a big-endian machine has to
        // swap each value.
        if constexpr (std::endian::native == std::endian::big) std::reverse(bytes, bytes + 4);
        file.insert(file.end(), bytes, bytes + 4);
    };
    const std::size_t row_values = static_cast<std::size_t>(width) * 3;
    // The test comes before the decrement, so the unsigned counter stops after row 0: height 3
    // visits rows 2, 1, 0, and height 0 visits none.
    for (std::uint64_t y = height; y-- > 0;) {  // PFM rows run from the bottom
        for (std::size_t i = 0; i < row_values; ++i) append(average[y * row_values + i]);
    }
    return file;
}

}  // namespace corvane::files
