// Environment maps: the layout of directions on the image, the sampling
// density against numerical integration and against what sample() draws,
// irradiance estimates, and .hdr / .exr files written here and read back.
#include <gtest/gtest.h>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#include <stb/stb_image_write.h>

#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfOutputFile.h>
#include <ImfRgbaFile.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <numbers>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>  // getpid

#include "images/environment_map.hpp"
#include "support/temp_folder.hpp"
#include "integrator/sampling.hpp"
#include "images/texture.hpp"
#include "scene_io/image_files.hpp"

namespace corvane {
namespace {

namespace fs = std::filesystem;

constexpr double kPi = std::numbers::pi;

Vec3 from_angles(double theta, double phi) {
    // theta from +y, phi the longitude atan2(x, -z).
    return v3(static_cast<float>(std::sin(theta) * std::sin(phi)), static_cast<float>(std::cos(theta)),
              static_cast<float>(-std::sin(theta) * std::cos(phi)));
}

float luminance(Vec3 c) { return (0.2126f * c.x + 0.7152f * c.y) + 0.0722f * c.z; }

// A map with structure: smooth sky, some black texels, a few bright ones.
EnvironmentMap test_map(std::uint32_t w, std::uint32_t h, float scale, float rotation) {
    std::vector<Vec3> texels(std::size_t{w} * h);
    Rng rng{12345};
    for (std::size_t i = 0; i < texels.size(); ++i) {
        const float r = rng.next_f32();
        texels[i] = r < 0.1f ? v3(0, 0, 0) : (r > 0.97f ? v3(30, 25, 20) : v3(r, 0.5f * r, 1.0f - r));
    }
    return {w, h, std::move(texels), scale, rotation};
}

// 4 x 2 texels numbered 0..7 row by row from the top, in red.
TEST(EnvironmentMap, DirectionsLandOnTheDocumentedTexels) {
    std::vector<Vec3> texels;
    for (int i = 0; i < 8; ++i) texels.push_back(v3(static_cast<float>(i), 0, 0));
    const EnvironmentMap plain(4, 2, texels);
    const EnvironmentMap turned(4, 2, texels, 2.0f, static_cast<float>(kPi / 2));
    const struct {
        Vec3 dir;
        float plain, turned;  // texel numbers; turned ones scaled by 2
    } cases[] = {
        // -z is the horizontal centre (the start of column 2), +x three quarters, -x one quarter.
        // The quarter turn shows towards -z what +x showed.
        {v3(0.01f, 0.3f, -1), 2, 3}, {v3(-0.01f, 0.3f, -1), 1, 2}, {v3(1, 0.3f, 0.01f), 3, 0},
        {v3(-1, -0.3f, 0.01f), 4, 5}, {v3(-1, -0.3f, -0.01f), 5, 6}, {v3(0.01f, -0.3f, 1), 7, 4},
        {v3(-0.01f, -0.3f, 1), 4, 5},
        // Near the poles: +y the top row, -y the bottom; not unit length is fine.
        {v3(0, 5, -1e-3f), 2, 3}, {v3(0, -1, -1e-3f), 6, 7}, {v3(0.02f, 1, -1e-3f), 2, 3},
        {v3(0.02f, -1, -1e-3f), 6, 7},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(plain.radiance(c.dir), v3(c.plain, 0, 0)) << c.dir.x << ", " << c.dir.y << ", " << c.dir.z;
        EXPECT_EQ(turned.radiance(c.dir), v3(2 * c.turned, 0, 0)) << c.dir.x << ", " << c.dir.y << ", " << c.dir.z;
    }
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(plain.radiance(v3(nan, nan, nan)), v3(0, 0, 0));
    EXPECT_EQ(plain.pdf(v3(nan, nan, nan)), 0.0f);
}

// The midpoint rule over a fine (theta, phi) grid.
template <typename F>
double integrate_sphere(int n_theta, int n_phi, F f) {
    double sum = 0.0;
    const double d_theta = kPi / n_theta;
    const double d_phi = 2 * kPi / n_phi;
    for (int i = 0; i < n_theta; ++i) {
        const double theta = (i + 0.5) * d_theta;
        for (int j = 0; j < n_phi; ++j) sum += f(from_angles(theta, (j + 0.5) * d_phi - kPi)) * std::sin(theta);
    }
    return sum * d_theta * d_phi;
}

TEST(EnvironmentMap, PdfIntegratesToOne) {
    for (const float rotation : {0.0f, 0.7f, -2.5f}) {
        const EnvironmentMap map = test_map(32, 16, 1.0f, rotation);
        EXPECT_NEAR(integrate_sphere(1024, 2048, [&](Vec3 d) { return map.pdf(d); }), 1.0, 2e-3)
            << "rotation " << rotation;
    }
}

// What sample() returns is what pdf() and radiance() say of its direction,
// bit for bit; it never draws a black texel.
TEST(EnvironmentMap, SampleAgreesWithPdfAndRadiance) {
    const EnvironmentMap map = test_map(32, 16, 1.5f, 0.7f);
    Rng rng{99};
    int zero = 0;
    for (int i = 0; i < 200000; ++i) {
        const float r1 = rng.next_f32();
        const float r2 = rng.next_f32();
        const EnvironmentSample s = map.sample(r1, r2);
        ASSERT_NEAR(length(s.dir), 1.0f, 1e-6f);
        ASSERT_EQ(s.pdf, map.pdf(s.dir)) << r1 << ", " << r2;
        ASSERT_EQ(s.radiance, map.radiance(s.dir)) << r1 << ", " << r2;
        if (s.pdf == 0.0f) {
            ++zero;  // rounding carried the direction onto a black neighbour
        } else {
            ASSERT_GT(luminance(s.radiance), 0.0f);
        }
    }
    EXPECT_LT(zero, 20);
    // The ends of [0, 1) and numbers outside it still give directions.
    for (const float r : {0.0f, 0x1.fffffep-1f, 1.0f, -3.0f, 7.0f, std::numeric_limits<float>::quiet_NaN()}) {
        const EnvironmentSample s = map.sample(r, r);
        EXPECT_NEAR(length(s.dir), 1.0f, 1e-6f) << r;
        EXPECT_EQ(s.pdf, map.pdf(s.dir)) << r;
    }
}

TEST(EnvironmentMap, SamplingFindsOneBrightTexel) {
    std::vector<Vec3> texels(64 * 32, v3(1e-3f, 1e-3f, 1e-3f));
    texels[9 * 64 + 40] = v3(1e4f, 1e4f, 1e4f);
    const EnvironmentMap map(64, 32, std::move(texels), 0.5f, 1.0f);
    int hits = 0;
    for (int i = 0; i < 100; ++i) {
        for (int j = 0; j < 100; ++j) {
            const EnvironmentSample s = map.sample((static_cast<float>(i) + 0.5f) / 100.0f,
                                                   (static_cast<float>(j) + 0.5f) / 100.0f);
            hits += s.radiance == v3(5e3f, 5e3f, 5e3f) ? 1 : 0;
        }
    }
    // The texel holds over 99.9 % of the weight.
    EXPECT_GT(hits, 9980);
}

// Constant radiance: each row's share is its sin(theta), so at row centres
// the density is 1 / (4 pi) up to the midpoint rule's error.
TEST(EnvironmentMap, ConstantMapIsUniformOverTheSphere) {
    const EnvironmentMap map(64, 32, std::vector<Vec3>(64 * 32, v3(0.3f, 0.3f, 0.3f)));
    for (int row = 0; row < 32; ++row) {
        for (const double phi : {-3.0, -1.0, 0.1, 2.0}) {
            const float pdf = map.pdf(from_angles((row + 0.5) * kPi / 32, phi));
            EXPECT_NEAR(pdf * 4 * kPi, 1.0, 1e-3) << "row " << row;
        }
    }
}

// Irradiance at a tilted normal from a sky with a sun: quadrature over the
// sphere, uniform sampling and importance sampling agree, and importance
// sampling comes closer with a tenth of the samples.
TEST(EnvironmentMap, ImportanceSampledIrradianceMatchesUniform) {
    std::vector<Vec3> texels(64 * 32);
    for (std::uint32_t row = 0; row < 32; ++row) {
        for (std::uint32_t column = 0; column < 64; ++column) {
            const float sky = row < 16 ? 0.2f + 0.02f * static_cast<float>(row) : 0.05f;
            texels[row * 64 + column] = v3(sky, sky, 1.5f * sky);
        }
    }
    for (std::uint32_t row = 10; row < 12; ++row) {
        for (std::uint32_t column = 20; column < 24; ++column) texels[row * 64 + column] = v3(60, 55, 50);
    }
    const EnvironmentMap map(64, 32, std::move(texels), 1.0f, 0.4f);
    const Vec3 n = normalize(v3(0.3f, 0.9f, -0.2f));
    const auto cosine = [&](Vec3 d) { return std::max(0.0f, dot(n, d)); };
    const double exact = integrate_sphere(2048, 4096, [&](Vec3 d) { return luminance(map.radiance(d)) * cosine(d); });

    Rng rng{7};
    const int uniform_n = 2000000;
    double uniform = 0.0;
    for (int i = 0; i < uniform_n; ++i) {
        const double z = 1.0 - 2.0 * rng.next_f32();
        const double phi = 2 * kPi * rng.next_f32();
        const double r = std::sqrt(std::max(0.0, 1.0 - z * z));
        const Vec3 d = v3(static_cast<float>(r * std::cos(phi)), static_cast<float>(z),
                          static_cast<float>(r * std::sin(phi)));
        uniform += luminance(map.radiance(d)) * cosine(d);
    }
    uniform *= 4 * kPi / uniform_n;

    const int importance_n = 200000;
    double importance = 0.0;
    for (int i = 0; i < importance_n; ++i) {
        const float r1 = rng.next_f32();
        const float r2 = rng.next_f32();
        const EnvironmentSample s = map.sample(r1, r2);
        if (s.pdf > 0.0f) importance += luminance(s.radiance) * cosine(s.dir) / s.pdf;
    }
    importance /= importance_n;

    EXPECT_NEAR(uniform / exact, 1.0, 0.03) << uniform << " vs " << exact;
    EXPECT_NEAR(importance / exact, 1.0, 0.01) << importance << " vs " << exact;
}

TEST(EnvironmentMap, BlackMapGivesNoSamples) {
    const EnvironmentMap map(8, 4, std::vector<Vec3>(32, v3(0, 0, 0)), 3.0f);
    const EnvironmentSample s = map.sample(0.3f, 0.6f);
    EXPECT_EQ(s.pdf, 0.0f);
    EXPECT_EQ(s.radiance, v3(0, 0, 0));
    EXPECT_EQ(map.pdf(v3(0, 0, -1)), 0.0f);
}

TEST(EnvironmentMap, ConstructorRefusesBadValues) {
    const auto make = [](std::uint32_t w, std::uint32_t h, std::size_t n, float scale, float rotation) {
        return EnvironmentMap(w, h, std::vector<Vec3>(n), scale, rotation);
    };
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_THROW(make(0, 4, 0, 1, 0), std::invalid_argument);
    EXPECT_THROW(make(4, 2, 7, 1, 0), std::invalid_argument);
    EXPECT_THROW(make(16384, 8192, 0, 1, 0), std::invalid_argument);
    EXPECT_THROW(make(4, 2, 8, -1, 0), std::invalid_argument);
    EXPECT_THROW(make(4, 2, 8, nan, 0), std::invalid_argument);
    EXPECT_THROW(make(4, 2, 8, inf, 0), std::invalid_argument);
    EXPECT_THROW(make(4, 2, 8, 1, inf), std::invalid_argument);
    EXPECT_THROW(make(4, 2, 8, 1, nan), std::invalid_argument);
    EXPECT_NO_THROW(make(4, 2, 8, 0, -100));
}

class EnvironmentFiles : public ::testing::Test {
protected:
    std::string path(const std::string& name) const { return (dir_ / name).string(); }

    void write_bytes(const std::string& name, const std::vector<unsigned char>& bytes) const {
        std::ofstream out(path(name), std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }

    std::vector<unsigned char> read_bytes(const std::string& name) const {
        std::ifstream in(path(name), std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    // Float R, G, B (or only the channels named) over a data window whose
    // corner is not the origin.
    void write_exr(const std::string& name, int w, int h, const std::vector<Vec3>& texels,
                   const std::vector<std::string>& channels = {"R", "G", "B"}) const {
        Imf::Header header(Imath::Box2i({-3, 5}, {-3 + w - 1, 5 + h - 1}), Imath::Box2i({-3, 5}, {-3 + w - 1, 5 + h - 1}));
        Imf::FrameBuffer frame;
        char* base = const_cast<char*>(reinterpret_cast<const char*>(texels.data()));
        for (std::size_t c = 0; c < channels.size(); ++c) {
            header.channels().insert(channels[c], Imf::Channel(Imf::FLOAT));
            frame.insert(channels[c], Imf::Slice::Make(Imf::FLOAT, base + c * sizeof(float), header.dataWindow(),
                                                       sizeof(Vec3), sizeof(Vec3) * static_cast<std::size_t>(w)));
        }
        Imf::OutputFile file(path(name).c_str(), header);
        file.setFrameBuffer(frame);
        file.writePixels(h);
    }

    corvane::testing_support::TempFolder folder_;
    fs::path dir_ = folder_.path();
};

// RGBE holds these exactly: one exponent per texel, 8-bit mantissas.
const std::vector<Vec3> kHdrTexels = {v3(1, 0.5f, 0.25f), v3(2, 1, 0), v3(0.75f, 0.5f, 0.25f), v3(0, 0, 0),
                                      v3(96, 64, 32),     v3(0.125f, 0.125f, 0.125f), v3(1, 1, 1),
                                      v3(0x1p-20f, 0x1p-21f, 0)};

TEST_F(EnvironmentFiles, HdrReadsBackExactly) {
    ASSERT_NE(stbi_write_hdr(path("sky.hdr").c_str(), 4, 2, 3, &kHdrTexels[0].x), 0);
    const EnvironmentMap map = load_environment_map(path("sky.hdr"), 2.0f, 0.5f, "sky.hdr");
    EXPECT_EQ(map.width(), 4u);
    EXPECT_EQ(map.height(), 2u);
    EXPECT_EQ(map.texels(), kHdrTexels);
    EXPECT_EQ(map.scale(), 2.0f);
    EXPECT_EQ(map.rotation(), 0.5f);
    // The same bytes named anything: content decides.
    fs::copy_file(path("sky.hdr"), path("sky.png"));
    EXPECT_EQ(load_environment_map(path("sky.png"), 2.0f, 0.5f, "sky.png"), map);
}

TEST_F(EnvironmentFiles, ExrReadsBackExactly) {
    const std::vector<Vec3> texels = {v3(0.1f, 0.2f, 0.3f), v3(1e30f, -0.0f, 0x1p-140f), v3(2, 5e-3f, 3.4028235e38f),
                                      v3(7, 8, 9),          v3(0, 0, 0),                 v3(3.25f, 1e-7f, 65504)};
    write_exr("float.exr", 3, 2, texels);
    const EnvironmentMap map = load_environment_map(path("float.exr"), 1.0f, 0.0f, "float.exr");
    EXPECT_EQ(map.width(), 3u);
    EXPECT_EQ(map.height(), 2u);
    ASSERT_EQ(map.texels().size(), 6u);
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(std::memcmp(&map.texels()[i], &texels[i], sizeof(Vec3)), 0) << "texel " << i;
    }

    // Half channels widen exactly; luminance alone fills all three.
    {
        const Imf::Rgba half_texels[2] = {Imf::Rgba(0.5f, 1024.0f, 0.099975586f, 1.0f), Imf::Rgba(3, 2, 1, 0)};
        Imf::RgbaOutputFile file(path("half.exr").c_str(), 2, 1, Imf::WRITE_RGB);
        file.setFrameBuffer(half_texels, 1, 2);
        file.writePixels(1);
    }
    EXPECT_EQ(load_environment_map(path("half.exr"), 1.0f, 0.0f, "half.exr").texels(),
              (std::vector<Vec3>{v3(0.5f, 1024, 0.099975586f), v3(3, 2, 1)}));
    write_exr("grey.exr", 2, 1, {v3(0.25f, 0, 0), v3(4, 0, 0)}, {"Y"});
    EXPECT_EQ(load_environment_map(path("grey.exr"), 1.0f, 0.0f, "grey.exr").texels(),
              (std::vector<Vec3>{v3(0.25f, 0.25f, 0.25f), v3(4, 4, 4)}));
}

TEST_F(EnvironmentFiles, RefusalsNameTheFileAndTheProblem) {
    ASSERT_NE(stbi_write_hdr(path("ok.hdr").c_str(), 4, 2, 3, &kHdrTexels[0].x), 0);
    const std::string bad_header = "#?RADIANCE\nFORMAT=32-bit_rle_xyze\n\n-Y 2 +X 4\n";
    write_bytes("xyz.hdr", std::vector<unsigned char>(bad_header.begin(), bad_header.end()));
    const std::string huge_header = "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 8192 +X 16384\n";
    write_bytes("huge.hdr", std::vector<unsigned char>(huge_header.begin(), huge_header.end()));
    const unsigned char rgb[3] = {1, 2, 3};
    ASSERT_NE(stbi_write_png(path("small.png").c_str(), 1, 1, 3, rgb, 3), 0);
    write_bytes("empty.hdr", {});
    write_exr("ok.exr", 3, 2, std::vector<Vec3>(6, v3(1, 1, 1)));
    std::vector<unsigned char> exr = read_bytes("ok.exr");
    exr.resize(exr.size() - 20);
    write_bytes("cut.exr", exr);
    write_exr("depth.exr", 2, 1, {v3(1, 0, 0), v3(2, 0, 0)}, {"Z"});

    // Values no light can have, each the first bad texel of its map.
    const float inf = std::numeric_limits<float>::infinity();
    write_exr("nan.exr", 3, 2, {v3(1, 1, 1), v3(1, 1, 1), v3(1, 1, 1), v3(1, 1, 1), v3(1, std::nanf(""), 1), v3(-1, 1, 1)});
    write_exr("inf.exr", 3, 2, {v3(1, 1, 1), v3(1, 1, inf), v3(1, 1, 1), v3(1, 1, 1), v3(1, 1, 1), v3(1, 1, 1)});
    write_exr("negative.exr", 3, 2, {v3(1, 1, 1), v3(1, 1, 1), v3(-0.5f, 1, 1), v3(1, 1, 1), v3(1, 1, 1), v3(1, 1, 1)});

    // The one chunk's entry in the offset table (the first offset points
    // just past the table), sent past the end of the file and to 2^40.
    const auto offset_at = [&](std::vector<unsigned char> bytes, std::uint64_t offset) {
        for (std::size_t i = 0; i + 8 <= bytes.size(); ++i) {
            std::uint64_t v = 0;
            std::memcpy(&v, &bytes[i], 8);
            if (v != i + 8) continue;
            std::memcpy(&bytes[i], &offset, 8);
            return bytes;
        }
        ADD_FAILURE() << "no offset table found";
        return bytes;
    };
    const std::vector<unsigned char> ok_exr = read_bytes("ok.exr");
    write_bytes("past-end.exr", offset_at(ok_exr, ok_exr.size() + 100));
    write_bytes("far.exr", offset_at(ok_exr, std::uint64_t{1} << 40));
    // A data window of 100000 rows in a file of a few hundred bytes.
    std::vector<unsigned char> tall = ok_exr;
    const std::string window = "dataWindow";
    const auto at = std::search(tall.begin(), tall.end(), window.begin(), window.end());
    ASSERT_NE(at, tall.end());
    const std::int32_t max_y = 5 + 100000 - 1;
    std::memcpy(&*(at + static_cast<std::ptrdiff_t>(window.size() + 1 + sizeof "box2i" + 4 + 12)), &max_y, 4);
    write_bytes("tall.exr", tall);

    // Radiance files cut short: run-length rows (16 wide) 30 bytes into the
    // first row, and plain rows (4 wide) two bytes before the end, inside
    // the last texel.
    std::vector<Vec3> wide(16 * 8, v3(1, 0.5f, 0.25f));
    for (std::size_t i = 0; i < wide.size(); ++i) wide[i].x = static_cast<float>(i % 7);
    ASSERT_NE(stbi_write_hdr(path("wide.hdr").c_str(), 16, 8, 3, &wide[0].x), 0);
    std::vector<unsigned char> cut_hdr = read_bytes("wide.hdr");
    const std::string resolution = "+X 16\n";
    const auto rows = std::search(cut_hdr.begin(), cut_hdr.end(), resolution.begin(), resolution.end());
    ASSERT_NE(rows, cut_hdr.end());
    cut_hdr.resize(static_cast<std::size_t>(rows - cut_hdr.begin()) + resolution.size() + 30);
    write_bytes("cut.hdr", cut_hdr);
    // A count of 0 starting the first row's first channel: a run that never ends.
    std::vector<unsigned char> zero_run = read_bytes("wide.hdr");
    zero_run[static_cast<std::size_t>(rows - cut_hdr.begin()) + resolution.size() + 4] = 0;
    write_bytes("zero-run.hdr", zero_run);
    std::vector<unsigned char> short_hdr = read_bytes("ok.hdr");
    short_hdr.resize(short_hdr.size() - 2);
    write_bytes("short.hdr", short_hdr);

    const struct {
        const char* file;
        const char* problem;
    } cases[] = {
        {"missing.hdr", "cannot read: No such file or directory"},
        {"empty.hdr", "the file is empty"},
        {"small.png", "is neither a Radiance HDR nor an OpenEXR image"},
        {"xyz.hdr", "does not decode as Radiance HDR"},
        {"huge.hdr", "16384x8192 is too large (at most 67108864 texels)"},
        {"cut.exr", "does not decode as OpenEXR"},
        {"depth.exr", "has no R, G, B or Y channels"},
        {"nan.exr", "the texel at column 1, row 1 holds nan (texels must be finite, none negative)"},
        {"inf.exr", "the texel at column 1, row 0 holds inf"},
        {"negative.exr", "the texel at column 2, row 0 holds -0.5"},
        {"past-end.exr", "does not decode as OpenEXR"},
        {"far.exr", "does not decode as OpenEXR"},
        {"tall.exr", "truncated OpenEXR"},
        {"cut.hdr", "truncated Radiance HDR (the file ends before its image data does)"},
        {"short.hdr", "truncated Radiance HDR"},
        {"zero-run.hdr", "does not decode as Radiance HDR (the run-length data of row 0 is damaged)"},
    };
    for (const auto& c : cases) {
        const std::string name = std::string("environment map '") + c.file + "'";
        try {
            load_environment_map(path(c.file), 1.0f, 0.0f, name);
            ADD_FAILURE() << c.file << " loaded";
        } catch (const std::runtime_error& e) {
            const std::string what = e.what();
            EXPECT_EQ(what.rfind(name + ": " + c.problem, 0), 0u) << what;
            EXPECT_EQ(what.find('\n'), std::string::npos) << what;
        }
    }
}

}  // namespace
}  // namespace corvane
