#include "scene_io/image_files.hpp"

#include <stb/stb_image.h>

#include <algorithm>
#include <climits>
#include <limits>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>

#include "scene_io/stb_whole_read.hpp"

namespace corvane {

namespace image_files {

std::vector<unsigned char> read_bytes(const FileSource& files, const std::filesystem::path& path, const std::string& name) {
    const FileRead r = files.read(path);
    if (!r.bytes) throw std::runtime_error(name + ": cannot read: " + r.why);
    return {r.bytes->begin(), r.bytes->end()};
}

void check_size(std::uint64_t width, std::uint64_t height, const std::string& name) {
    if (width == 0 || height == 0) throw std::runtime_error(name + ": the image is empty");
    if (width > kMaxImageSide || height > kMaxImageSide) {
        throw std::runtime_error(name + ": " + std::to_string(width) + "x" + std::to_string(height) +
                                 " is too large (at most " + std::to_string(kMaxImageSide) + " texels a side)");
    }
    // Both are at most 2^32 here, so the product cannot wrap.
    if (width * height > kMaxTexels) {
        throw std::runtime_error(name + ": " + std::to_string(width) + "x" + std::to_string(height) +
                                 " is too large (at most " + std::to_string(kMaxTexels) + " texels)");
    }
}

}  // namespace image_files

namespace {

struct StbFree {
    void operator()(void* p) const { stbi_image_free(p); }
};

std::runtime_error does_not_decode(const std::string& name) {
    const char* reason = stbi_failure_reason();
    return std::runtime_error(name + ": does not decode as PNG or JPEG" +
                              (reason != nullptr ? std::string(" (") + reason + ")" : std::string()));
}

std::uint32_t big_endian(const std::vector<unsigned char>& b, std::size_t at, std::size_t bytes) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < bytes; ++i) v = v << 8 | b[at + i];
    return v;
}

bool is_png(const std::vector<unsigned char>& b) {
    static constexpr unsigned char signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    return b.size() >= 8 && std::memcmp(b.data(), signature, 8) == 0;
}

// Where a JPEG's segments start: after its start-of-image marker, which
// the decoder finds past any number of 0xff fill bytes, as it finds every
// marker. Nothing when the bytes are no JPEG to it.
std::optional<std::size_t> jpeg_start(const std::vector<unsigned char>& b) {
    if (b.empty() || b[0] != 0xff) return std::nullopt;
    std::size_t at = 1;
    while (at < b.size() && b[at] == 0xff) ++at;
    if (at == b.size() || b[at] != 0xd8) return std::nullopt;
    return at + 1;
}

bool is_jpeg(const std::vector<unsigned char>& b) { return jpeg_start(b).has_value(); }

using Size = std::pair<std::uint32_t, std::uint32_t>;

// The width and height a PNG's IHDR declares.
std::optional<Size> png_size(const std::vector<unsigned char>& b) {
    if (!is_png(b) || b.size() < 24 || std::memcmp(b.data() + 12, "IHDR", 4) != 0) return std::nullopt;
    return Size{big_endian(b, 16, 4), big_endian(b, 20, 4)};
}

// Visits a JPEG's marker segments, visit(marker, payload start, payload
// length) until it returns false, skipping entropy-coded data, up to the
// end of the image or of the bytes.
template <class Visit>
void for_each_jpeg_segment(const std::vector<unsigned char>& b, Visit visit) {
    const std::optional<std::size_t> start = jpeg_start(b);
    if (!start) return;
    std::size_t at = *start;
    while (at + 2 <= b.size()) {
        const unsigned marker = b[at + 1];
        if (b[at] != 0xff || marker == 0xff) {  // entropy-coded data, or a fill byte
            ++at;
            continue;
        }
        if (marker == 0x00 || marker == 0x01 || (marker >= 0xd0 && marker <= 0xd7)) {  // no length follows
            at += 2;
            continue;
        }
        if (marker == 0xd9 || at + 4 > b.size()) return;
        const std::size_t length = big_endian(b, at + 2, 2);
        if (length < 2) return;
        if (!visit(marker, at + 4, std::min(length - 2, b.size() - (at + 4)))) return;
        at += 2 + length;
    }
}

// The width and height of a JPEG's frame header.
std::optional<Size> jpeg_size(const std::vector<unsigned char>& b) {
    if (!is_jpeg(b)) return std::nullopt;
    std::optional<Size> size;
    for_each_jpeg_segment(b, [&](unsigned marker, std::size_t at, std::size_t length) {
        const bool frame = marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc;
        if (frame && length >= 5) size = Size{big_endian(b, at + 3, 2), big_endian(b, at + 1, 2)};
        return !frame;
    });
    return size;
}

// stb_image builds each Huffman table into room for 256 codes without
// checking the counts the file gives: more would overrun it. It reads
// tables while the segment has bytes left, even where the last runs past
// its end, and past the file's end reads zeros: so this walk.
void check_jpeg_huffman_tables(const std::vector<unsigned char>& b, const std::string& name) {
    if (!is_jpeg(b)) return;
    const auto byte = [&](std::size_t i) { return i < b.size() ? b[i] : 0u; };
    for_each_jpeg_segment(b, [&](unsigned marker, std::size_t at, std::size_t) {
        if (marker != 0xc4) return true;
        std::int64_t left = static_cast<std::int64_t>(big_endian(b, at - 2, 2)) - 2;
        for (std::size_t table = at; left > 0;) {
            std::size_t codes = 0;
            for (std::size_t i = 1; i <= 16; ++i) codes += byte(table + i);
            if (codes > 256) {
                throw std::runtime_error(name + ": does not decode as PNG or JPEG (a Huffman table holds " +
                                         std::to_string(codes) + " codes, more than 256)");
            }
            table += 17 + codes;
            left -= static_cast<std::int64_t>(17 + codes);
        }
        return true;
    });
}

// stb_image refuses sizes beyond its own limits with a message that names
// no size: the header's own claim is checked first.
void check_declared_size(const std::vector<unsigned char>& bytes, const std::string& name) {
    std::optional<Size> size = png_size(bytes);
    if (!size) size = jpeg_size(bytes);
    if (size) image_files::check_size(size->first, size->second, name);
}

std::runtime_error truncated(const std::vector<unsigned char>& bytes, const std::string& name) {
    const char* format = is_png(bytes) ? "PNG" : is_jpeg(bytes) ? "JPEG" : "image";
    return std::runtime_error(name + ": truncated " + format + " (the file ends before its image data does)");
}

// Decodes through `load` (an stbi_load*_from_callbacks) to `channels`
// channels, refusing a file that ends before its image does; the size
// decoded must be the size stbi_info read.
template <class Sample, class Load>
std::unique_ptr<Sample, StbFree> decode_whole(const std::vector<unsigned char>& bytes, Load load, int width,
                                              int height, int channels, const std::string& name) {
    image_files::StbWholeRead in(bytes);
    int w = 0;
    int h = 0;
    int in_file = 0;
    std::unique_ptr<Sample, StbFree> pixels(load(in.callbacks(), in.user(), &w, &h, &in_file, channels));
    if (in.ran_out()) throw truncated(bytes, name);
    if (!pixels) throw does_not_decode(name);
    if (w != width || h != height) throw std::runtime_error(name + ": its header and its image data differ in size");
    return pixels;
}

// A texel code as its float, by the coding: colour through the sRGB
// table (16-bit codes rounded to 8 bits first), data as a fraction of the
// largest code.
float colour_code(stbi_uc c) { return kSrgbToLinear[c]; }
float colour_code(stbi_us c) { return kSrgbToLinear[(std::uint32_t{c} * 255u + 32767u) / 65535u]; }
float data_code(stbi_uc c) { return static_cast<float>(c) / 255.0f; }
float data_code(stbi_us c) { return static_cast<float>(c) / 65535.0f; }

// The texels of `pixels` (`channels` per texel, the fourth alpha) into
// `texture`, alpha only where some texel is not opaque.
template <class Sample>
void fill_texels(const Sample* pixels, int channels, TexelCoding coding, Texture& texture) {
    const auto c = static_cast<std::size_t>(channels);
    const std::size_t count = texture.texels.size();
    const auto value = [&](Sample code) { return coding == TexelCoding::colour ? colour_code(code) : data_code(code); };
    for (std::size_t i = 0; i < count; ++i) {
        const Sample* p = pixels + c * i;
        texture.texels[i] = {value(p[0]), value(p[1]), value(p[2])};
    }
    if (channels != 4) return;
    constexpr Sample opaque = std::numeric_limits<Sample>::max();
    bool covers_all = true;
    for (std::size_t i = 0; i < count && covers_all; ++i) covers_all = pixels[c * i + 3] == opaque;
    if (covers_all) return;
    texture.alpha.resize(count);
    for (std::size_t i = 0; i < count; ++i) texture.alpha[i] = data_code(pixels[c * i + 3]);
}

}  // namespace

bool image_files::has_alpha_channel(int channels) { return channels == 2 || channels == 4; }

Texture load_texture(const std::filesystem::path& path, Wraps wrap, const std::string& name_for_messages,
                     const FileSource& files, TexelCoding coding) {
    return decode_texture(image_files::read_bytes(files, path, name_for_messages), wrap, name_for_messages, coding);
}

Texture decode_texture(const std::vector<unsigned char>& bytes, Wraps wrap, const std::string& name_for_messages,
                       TexelCoding coding) {
    const std::string& name = name_for_messages;
    if (bytes.empty()) throw std::runtime_error(name + ": the file is empty");
    if (bytes.size() > static_cast<std::size_t>(INT_MAX)) throw std::runtime_error(name + ": the file is too large");
    const auto* data = bytes.data();
    const int size = static_cast<int>(bytes.size());
    // stb_image would turn HDR into 8 bits through powf: refuse it here.
    if (stbi_is_hdr_from_memory(data, size)) {
        throw std::runtime_error(name + ": is a Radiance HDR image; textures are PNG or JPEG");
    }
    check_declared_size(bytes, name);
    check_jpeg_huffman_tables(bytes, name);
    int w = 0;
    int h = 0;
    int channels = 0;
    if (!stbi_info_from_memory(data, size, &w, &h, &channels)) throw does_not_decode(name);
    image_files::check_size(static_cast<std::uint64_t>(w), static_cast<std::uint64_t>(h), name);

    Texture texture;
    texture.width = static_cast<std::uint32_t>(w);
    texture.height = static_cast<std::uint32_t>(h);
    texture.wrap = wrap;
    texture.texels.resize(std::size_t{texture.width} * texture.height);
    // Grey and alpha comes as RGBA too: the grey in each colour channel.
    const int wanted = image_files::has_alpha_channel(channels) ? 4 : 3;
    if (stbi_is_16_bit_from_memory(data, size)) {
        const auto pixels = decode_whole<stbi_us>(bytes, &stbi_load_16_from_callbacks, w, h, wanted, name);
        fill_texels(pixels.get(), wanted, coding, texture);
    } else {
        const auto pixels = decode_whole<stbi_uc>(bytes, &stbi_load_from_callbacks, w, h, wanted, name);
        fill_texels(pixels.get(), wanted, coding, texture);
    }
    return texture;
}

}  // namespace corvane
