// `corvane render` to OpenEXR, read back with OpenEXR: the same floats as the
// PFM output, the settings in the header, written as safely as every format.
#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfInputFile.h>
#include <ImfFloatAttribute.h>
#include <ImfIntAttribute.h>
#include <ImfStringAttribute.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "corvane/version.hpp"
#include "support/tool_test.hpp"

namespace {

namespace fs = std::filesystem;

using Exr = tool_test::FolderTest;

// Floats interleaved by pixel without padding. Despite its name, rgb holds as many floats per
// pixel as read_exr was asked for channels, ten in the feature test.
struct Image {
    int width = 0;
    int height = 0;
    std::vector<float> rgb;  // rows from the top
};

// The floats of a little-endian PFM, turned to rows from the top.
Image read_pfm(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::string magic, scale;
    Image image;
    in >> magic >> image.width >> image.height >> scale;
    // Extraction stops before the single whitespace character that ends the header. Left unread,
    // it would shift every float by one byte.
    in.get();
    EXPECT_EQ(magic, "PF");
    // A negative scale marks little-endian data. The bytes are read straight into floats, so the
    // host must be little-endian too.
    EXPECT_EQ(scale, "-1.0");
    const std::size_t row = static_cast<std::size_t>(image.width) * 3;
    image.rgb.resize(row * static_cast<std::size_t>(image.height));
    // PFM stores the bottom row first, so the file is read forwards while y runs from height - 1
    // down to 0.
    for (int y = image.height; y-- > 0;) {
        in.read(reinterpret_cast<char*>(image.rgb.data() + row * static_cast<std::size_t>(y)),
                static_cast<std::streamsize>(row * sizeof(float)));
    }
    EXPECT_TRUE(in) << "short PFM";
    return image;
}

// The channels `names`, interleaved per pixel in that order.
Image read_exr(Imf::InputFile& file, std::vector<std::string> names = {"R", "G", "B"}) {
    const Imath::Box2i window = file.header().dataWindow();
    // The window's bounds are inclusive, hence the + 1.
    Image image{window.max.x - window.min.x + 1, window.max.y - window.min.y + 1, {}};
    const std::size_t n = names.size();
    image.rgb.resize(static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * n);
    Imf::FrameBuffer frame;
    for (std::size_t c = 0; c < n; ++c) {
        // Each channel starts c floats in and skips over the others: with three channels and a
        // width of 23, the strides are 12 bytes per pixel and 276 per row. The base stands for
        // pixel (0, 0), so the window has to start at the origin. OpenEXR fills a channel the file
        // lacks with zeros.
        frame.insert(names[c], Imf::Slice(Imf::FLOAT, reinterpret_cast<char*>(image.rgb.data() + c),
                                          n * sizeof(float), n * sizeof(float) * static_cast<std::size_t>(image.width)));
    }
    file.setFrameBuffer(frame);
    file.readPixels(window.min.y, window.max.y);
    return image;
}

// Stricter than comparing values: 0 and -0 differ, while NaNs with the same bits match. The size
// test comes first so that memcmp stays within both buffers.
bool same_bits(const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

TEST_F(Exr, HoldsThePfmFloatsBitForBitWithTheSettingsInTheHeader) {
    // The same settings are rendered in three separate runs, so the bitwise comparisons also need
    // the renderer to repeat itself exactly.
    const std::string render = "render --scene sky --width 23 --height 11 --passes 4 --yaw 0.3 --pitch 0.1 -q ";
    ASSERT_EQ(run_tool(render + "-o a.exr").status, 0);
    ASSERT_EQ(run_tool(render + "-o a.pfm").status, 0);
    ASSERT_EQ(run_tool(render + "--format exr -o - > b.data").status, 0);  // standard output, format by name

    const Image pfm = read_pfm(work() / "a.pfm");
    Imf::InputFile file((work() / "a.exr").c_str());
    const Image exr = read_exr(file);
    EXPECT_EQ(exr.width, 23);
    EXPECT_EQ(exr.height, 11);
    EXPECT_TRUE(same_bits(exr.rgb, pfm.rgb));

    const Imf::Header& header = file.header();
    EXPECT_EQ(header.compression(), Imf::ZIP_COMPRESSION);
    EXPECT_EQ(header.lineOrder(), Imf::INCREASING_Y);
    int channels = 0;
    // The channel list offers no size, so the loop counts as it goes.
    for (auto c = header.channels().begin(); c != header.channels().end(); ++c, ++channels) {
        EXPECT_EQ(c.channel().type, Imf::FLOAT) << c.name();
    }
    EXPECT_EQ(channels, 3);
    EXPECT_EQ(header.typedAttribute<Imf::StringAttribute>("software").value(), "corvane " CORVANE_VERSION);
    EXPECT_EQ(header.typedAttribute<Imf::StringAttribute>("scene").value(), "sky");
    EXPECT_EQ(header.typedAttribute<Imf::IntAttribute>("passes").value(), 4);
    // Exact equality is meant: the header must hold the float nearest to 0.3, with no other
    // rounding on the way from the command line.
    EXPECT_EQ(header.typedAttribute<Imf::FloatAttribute>("yaw").value(), 0.3f);
    EXPECT_EQ(header.typedAttribute<Imf::FloatAttribute>("pitch").value(), 0.1f);

    Imf::InputFile piped((work() / "b.data").c_str());
    EXPECT_TRUE(same_bits(read_exr(piped).rgb, pfm.rgb));
}

TEST_F(Exr, FeatureLayersBesideTheSameImage) {
    const std::string render = "render --width 23 --height 11 -q ";
    ASSERT_EQ(run_tool(render + "--passes 4 -o plain.exr").status, 0);
    ASSERT_EQ(run_tool(render + "--passes 4 --aovs -o a.exr").status, 0);
    ASSERT_EQ(run_tool(render + "--passes 1 --aovs -o one.exr").status, 0);
    Imf::InputFile plain((work() / "plain.exr").c_str());
    Imf::InputFile file((work() / "a.exr").c_str());
    // Asking for the layers must not disturb the image, not even in the last bit.
    EXPECT_TRUE(same_bits(read_exr(file).rgb, read_exr(plain).rgb));

    std::vector<std::string> names;
    for (auto c = file.header().channels().begin(); c != file.header().channels().end(); ++c) names.push_back(c.name());
    const std::vector<std::string> layers = {"albedo.R", "albedo.G", "albedo.B", "normal.X", "normal.Y",
                                             "normal.Z", "depth.Z",  "variance.R", "variance.G", "variance.B"};
    std::vector<std::string> expected = layers;
    expected.insert(expected.end(), {"R", "G", "B"});
    // The header lists channels in its own order, so both lists are sorted and only the set of
    // names counts.
    std::sort(names.begin(), names.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names, expected);

    // Inside the box every sample hits a wall: albedos of its paints, unit
    // normals where a pixel sees one wall, depths inside the room.
    const Image f = read_exr(file, layers);
    // Each pixel takes ten floats in the order of layers: albedo at 0 to 2, normal at 3 to 5,
    // depth at 6 and variance at 7 to 9.
    for (std::size_t i = 0; i < f.rgb.size(); i += layers.size()) {
        const float* p = f.rgb.data() + i;
        for (int c = 0; c < 3; ++c) EXPECT_TRUE(p[c] >= 0.0f && p[c] <= 1.0f) << "albedo " << p[c];
        // An average of unit normals is never longer than 1, and is shorter where a pixel sees two
        // walls: half (1, 0, 0) and half (0, 1, 0) give a squared length of 0.5. The excess allows
        // for rounding.
        EXPECT_LE(p[3] * p[3] + p[4] * p[4] + p[5] * p[5], 1.0001f);
        EXPECT_TRUE(p[6] > 0.5f && p[6] < 10.0f) << "depth " << p[6];
        // Four passes fill both the even and the odd half, so the variance is finite here, unlike
        // in the single-pass file below.
        for (int c = 7; c < 10; ++c) EXPECT_TRUE(p[c] >= 0.0f && std::isfinite(p[c])) << "variance " << p[c];
    }
    Imf::InputFile single((work() / "one.exr").c_str());
    const Image v = read_exr(single, {"variance.R"});
    for (const float x : v.rgb) EXPECT_EQ(x, INFINITY) << "one pass tells nothing of its variance";
}

// A timed run records the passes it ran, not the unlimited count it allowed.
TEST_F(Exr, RecordsThePassesRunAndTheStartView) {
    // The time limit is far too short for a second pass, yet one is still rendered, so the header
    // must say 1. Scene and angles are left out to check the defaults.
    ASSERT_EQ(run_tool("render --width 3 --height 2 --time 0.000001 -q -o a.exr").status, 0);
    Imf::InputFile file((work() / "a.exr").c_str());
    EXPECT_EQ(file.header().typedAttribute<Imf::IntAttribute>("passes").value(), 1);
    EXPECT_EQ(file.header().typedAttribute<Imf::FloatAttribute>("yaw").value(), 0.0f);
    EXPECT_EQ(file.header().typedAttribute<Imf::StringAttribute>("scene").value(), "cornell");
}

// The inner scope closes the stream, so the file is on disk before the tool runs.
TEST_F(Exr, AFailedWriteExitsOneAndLeavesNothing) {
    { std::ofstream(work() / "in-the-way") << "a file"; }
    // Two ways for the output folder to be unusable: it does not exist, or its name belongs to a
    // regular file.
    EXPECT_EQ(run_tool("render --width 4 --height 3 --passes 1 -q -o missing/a.exr").status, 1);
    EXPECT_EQ(run_tool("render --width 4 --height 3 --passes 1 -q -o in-the-way/a.exr").status, 1);
    // The one entry left is in-the-way itself, so neither a partial output nor a newly made folder
    // remains.
    EXPECT_EQ(std::distance(fs::directory_iterator(work()), {}), 1);
}

}  // namespace
