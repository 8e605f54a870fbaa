// Textures: the sRGB table, PNG and JPEG files written here and read back,
// the loader's refusals, and bilinear lookups under each wrap mode.
#include <gtest/gtest.h>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#include <stb/stb_image_write.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>  // getpid

#include "images/texture.hpp"
#include "support/temp_folder.hpp"
#include "scene_io/image_files.hpp"

namespace corvane {
namespace {

namespace fs = std::filesystem;

// A fresh folder per test, removed afterwards.
class TextureFiles : public ::testing::Test {
protected:
    fs::path path(const std::string& name) const { return dir_ / name; }

    fs::path write_bytes(const std::string& name, const std::vector<unsigned char>& bytes) const {
        std::ofstream out(path(name), std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return path(name);
    }

    std::vector<unsigned char> read_bytes(const fs::path& p) const {
        std::ifstream in(p, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    corvane::testing_support::TempFolder folder_;
    fs::path dir_ = folder_.path();
};

::testing::AssertionResult same_bits(float a, float b) {
    if (std::memcmp(&a, &b, sizeof a) == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << a << " and " << b << " differ";
}

TEST(TextureSrgb, TableIsTheRoundedTransferFunction) {
    for (int c = 0; c < 256; ++c) {
        const double s = c / 255.0;
        const double v = s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
        EXPECT_TRUE(same_bits(kSrgbToLinear[c], static_cast<float>(v))) << "code " << c;
        if (c > 0) {
            EXPECT_LT(kSrgbToLinear[c - 1], kSrgbToLinear[c]);
        }
    }
    EXPECT_EQ(kSrgbToLinear[0], 0.0f);
    EXPECT_EQ(kSrgbToLinear[255], 1.0f);
}

// 2x2 RGBA: distinct codes per texel and channel, alpha that must not matter.
TEST_F(TextureFiles, PngTexelsAreTableValuesTopRowFirst) {
    const unsigned char rgba[16] = {10, 20, 30, 0, 40, 50, 60, 128, 70, 80, 90, 255, 200, 210, 255, 7};
    ASSERT_NE(stbi_write_png(path("a.png").c_str(), 2, 2, 4, rgba, 8), 0);
    const Texture t = load_texture(path("a.png"), Wrap::clamp, "a.png");
    ASSERT_EQ(t.width, 2u);
    ASSERT_EQ(t.height, 2u);
    EXPECT_EQ(t.wrap, Wrap::clamp);
    ASSERT_EQ(t.texels.size(), 4u);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(t.texels[i], v3(kSrgbToLinear[rgba[4 * i]], kSrgbToLinear[rgba[4 * i + 1]],
                                  kSrgbToLinear[rgba[4 * i + 2]]))
            << "texel " << i;
    }

    // Grey with alpha: equal channels.
    const unsigned char grey[4] = {0, 255, 100, 9};
    ASSERT_NE(stbi_write_png(path("g.png").c_str(), 2, 1, 2, grey, 4), 0);
    const Texture g = load_texture(path("g.png"), Wrap::repeat, "g.png");
    ASSERT_EQ(g.texels.size(), 2u);
    EXPECT_EQ(g.texels[0], v3(0.0f, 0.0f, 0.0f));
    EXPECT_EQ(g.texels[1], v3(kSrgbToLinear[100], kSrgbToLinear[100], kSrgbToLinear[100]));
}

// A PNG as bytes: signature, IHDR, one IDAT of stored (uncompressed) deflate
// blocks, IEND. stb_image checks neither CRCs nor the Adler sum, so both
// are left zero.
std::vector<unsigned char> png_bytes(std::uint32_t width, std::uint32_t height, unsigned char bit_depth,
                                     unsigned char colour_type, const std::vector<unsigned char>& scanlines) {
    std::vector<unsigned char> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    const auto be32 = [&](std::uint32_t v) {
        for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<unsigned char>(v >> s));
    };
    const auto chunk = [&](const char* type, const std::vector<unsigned char>& data) {
        be32(static_cast<std::uint32_t>(data.size()));
        out.insert(out.end(), type, type + 4);
        out.insert(out.end(), data.begin(), data.end());
        be32(0);
    };
    std::vector<unsigned char> ihdr;
    for (const std::uint32_t v : {width, height}) {
        for (int s = 24; s >= 0; s -= 8) ihdr.push_back(static_cast<unsigned char>(v >> s));
    }
    ihdr.insert(ihdr.end(), {bit_depth, colour_type, 0, 0, 0});
    chunk("IHDR", ihdr);
    std::vector<unsigned char> z = {0x78, 0x01, 0x01};  // zlib header, one final stored block
    const auto n = static_cast<std::uint16_t>(scanlines.size());
    z.insert(z.end(), {static_cast<unsigned char>(n), static_cast<unsigned char>(n >> 8),
                       static_cast<unsigned char>(~n), static_cast<unsigned char>(~n >> 8)});
    z.insert(z.end(), scanlines.begin(), scanlines.end());
    z.insert(z.end(), {0, 0, 0, 0});
    chunk("IDAT", z);
    chunk("IEND", {});
    return out;
}

// A zero-length IDAT before the data is a valid PNG; the decoder copies it
// from a buffer it has not allocated yet, which the sanitizers must let by.
TEST_F(TextureFiles, AnEmptyFirstDataChunkDecodes) {
    std::vector<unsigned char> png = png_bytes(1, 1, 8, 2, {0, 200, 100, 50});
    const unsigned char empty_idat[12] = {0, 0, 0, 0, 'I', 'D', 'A', 'T', 0, 0, 0, 0};
    png.insert(png.begin() + 33, std::begin(empty_idat), std::end(empty_idat));  // after IHDR
    const Texture t = decode_texture(png, Wrap::repeat, "e.png");
    ASSERT_EQ(t.texels.size(), 1u);
    EXPECT_EQ(t.texels[0], v3(kSrgbToLinear[200], kSrgbToLinear[100], kSrgbToLinear[50]));
}

// 16-bit samples round to the nearest 8-bit code: v * 255 / 65535.
TEST_F(TextureFiles, SixteenBitPngRoundsToEightBitCodes) {
    // One row of two RGB texels, filter byte 0, big-endian samples.
    const std::uint16_t samples[6] = {0, 65535, 128 * 257, 32640, 33024, 33025};
    std::vector<unsigned char> row = {0};
    for (const std::uint16_t s : samples) {
        row.push_back(static_cast<unsigned char>(s >> 8));
        row.push_back(static_cast<unsigned char>(s));
    }
    const Texture t = load_texture(write_bytes("deep.png", png_bytes(2, 1, 16, 2, row)), Wrap::repeat, "deep.png");
    ASSERT_EQ(t.texels.size(), 2u);
    // 32640 is 127.004 codes, 33024 is 128.498, 33025 is 128.502.
    EXPECT_EQ(t.texels[0], v3(kSrgbToLinear[0], kSrgbToLinear[255], kSrgbToLinear[128]));
    EXPECT_EQ(t.texels[1], v3(kSrgbToLinear[127], kSrgbToLinear[128], kSrgbToLinear[129]));
}

// One PNG row of 16-bit samples: filter byte 0, then each big-endian.
std::vector<unsigned char> row16(const std::vector<std::uint16_t>& samples) {
    std::vector<unsigned char> row = {0};
    for (const std::uint16_t s : samples) row.insert(row.end(), {static_cast<unsigned char>(s >> 8), static_cast<unsigned char>(s)});
    return row;
}

// Colour codes go through the table, data codes are code / 255 (16-bit:
// v / 65535); alpha is data either way, kept unless every texel is opaque.
TEST(TextureCoding, ColourOrDataAndAlphaKeptUnlessOpaque) {
    const auto data8 = [](int c) { return static_cast<float>(c) / 255.0f; };
    const auto data16 = [](int v) { return static_cast<float>(v) / 65535.0f; };
    const struct {
        const char* what;
        std::vector<unsigned char> png;
        TexelCoding coding;
        std::vector<Vec3> texels;
        std::vector<float> alpha;
    } cases[] = {
        {"RGB as data", png_bytes(2, 1, 8, 2, {0, 10, 128, 255, 0, 1, 254}), TexelCoding::data,
         {v3(data8(10), data8(128), 1.0f), v3(0.0f, data8(1), data8(254))}, {}},
        {"RGBA as colour", png_bytes(2, 1, 8, 6, {0, 10, 128, 255, 0, 1, 2, 3, 255}), TexelCoding::colour,
         {v3(kSrgbToLinear[10], kSrgbToLinear[128], 1.0f), v3(kSrgbToLinear[1], kSrgbToLinear[2], kSrgbToLinear[3])},
         {0.0f, 1.0f}},
        {"RGBA opaque", png_bytes(1, 1, 8, 6, {0, 10, 20, 30, 255}), TexelCoding::data,
         {v3(data8(10), data8(20), data8(30))}, {}},
        {"grey and alpha", png_bytes(2, 1, 8, 4, {0, 77, 128, 200, 255}), TexelCoding::data,
         {v3(data8(77), data8(77), data8(77)), v3(data8(200), data8(200), data8(200))}, {data8(128), 1.0f}},
        {"16-bit RGB as data", png_bytes(1, 1, 16, 2, row16({1, 32768, 65535})), TexelCoding::data,
         {v3(data16(1), data16(32768), 1.0f)}, {}},
        {"16-bit RGBA as colour", png_bytes(1, 1, 16, 6, row16({0, 65535, 33025, 1000})), TexelCoding::colour,
         {v3(0.0f, 1.0f, kSrgbToLinear[129])}, {data16(1000)}},
    };
    for (const auto& c : cases) {
        const Texture t = decode_texture(c.png, Wrap::repeat, c.what, c.coding);
        ASSERT_EQ(t.texels.size(), c.texels.size()) << c.what;
        for (std::size_t i = 0; i < c.texels.size(); ++i) {
            EXPECT_TRUE(same_bits(t.texels[i].x, c.texels[i].x) && same_bits(t.texels[i].y, c.texels[i].y) &&
                        same_bits(t.texels[i].z, c.texels[i].z))
                << c.what << " texel " << i;
        }
        EXPECT_EQ(t.alpha, c.alpha) << c.what;
    }
}

// Coverage blends as the colour does: the same four texels, the same
// weights, under every wrap, in and out of [0, 1] and at NaN.
TEST(TextureCoding, AlphaAtBlendsAsSampleDoes) {
    for (const Wrap wrap : {Wrap::repeat, Wrap::clamp, Wrap::mirror}) {
        Texture t{3, 2, {}, wrap};
        for (int i = 0; i < 6; ++i) {
            const float a = static_cast<float>(i * i + 1) / 37.0f;
            t.texels.push_back(v3(a, 0.0f, 0.0f));
            t.alpha.push_back(a);
        }
        const float nan = std::numeric_limits<float>::quiet_NaN();
        for (const float u : {-1.3f, 0.0f, 0.1f, 0.37f, 0.5f, 0.99f, 1.0f, 2.71f, nan}) {
            for (const float v : {-0.6f, 0.0f, 0.25f, 0.8f, 1.0f, 1.45f}) {
                EXPECT_TRUE(same_bits(t.alpha_at(u, v), t.sample(u, v).x)) << u << ", " << v;
            }
        }
        t.alpha.clear();
        EXPECT_EQ(t.alpha_at(0.3f, 0.3f), 1.0f);
    }
}

// JPEG is lossy: a flat colour comes back within a code or two.
TEST_F(TextureFiles, JpegDecodesNearTheWrittenColour) {
    std::vector<unsigned char> rgb(16 * 8 * 3);
    for (std::size_t i = 0; i < rgb.size(); i += 3) {
        rgb[i] = 200;
        rgb[i + 1] = 100;
        rgb[i + 2] = 30;
    }
    ASSERT_NE(stbi_write_jpg(path("c.jpg").c_str(), 16, 8, 3, rgb.data(), 100), 0);
    const Texture t = load_texture(path("c.jpg"), Wrap::repeat, "c.jpg");
    ASSERT_EQ(t.width, 16u);
    ASSERT_EQ(t.height, 8u);
    for (const Vec3& c : t.texels) {
        EXPECT_NEAR(c.x, kSrgbToLinear[200], kSrgbToLinear[202] - kSrgbToLinear[200]);
        EXPECT_NEAR(c.y, kSrgbToLinear[100], kSrgbToLinear[102] - kSrgbToLinear[100]);
        EXPECT_NEAR(c.z, kSrgbToLinear[30], kSrgbToLinear[32] - kSrgbToLinear[30]);
    }
}

TEST_F(TextureFiles, RefusalsNameTheFileAndTheProblem) {
    const unsigned char one[3] = {1, 2, 3};
    ASSERT_NE(stbi_write_png(path("ok.png").c_str(), 1, 1, 3, one, 3), 0);
    // The same PNG claiming 16384 x 8192 texels: twice the limit. stb_image
    // reads the size before any pixel.
    std::vector<unsigned char> huge = read_bytes(path("ok.png"));
    const unsigned char size[8] = {0, 0, 0x40, 0, 0, 0, 0x20, 0};
    std::memcpy(huge.data() + 16, size, sizeof size);
    write_bytes("huge.png", huge);
    const float hdr_texel[3] = {1.0f, 2.0f, 3.0f};
    ASSERT_NE(stbi_write_hdr(path("sky.hdr").c_str(), 1, 1, 3, hdr_texel), 0);
    write_bytes("text.png", {'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'});
    write_bytes("empty.png", {});
    std::vector<unsigned char> cut = read_bytes(path("ok.png"));
    cut.resize(cut.size() / 2);
    write_bytes("cut.png", cut);
    fs::create_directories(path("folder.png"));
    // Sizes beyond the limits, which stb_image refuses without naming them.
    const auto png_claiming = [&](std::uint32_t w, std::uint32_t h) {
        std::vector<unsigned char> png = read_bytes(path("ok.png"));
        for (int i = 0; i < 4; ++i) {
            png[16 + static_cast<std::size_t>(i)] = static_cast<unsigned char>(w >> (24 - 8 * i));
            png[20 + static_cast<std::size_t>(i)] = static_cast<unsigned char>(h >> (24 - 8 * i));
        }
        return png;
    };
    write_bytes("square.png", png_claiming(65535, 65535));
    write_bytes("wide.png", png_claiming(std::uint32_t{1} << 26, 1));
    // A baseline JPEG of noise, whole, cut in half, and claiming 65535 x 65535
    // in its frame header.
    std::vector<unsigned char> noise(64 * 64 * 3);
    for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<unsigned char>(i * 7919 % 251);
    ASSERT_NE(stbi_write_jpg(path("noise.jpg").c_str(), 64, 64, 3, noise.data(), 90), 0);
    const std::vector<unsigned char> jpeg = read_bytes(path("noise.jpg"));
    write_bytes("cut.jpg", std::vector<unsigned char>(jpeg.begin(), jpeg.begin() + static_cast<std::ptrdiff_t>(jpeg.size() / 2)));
    std::vector<unsigned char> huge_jpeg = jpeg;
    const unsigned char sof[2] = {0xff, 0xc0};
    const auto frame = std::search(huge_jpeg.begin(), huge_jpeg.end(), sof, sof + 2);
    ASSERT_NE(frame, huge_jpeg.end());
    std::fill(frame + 5, frame + 9, 0xff);
    write_bytes("huge.jpg", huge_jpeg);
    // A Huffman table claiming 510 more codes than it holds.
    std::vector<unsigned char> codes_jpeg = jpeg;
    const unsigned char dht[2] = {0xff, 0xc4};
    const auto table = std::search(codes_jpeg.begin(), codes_jpeg.end(), dht, dht + 2);
    ASSERT_NE(table, codes_jpeg.end());
    table[5 + 14] = 255;
    table[5 + 15] = 255;
    write_bytes("codes.jpg", codes_jpeg);
    // The same behind fill bytes, which the decoder skips before its first
    // marker as before any other.
    std::vector<unsigned char> filled_jpeg = codes_jpeg;
    filled_jpeg.insert(filled_jpeg.begin(), {0xff, 0xff});
    write_bytes("filled.jpg", filled_jpeg);

    const struct {
        const char* file;
        const char* problem;
    } cases[] = {
        {"missing.png", "cannot read: No such file or directory"},
        {"folder.png", "cannot read: Is a directory"},
        {"empty.png", "the file is empty"},
        {"text.png", "does not decode as PNG or JPEG"},
        {"cut.png", "truncated PNG (the file ends before its image data does)"},
        {"cut.jpg", "truncated JPEG (the file ends before its image data does)"},
        {"huge.png", "16384x8192 is too large (at most 67108864 texels)"},
        {"square.png", "65535x65535 is too large (at most 67108864 texels)"},
        {"wide.png", "67108864x1 is too large (at most 16777216 texels a side)"},
        {"huge.jpg", "65535x65535 is too large (at most 67108864 texels)"},
        {"codes.jpg", "does not decode as PNG or JPEG (a Huffman table holds "},
        {"filled.jpg", "does not decode as PNG or JPEG (a Huffman table holds "},
        {"sky.hdr", "is a Radiance HDR image; textures are PNG or JPEG"},
    };
    for (const auto& c : cases) {
        const std::string name = std::string("texture '") + c.file + "'";
        try {
            load_texture(path(c.file), Wrap::repeat, name);
            ADD_FAILURE() << c.file << " loaded";
        } catch (const std::runtime_error& e) {
            const std::string what = e.what();
            EXPECT_EQ(what.rfind(name + ": " + c.problem, 0), 0u) << what;
            EXPECT_EQ(what.find('\n'), std::string::npos) << what;
        }
    }
}

// 2x2, row 0 on top: top-left a, top-right b, bottom-left c, bottom-right d.
Texture two_by_two(Wraps wrap) {
    return {2, 2, {v3(1, 0, 0), v3(0, 2, 0), v3(0, 0, 4), v3(8, 8, 8)}, wrap};
}

TEST(TextureSample, BilinearUnderEachWrapMode) {
    const Vec3 a = v3(1, 0, 0), b = v3(0, 2, 0), c = v3(0, 0, 4), d = v3(8, 8, 8);
    const auto mid = [](Vec3 p, Vec3 q) { return (p + q) * 0.5f; };
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct {
        Wraps wrap;
        float u, v;
        Vec3 want;
    } cases[] = {
        // Texel centres, v up: (0.25, 0.75) is the top-left texel.
        {Wrap::repeat, 0.25f, 0.75f, a}, {Wrap::repeat, 0.75f, 0.75f, b},
        {Wrap::repeat, 0.25f, 0.25f, c}, {Wrap::repeat, 0.75f, 0.25f, d},
        {Wrap::repeat, 0.5f, 0.75f, mid(a, b)}, {Wrap::repeat, 0.25f, 0.5f, mid(a, c)},
        {Wrap::repeat, 0.5f, 0.5f, mid(mid(c, d), mid(a, b))},
        // Repeat: the edge blends with the far side; whole periods vanish.
        {Wrap::repeat, 0.0f, 0.75f, mid(b, a)}, {Wrap::repeat, 1.25f, 0.75f, a},
        {Wrap::repeat, -0.25f, -0.25f, b}, {Wrap::repeat, 1e30f, 0.75f, mid(b, a)},
        // Clamp: edges and beyond read the edge texels.
        {Wrap::clamp, 0.0f, 1.0f, a}, {Wrap::clamp, -3.0f, 0.75f, a}, {Wrap::clamp, 7.0f, -2.0f, d},
        {Wrap::clamp, 1e30f, 0.75f, b}, {Wrap::clamp, 0.5f, 1.0f, mid(a, b)},
        // Mirror: 1.25 mirrors 0.75, -0.25 mirrors 0.25; the edge is the edge texel.
        {Wrap::mirror, 1.25f, 0.75f, b}, {Wrap::mirror, -0.25f, 0.75f, a}, {Wrap::mirror, 1.75f, 0.75f, a},
        {Wrap::mirror, 0.0f, 0.75f, a}, {Wrap::mirror, 2.25f, -0.25f, c}, {Wrap::mirror, -1e30f, 0.75f, a},
        // Not a number, or infinite: texel 0.
        {Wrap::repeat, nan, 0.5f, a}, {Wrap::clamp, 0.5f, inf, a}, {Wrap::mirror, -inf, nan, a},
        // One mode along u, another along v (a label around a can, clamped top and bottom).
        {{Wrap::repeat, Wrap::clamp}, 1.25f, 7.0f, a}, {{Wrap::repeat, Wrap::clamp}, 0.0f, -2.0f, mid(d, c)},
        {{Wrap::clamp, Wrap::repeat}, -3.0f, 1.25f, c}, {{Wrap::clamp, Wrap::mirror}, 7.0f, 1.25f, b},
    };
    for (const auto& k : cases) {
        const Vec3 got = two_by_two(k.wrap).sample(k.u, k.v);
        EXPECT_EQ(got, k.want) << "wrap " << static_cast<int>(k.wrap.u) << "/" << static_cast<int>(k.wrap.v) << " at (" << k.u << ", " << k.v << "): ("
                               << got.x << ", " << got.y << ", " << got.z << ")";
    }
}

// Equal neighbours give exactly their value, whatever the weights; a 1x1
// texture is constant everywhere.
TEST(TextureSample, FlatRegionsAreExact) {
    const Vec3 grey = v3(0.1f, 0.2f, 0.3f);
    const Texture one{1, 1, {grey}, Wrap::repeat};
    const Texture flat{3, 5, std::vector<Vec3>(15, grey), Wrap::mirror};
    for (float u = -2.0f; u < 2.0f; u += 0.0371f) {
        for (float v = -2.0f; v < 2.0f; v += 0.0533f) {
            ASSERT_EQ(one.sample(u, v), grey) << u << ", " << v;
            ASSERT_EQ(flat.sample(u, v), grey) << u << ", " << v;
        }
    }
    EXPECT_EQ(Texture{}.sample(0.5f, 0.5f), v3(0, 0, 0));
}

}  // namespace
}  // namespace corvane
