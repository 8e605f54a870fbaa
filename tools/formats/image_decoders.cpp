/*
 * Decodes PNG, PFM and raw RGBA files held in memory into one form: three floats per pixel, rows
 * from the top. Each decoder compares the size the image claims with the file's length before it
 * allocates the pixels, and reports a bad file as ImageError. PNG goes through spng; PFM is parsed
 * here, its text header first and then its floats; raw files have no header, so the caller gives
 * their size. The check for finite values is needed only for float formats, since 8-bit codes
 * cannot hold anything else.
 */
#include "formats/image_decoders.hpp"

#include <spng.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::cli {

namespace {

// Lets a unique_ptr own the context, so it is freed on the paths that throw too.
struct SpngDeleter {
    void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};

// Deflate expands at most about 1032 to 1, and a 1-bit pixel is an eighth of
// a byte, so no PNG holds more than 8256 pixels per byte of file: a header
// claiming more is refused before its pixels are allocated.
constexpr std::uint64_t kMaxPngPixelsPerByte = 8300;

// Ancillary chunks are not used; this bounds what spng keeps of them.
constexpr std::size_t kPngChunkCacheLimit = std::size_t{1} << 24;

std::string png_problem(int status) { return std::string("not a readable PNG file: ") + spng_strerror(status); }

std::string size_text(std::uint64_t width, std::uint64_t height) {
    return std::to_string(width) + "x" + std::to_string(height);
}

// Reads a PFM header from the start of the file, token by token, checking
// every step against the end.
class HeaderReader {
public:
    explicit HeaderReader(std::span<const std::uint8_t> file) : file_(file) {}

    // False at the end of the file, so a loop over spaces stops there, and a caller that needs a
    // space after a token also learns that the file has ended.
    bool at_space() const {
        if (at_ >= file_.size()) return false;
        const char c = static_cast<char>(file_[at_]);
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
    }
    void skip_spaces() {
        while (at_space()) ++at_;
    }
    // The characters up to the next space (at most `longest` of them).
    std::string_view token(std::size_t longest) {
        // The returned view points into the file's own bytes and copies nothing, so it must not
        // outlive them.
        const std::size_t start = at_;
        while (at_ < file_.size() && !at_space() && at_ - start <= longest) ++at_;
        return {reinterpret_cast<const char*>(file_.data()) + start, at_ - start};
    }
    std::size_t position() const { return at_; }
    void advance() { ++at_; }

private:
    std::span<const std::uint8_t> file_;
    std::size_t at_ = 0;
};

// Returns a side from 1 to kMaxFileSide. That upper bound matters later: even 2^20 by 2^20 pixels
// of 12 bytes stay far below the range of 64 bits, so the size computed from the sides cannot
// wrap.
std::uint32_t pfm_side(HeaderReader& header, const char* which) {
    header.skip_spaces();
    const std::string_view text = header.token(10);
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The number must use up the whole token: "12x" converts to 12 but stops before the x, and is
    // refused.
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < 1 || value > kMaxFileSide) {
        throw ImageError(std::string("not a readable PFM file: its ") + which + " is not a whole number from 1 to " +
                         std::to_string(kMaxFileSide));
    }
    return value;
}

// Only the sign is used by the decoder, as the byte order: negative means little-endian. The size
// of the number is checked but not applied to the pixels.
double pfm_scale(HeaderReader& header) {
    header.skip_spaces();
    const std::string_view text = header.token(32);
    double value = 0.0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars also accepts "inf" and "nan", hence the separate test; a zero would give no
    // usable sign.
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || !std::isfinite(value) ||
        value == 0.0) {
        throw ImageError("not a readable PFM file: its scale is not a finite number other than 0");
    }
    // A single space character ends the header; the pixels follow it.
    if (!header.at_space()) throw ImageError("not a readable PFM file: the header ends without the pixels");
    // Exactly one character is passed over. Skipping every space would also swallow pixel bytes
    // that happen to look like one, such as 0x20 or 0x0a.
    header.advance();
    return value;
}

// Reverses the bytes only when the file's order differs from the host's. The copies through memcpy
// are needed because the header's length is arbitrary, so the pixels may not be aligned for a
// float.
float pfm_value(const std::uint8_t* bytes, bool little_endian) {
    std::uint8_t ordered[4];
    std::memcpy(ordered, bytes, 4);
    if (little_endian != (std::endian::native == std::endian::little)) std::reverse(ordered, ordered + 4);
    float value = 0.0f;
    std::memcpy(&value, ordered, 4);
    return value;
}

}  // namespace

Image decode_png(std::span<const std::uint8_t> file) {
    const std::unique_ptr<spng_ctx, SpngDeleter> ctx(spng_ctx_new(0));
    // The only failure here that is not the file's fault, so it is not an ImageError.
    if (!ctx) throw std::bad_alloc();
    spng_set_image_limits(ctx.get(), kMaxFileSide, kMaxFileSide);
    spng_set_chunk_limits(ctx.get(), file.size(), kPngChunkCacheLimit);
    if (const int status = spng_set_png_buffer(ctx.get(), file.data(), file.size()); status != 0) {
        throw ImageError(png_problem(status));
    }
    spng_ihdr ihdr{};
    // The header is read on its own first, so that the checks below run before any pixel memory is
    // taken.
    if (const int status = spng_get_ihdr(ctx.get(), &ihdr); status != 0) throw ImageError(png_problem(status));
    if (ihdr.bit_depth == 16) throw ImageError("a 16-bit PNG; compare reads 8-bit PNGs");
    const std::uint64_t pixels = std::uint64_t{ihdr.width} * ihdr.height;
    // A file of 100 bytes may claim up to 830,000 pixels, so 1000x1000 is refused.
    if (pixels > kMaxPngPixelsPerByte * file.size()) {
        throw ImageError("not a readable PNG file: " + std::to_string(file.size()) + " bytes cannot hold a " +
                         size_text(ihdr.width, ihdr.height) + " image");
    }

    std::size_t bytes = 0;
    // Asking for RGBA8 makes spng expand palette, grey and low-depth images alike to four bytes
    // per pixel, so one copy loop serves them all.
    if (const int status = spng_decoded_image_size(ctx.get(), SPNG_FMT_RGBA8, &bytes); status != 0) {
        throw ImageError(png_problem(status));
    }
    std::vector<std::uint8_t> rgba(bytes);
    if (const int status = spng_decode_image(ctx.get(), rgba.data(), rgba.size(), SPNG_FMT_RGBA8, 0); status != 0) {
        throw ImageError(png_problem(status));
    }
    Image image{ihdr.width, ihdr.height, Encoding::eight_bit, std::vector<float>(pixels * 3)};
    for (std::size_t i = 0; i < pixels; ++i) {
        // Alpha, the fourth byte, is dropped.
        for (std::size_t c = 0; c < 3; ++c) image.rgb[3 * i + c] = rgba[4 * i + c];
    }
    return image;
}

Image decode_pfm(std::span<const std::uint8_t> file) {
    if (file.size() < 2 || file[0] != 'P' || (file[1] != 'F' && file[1] != 'f')) {
        throw ImageError("not a PFM file: it does not start with PF or Pf");
    }
    const std::size_t channels = file[1] == 'F' ? 3 : 1;
    HeaderReader header(file.subspan(2));
    const std::uint32_t width = pfm_side(header, "width");
    const std::uint32_t height = pfm_side(header, "height");
    const bool little_endian = pfm_scale(header) < 0.0;

    // The reader counts from after the two letters of the magic, so they are added back.
    const std::span<const std::uint8_t> pixels = file.subspan(2 + header.position());
    const std::uint64_t row_values = std::uint64_t{width} * channels;
    const std::uint64_t needed = row_values * height * 4;
    // Surplus bytes are refused as well as missing ones. A 2x2 colour image needs exactly 2 * 3 *
    // 2 * 4 = 48.
    if (pixels.size() != needed) {
        throw ImageError("not a readable PFM file: " + std::to_string(pixels.size()) + " bytes of pixels where a " +
                         size_text(width, height) + " image has " + std::to_string(needed));
    }
    Image image{width, height, Encoding::linear, std::vector<float>(std::size_t{width} * height * 3)};
    for (std::uint64_t y = 0; y < height; ++y) {
        // With a height of 3, the top output row 0 comes from stored row 2.
        const std::uint8_t* row = pixels.data() + (height - 1 - y) * row_values * 4;  // rows from the bottom
        for (std::uint64_t x = 0; x < width; ++x) {
            for (std::size_t c = 0; c < 3; ++c) {
                // A grey file has one value per pixel, which is repeated in all three channels.
                const std::size_t stored = channels == 3 ? c : 0;
                image.rgb[(y * width + x) * 3 + c] = pfm_value(row + (x * channels + stored) * 4, little_endian);
            }
        }
    }
    check_finite(image);
    return image;
}

std::uint64_t raw_rgba8_bytes(ImageSize size) { return std::uint64_t{size.width} * size.height * 4; }

// Needs only the length, not the contents.
void check_raw_rgba8_length(std::uint64_t file_bytes, ImageSize size) {
    if (file_bytes != raw_rgba8_bytes(size)) {
        throw ImageError(std::to_string(file_bytes) + " bytes, where raw 8-bit RGBA of " +
                         size_text(size.width, size.height) + " (--size) has " + std::to_string(raw_rgba8_bytes(size)));
    }
}

Image decode_raw_rgba8(std::span<const std::uint8_t> file, ImageSize size) {
    const std::uint64_t pixels = std::uint64_t{size.width} * size.height;
    check_raw_rgba8_length(file.size(), size);
    Image image{size.width, size.height, Encoding::eight_bit, std::vector<float>(pixels * 3)};
    for (std::size_t i = 0; i < pixels; ++i) {
        for (std::size_t c = 0; c < 3; ++c) image.rgb[3 * i + c] = file[4 * i + c];
    }
    return image;
}

// Stops at the first bad value and names its pixel: in an image 4 wide, value 17 belongs to pixel
// 5, reported as (1, 1).
void check_finite(const Image& image) {
    for (std::size_t i = 0; i < image.rgb.size(); ++i) {
        if (std::isfinite(image.rgb[i])) continue;
        const std::size_t pixel = i / 3;
        throw ImageError("pixel (" + std::to_string(pixel % image.width) + ", " + std::to_string(pixel / image.width) +
                         ") from the top left holds a value that is not finite");
    }
}

}  // namespace corvane::cli
