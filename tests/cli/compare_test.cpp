// End-to-end tests of `corvane compare`: small hand-made images whose
// differences are worked out by hand, renders compared across formats, the
// bounds' exit status, the difference image and refused input.
#include <gtest/gtest.h>
#include <spng.h>
#include <sys/stat.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cmath>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "support/tool_test.hpp"

namespace corvane {
namespace {

using namespace tool_test;

using Compare = FolderTest;

// An RGBA8 PNG from the pixels' R, G, B values, rows from the top; alpha as given.
void write_png(const fs::path& path, std::uint32_t width, std::uint32_t height, const Bytes& rgba) {
    // The context is held by a unique_ptr because the ASSERTs below return from this function on
    // failure, and that early return must still free it. Such a return leaves just this helper:
    // the calling test carries on without the file.
    const std::unique_ptr<spng_ctx, decltype(&spng_ctx_free)> ctx(spng_ctx_new(SPNG_CTX_ENCODER), &spng_ctx_free);
    // Must be set before encoding: it makes spng collect the PNG in a buffer of its own, which
    // spng_get_png_buffer then hands out.
    spng_set_option(ctx.get(), SPNG_ENCODE_TO_BUFFER, 1);
    spng_ihdr ihdr{};
    ihdr.width = width;
    ihdr.height = height;
    ihdr.bit_depth = 8;
    ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
    spng_set_ihdr(ctx.get(), &ihdr);
    // SPNG_FMT_PNG takes the pixels in the layout the header names, so `rgba` has to hold exactly
    // width * height * 4 bytes, 24 for a 3x2 image; another length is an error.
    // SPNG_ENCODE_FINALIZE closes the PNG in the same call.
    ASSERT_EQ(spng_encode_image(ctx.get(), rgba.data(), rgba.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE), 0);
    std::size_t length = 0;
    int status = 0;
    // The buffer passes to the caller here and comes from malloc, hence std::free as its deleter
    // and not the context's.
    const std::unique_ptr<void, decltype(&std::free)> png(spng_get_png_buffer(ctx.get(), &length, &status), &std::free);
    ASSERT_EQ(status, 0);
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before a tool run reads it.
    std::ofstream(path, std::ios::binary).write(static_cast<const char*>(png.get()), static_cast<std::streamsize>(length));
}

// 2x2 RGBA8 with every channel `value`, alpha 255.
Bytes flat(std::uint8_t value) {
    // 16 bytes are 2 * 2 pixels of 4 channels. The loop then sets bytes 3, 7, 11 and 15, the
    // alphas, back to 255.
    Bytes rgba(16, value);
    for (std::size_t i = 3; i < rgba.size(); i += 4) rgba[i] = 255;
    return rgba;
}

// A copy of `rgba` with one byte replaced, so calls can be nested to change several. `index`
// counts bytes, 4 to a pixel: 0 is R of pixel 0, 5 is G of pixel 1 and 7 is that pixel's alpha.
Bytes with(Bytes rgba, std::size_t index, std::uint8_t value) {
    rgba[index] = value;
    return rgba;
}

// A PFM of `rgb` (rows from the top), written bottom row first in the byte
// order the scale's sign names; `channels` 1 writes only each pixel's R.
void write_pfm(const fs::path& path, std::uint32_t width, std::uint32_t height, const std::vector<float>& rgb,
               bool little_endian = true, int channels = 3) {
    // Three text lines come first: the kind, the size and the scale. The pixels start right after
    // the last newline, so nothing may be added behind it.
    std::string file = std::string(channels == 3 ? "PF" : "Pf") + "\n" + std::to_string(width) + " " +
                       std::to_string(height) + "\n" + (little_endian ? "-1.0" : "1.0") + "\n";
    // The test runs before the decrement, so an unsigned y counts down to row 0 and stops there:
    // height 2 visits row 1, then row 0.
    for (std::uint32_t y = height; y-- > 0;) {
        for (std::uint32_t x = 0; x < width; ++x) {
            for (int c = 0; c < channels; ++c) {
                char bytes[4];
                // The step is 3 floats per pixel even when `channels` is 1, since `rgb` has the
                // same layout in both cases. In a 2 wide image, channel 2 of pixel (1, 1) is at (1
                // * 2 + 1) * 3 + 2 = 11.
                std::memcpy(bytes, &rgb[(y * width + x) * 3 + static_cast<std::size_t>(c)], 4);
                // Bytes are swapped just when the order asked for is not this machine's, so the
                // file comes out the same on either kind of machine.
                if (little_endian != (std::endian::native == std::endian::little)) std::reverse(bytes, bytes + 4);
                file.append(bytes, 4);
            }
        }
    }
    std::ofstream(path, std::ios::binary) << file;
}

// Decodes to RGBA8 whatever colour type the PNG is stored in, so a test depends on the pixels and
// not on how the tool chose to encode them. The check is an EXPECT because an ASSERT cannot be
// used in a function that returns a value.
Bytes decode_rgba(const Bytes& png) {
    const std::unique_ptr<spng_ctx, decltype(&spng_ctx_free)> ctx(spng_ctx_new(0), &spng_ctx_free);
    spng_set_png_buffer(ctx.get(), png.data(), png.size());
    std::size_t size = 0;
    spng_decoded_image_size(ctx.get(), SPNG_FMT_RGBA8, &size);
    Bytes rgba(size);
    EXPECT_EQ(spng_decode_image(ctx.get(), rgba.data(), size, SPNG_FMT_RGBA8, 0), 0);
    return rgba;
}

// The tool's whole output for the given numbers. They are passed as text, so a comparison also
// pins the order of the lines, the units and how far each number is rounded.
std::string metrics(const char* psnr, const char* rmse, const char* relative, const char* mean, const char* max,
                    const char* off) {
    return std::string("psnr ") + psnr + " dB\nrmse " + rmse + "\nrelative-mse " + relative + "\nmean-abs " + mean +
           "\nmax-abs " + max + "\noff-by-more-than-one-step " + off + " %\n";
}

// A mean square error of 0 makes the PSNR infinite, which is printed as "inf".
const std::string kIdentical = metrics("inf", "0", "0", "0", "0", "0");

// The second image is the reference. Swapping the two leaves five of the numbers alone and changes
// the relative MSE, which divides by the reference's square plus 0.01. The errors are averaged
// over the 12 colour values, but the last line counts pixels: one value off in one pixel of four
// gives 25 %, while mean-abs is 0.0392157 / 12 = 0.00326797.
TEST_F(Compare, EightBitDifferencesWorkedOutByHand) {
    write_png(work() / "black.png", 2, 2, flat(0));
    write_png(work() / "red10.png", 2, 2, with(flat(0), 0, 10));  // one value of twelve off by 10
    write_png(work() / "grey.png", 2, 2, flat(100));
    write_png(work() / "grey101.png", 2, 2, flat(101));                 // every value off by one step
    write_png(work() / "green102.png", 2, 2, with(flat(100), 5, 102));  // one value off by two steps
    write_png(work() / "alpha.png", 2, 2, with(flat(100), 7, 0));       // alpha alone differs
    const struct {
        const char* args;
        std::string out;
    } cases[] = {
        {"grey.png grey.png", kIdentical},
        {"alpha.png grey.png", kIdentical},
        // MSE = (10/255)^2 / 12, PSNR = 10 log10(12 * 255^2 / 100) = 38.92; relative
        // MSE against black: (10/255)^2 / 0.01 / 12; against red10:
        // (10/255)^2 / ((10/255)^2 + 0.01) / 12.
        {"red10.png black.png", metrics("38.92", "0.0113206", "0.0128156", "0.00326797", "0.0392157", "25")},
        {"black.png red10.png", metrics("38.92", "0.0113206", "0.0111074", "0.00326797", "0.0392157", "25")},
        // PSNR = 10 log10(255^2) = 48.13; one step is not more than one step.
        {"grey101.png grey.png", metrics("48.13", "0.00392157", "9.38945e-05", "0.00392157", "0.00392157", "0")},
        // MSE = (2/255)^2 / 12, PSNR = 10 log10(3 * 255^2) = 52.90.
        {"green102.png grey.png", metrics("52.90", "0.00226412", "3.12982e-05", "0.000653595", "0.00784314", "25")},
    };
    // The names in `args` are relative to the test's folder. An empty error stream is part of the
    // contract, so a successful run must not print warnings either.
    for (const auto& c : cases) {
        const ToolRun r = run_tool(std::string("compare ") + c.args);
        EXPECT_EQ(r.status, 0) << c.args << ": " << r.err;
        EXPECT_EQ(r.out, c.out) << c.args;
        EXPECT_EQ(r.err, "") << c.args;
    }
}

// Two float images are compared as stored, without the display curve: 0.5 against 0.25 is off by
// exactly 0.25. That is far more than 1/255, so both pixels count as off and the share is 100 %.
TEST_F(Compare, FloatImagesCompareLinearlyInEitherByteOrder) {
    const std::vector<float> half(6, 0.5f);
    const std::vector<float> quarter(6, 0.25f);
    write_pfm(work() / "half.pfm", 1, 2, half);
    write_pfm(work() / "quarter.pfm", 1, 2, quarter);
    write_pfm(work() / "quarter_big.pfm", 1, 2, quarter, false);
    write_pfm(work() / "quarter_grey.pfm", 1, 2, quarter, true, 1);
    // MSE = 0.25^2, PSNR = 10 log10(16) = 12.04; relative 0.0625 / (0.0625 + 0.01).
    EXPECT_EQ(run_tool("compare half.pfm quarter.pfm").out,
              metrics("12.04", "0.25", "0.862069", "0.25", "0.25", "100"));
    // Identical only if the reader takes the byte order from the sign of the scale.
    EXPECT_EQ(run_tool("compare quarter_big.pfm quarter.pfm").out, kIdentical);
    // Identical only if the single value of a grey pixel stands for its R, G and B alike.
    EXPECT_EQ(run_tool("compare quarter_grey.pfm quarter.pfm").out, kIdentical);
}

TEST_F(Compare, AFloatImageMeetsAnEightBitOneAsTheRendererShowsIt) {
    // Clamped to [0, 1], to the power 1/2.2, times 255, rounded: 0.5 -> 186,
    // 0.25 -> 136. The PFM stores the bottom row first, so rows read the
    // wrong way round would differ.
    const std::vector<float> linear = {1.0f, 0.5f, 0.0f, 0.25f, 0.25f, 0.25f,   // top row
                                       2.0f, -1.0f, 0.5f, 0.0f, 0.0f, 0.0f};   // bottom row
    // 2.0 and -1.0 lie outside the displayable range on purpose: they must be clamped to 255 and 0
    // before the power is taken.
    write_pfm(work() / "linear.pfm", 2, 2, linear);
    write_png(work() / "shown.png", 2, 2, {255, 186, 0, 255, 136, 136, 136, 255, 255, 0, 186, 255, 0, 0, 0, 255});
    write_png(work() / "flipped.png", 2, 2, {255, 0, 186, 255, 0, 0, 0, 255, 255, 186, 0, 255, 136, 136, 136, 255});
    // Run in both orders, as the float image has to be converted whether it is the reference or
    // not.
    EXPECT_EQ(run_tool("compare linear.pfm shown.png").out, kIdentical);
    EXPECT_EQ(run_tool("compare shown.png linear.pfm").out, kIdentical);
    EXPECT_NE(run_tool("compare flipped.png linear.pfm").out, kIdentical);
}

TEST_F(Compare, ARenderMatchesItselfInEveryFormat) {
    // Each file comes from a render of its own, so the comparisons below also need two runs with
    // the same options to give the same noise.
    for (const char* output : {"a.png", "a.pfm", "a.exr", "a.rgba"}) {
        ASSERT_EQ(run_tool(std::string("render --width 8 --height 6 --passes 2 -q -o ") + output).status, 0);
    }
    // Raw RGBA has no header, so its pair has to state the size with --size. The one pair of two
    // float formats is compared without going through 8 bits.
    for (const char* pair : {"a.png a.png", "a.png a.pfm", "a.pfm a.png", "a.pfm a.exr", "a.exr a.png",
                             "a.rgba a.png --size 8x6"}) {
        const ToolRun r = run_tool(std::string("compare ") + pair);
        EXPECT_EQ(r.status, 0) << pair << ": " << r.err;
        EXPECT_EQ(r.out, kIdentical) << pair;
    }
    // A render with fewer passes is noisier, not unreadable.
    ASSERT_EQ(run_tool("render --width 8 --height 6 --passes 1 -q -o one.png").status, 0);
    const ToolRun noisy = run_tool("compare one.png a.png");
    EXPECT_EQ(noisy.status, 0) << noisy.err;
    // rfind with position 0 looks at the start of the text alone, so this means "begins with
    // psnr". The actual noise is not pinned, just that it is finite.
    EXPECT_EQ(noisy.out.rfind("psnr ", 0), 0u) << noisy.out;
    EXPECT_EQ(noisy.out.find("psnr inf"), std::string::npos) << noisy.out;
}

TEST_F(Compare, BoundsExitOneAndSayWhichFailed) {
    write_png(work() / "black.png", 2, 2, flat(0));
    write_png(work() / "red10.png", 2, 2, with(flat(0), 0, 10));  // rmse 0.0113206, psnr 38.92
    // The bounds sit closely on either side of the true values: 0.0113206 lies between 0.011 and
    // 0.012, and 38.9226 between 38.9 and 39. When both bounds fail, both are reported, rmse
    // first. Meeting a bound exactly passes: an rmse of 0 is not above 0, and an infinite PSNR is
    // not below 1000.
    const struct {
        const char* args;
        int status;
        const char* err;
    } cases[] = {
        {"red10.png black.png --max-rmse 0.012", 0, ""},
        {"red10.png black.png --max-rmse 0.011", 1,
         "corvane compare: rmse 0.0113206 is above --max-rmse 0.011\n"},
        {"red10.png black.png --min-psnr 38.9", 0, ""},
        {"red10.png black.png --min-psnr 39", 1, "corvane compare: psnr 38.9226 dB is below --min-psnr 39\n"},
        {"red10.png black.png --max-rmse 0.01 --min-psnr 40", 1,
         "corvane compare: rmse 0.0113206 is above --max-rmse 0.01\n"
         "corvane compare: psnr 38.9226 dB is below --min-psnr 40\n"},
        {"black.png black.png --max-rmse 0 --min-psnr 1000", 0, ""},
    };
    for (const auto& c : cases) {
        const ToolRun r = run_tool(std::string("compare ") + c.args);
        EXPECT_EQ(r.status, c.status) << c.args;
        EXPECT_EQ(r.err, c.err) << c.args;
        EXPECT_EQ(r.out.rfind("psnr ", 0), 0u) << c.args << ": the numbers come whatever the bounds";
    }
}

TEST_F(Compare, TheDifferenceImageColoursEachPixelByItsLargestDifference) {
    write_png(work() / "black.png", 2, 2, flat(0));
    // Pixel 0 off by 20 in R (the largest: red), pixel 1 by 10 in G (half:
    // green), the others not at all (black).
    write_png(work() / "off.png", 2, 2, with(with(flat(0), 0, 20), 5, 10));
    // The target already exists, so the run must replace it completely; leftover text would not
    // decode as a PNG.
    std::ofstream(work() / "diff.png") << "an older difference image";
    const ToolRun r = run_tool("compare off.png black.png --diff diff.png");
    ASSERT_EQ(r.status, 0) << r.err;
    // Colours are relative to the largest difference in the image, here 20, so 10 lands halfway
    // along the scale. Alpha is 255 throughout.
    EXPECT_EQ(decode_rgba(read_file(work() / "diff.png")),
              (Bytes{255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255}));
    EXPECT_EQ(files(), (std::vector<std::string>{"black.png", "diff.png", "off.png"})) << "no temporary file left";

    // With a largest difference of 0 there is nothing to scale by; the expected picture is black
    // with alpha 255, which is what flat(0) gives.
    ASSERT_EQ(run_tool("compare black.png black.png --diff same.png").status, 0);
    EXPECT_EQ(decode_rgba(read_file(work() / "same.png")), flat(0)) << "no difference is all black";

    // An output that cannot be written exits with 1, unlike the 2 that bad input gives.
    const ToolRun unwritable = run_tool("compare off.png black.png --diff missing/diff.png");
    EXPECT_EQ(unwritable.status, 1);
    EXPECT_EQ(unwritable.err, "corvane compare: cannot write 'missing/diff.png': No such file or directory\n");
    EXPECT_EQ(unwritable.out, "") << "refused before the images are read";
}

TEST_F(Compare, BadInputIsOneLineNamingTheFileAndExitsTwo) {
    write_png(work() / "a.png", 2, 2, flat(0));
    // 3 * 2 * 4 = 24 bytes. Their values do not matter, because the sizes differ.
    write_png(work() / "wide.png", 3, 2, Bytes(24, 0));
    std::ofstream(work() / "garbage.png") << "not a PNG at all";
    // Kept for two uses: the source of the cut copy, and the reference that shows a.png was never
    // overwritten. The first 40 bytes hold the 8 byte signature and the 25 byte header chunk, so
    // the size can be read but the pixels are missing.
    const Bytes png = read_file(work() / "a.png");
    std::ofstream(work() / "cut.png", std::ios::binary).write(reinterpret_cast<const char*>(png.data()), 40);
    // A 2x2 image needs 2 * 2 * 3 * 4 = 48 bytes of floats; this one stops a single byte short.
    std::ofstream(work() / "short.pfm") << "PF\n2 2\n-1.0\n" << std::string(47, '\0');
    std::ofstream(work() / "header.pfm") << "PF\n2 two\n-1.0\n";
    // Index 4 is G of the second pixel, row 1 from the top. In the file that row comes first, so
    // the position in the message shows that the rows were turned round before counting.
    write_pfm(work() / "nan.pfm", 1, 2, {0, 0, 0, 0, std::nanf(""), 0});
    // Begins with OpenEXR's four magic bytes, so looking at those alone would let it through.
    std::ofstream(work() / "garbage.exr") << "v/1\x01 not OpenEXR";
    // A header attribute of 2 GiB in a file of a few bytes: refused before anything is allocated for it.
    std::ofstream(work() / "huge.exr", std::ios::binary)
        << std::string("v/1\x01\x02\0\0\0comment\0string\0\xff\xff\xff\x7f", 27);
    ASSERT_EQ(run_tool("render --width 2 --height 2 --passes 1 -q -o whole.exr").status, 0);
    const Bytes exr = read_file(work() / "whole.exr");
    std::ofstream(work() / "cut.exr", std::ios::binary)
        .write(reinterpret_cast<const char*>(exr.data()), static_cast<std::streamsize>(exr.size() - 40));
    // One byte less than the 2 * 2 * 4 = 16 that --size 2x2 calls for.
    std::ofstream(work() / "a.rgba") << std::string(15, '\0');
    fs::create_directory(work() / "folder.png");
    // Files that are none: a FIFO would block the read, /dev/zero never end it.
    ASSERT_EQ(::mkfifo((work() / "fifo.png").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", work() / "zero.png");
    // Differs from a.png, so a difference image written over a.png would change its bytes and be
    // noticed below.
    write_png(work() / "b.png", 2, 2, flat(9));
    // Another name for a.png: comparing names is not enough to find that --diff would replace an
    // input.
    fs::create_symlink("a.png", work() / "alias.png");
    // Taken once the inputs are in place, so a file that a run adds or removes shows up.
    const std::vector<std::string> before = files();

    const struct {
        const char* args;
        const char* line;  // the whole message, or its start where another library words the reason
    } cases[] = {
        {"missing.png a.png", "corvane compare: 'missing.png': No such file or directory\n"},
        {"a.png folder.png", "corvane compare: 'folder.png': it is a folder\n"},
        {"garbage.png a.png", "corvane compare: 'garbage.png': not a readable PNG file: "},
        {"a.png cut.png", "corvane compare: 'cut.png': not a readable PNG file: "},
        {"short.pfm a.png",
         "corvane compare: 'short.pfm': not a readable PFM file: 47 bytes of pixels where a 2x2 image has 48\n"},
        {"header.pfm a.png",
         "corvane compare: 'header.pfm': not a readable PFM file: its height is not a whole number from 1 to "
         "1048576\n"},
        {"nan.pfm a.png",
         "corvane compare: 'nan.pfm': pixel (0, 1) from the top left holds a value that is not finite\n"},
        {"garbage.exr a.png", "corvane compare: 'garbage.exr': not a readable OpenEXR file: "},
        {"cut.exr a.png", "corvane compare: 'cut.exr': not a readable OpenEXR file: "},
        {"huge.exr a.png",
         "corvane compare: 'huge.exr': not a readable OpenEXR file: a header attribute claims more bytes than the "
         "file has\n"},
        {"a.png wide.png", "corvane compare: 'a.png' is 2x2 but 'wide.png' is 3x2\n"},
        {"a.png a.rgba",
         "corvane compare: 'a.rgba': cannot tell the format from the name; use .png, .pfm, .exr, or --size WxH "
         "for raw RGBA\n"},
        {"a.png a.rgba --size 2x2",
         "corvane compare: 'a.rgba': 15 bytes, where raw 8-bit RGBA of 2x2 (--size) has 16\n"},
        {"a.png", "corvane compare: needs two images: corvane compare A B; see 'corvane compare --help'\n"},
        {"a.png a.png a.png", "corvane compare: unexpected argument 'a.png'; see 'corvane compare --help'\n"},
        {"a.png a.png --size 2by2",
         "corvane compare: --size: '2by2' is not WIDTHxHEIGHT; see 'corvane compare --help'\n"},
        {"a.png a.png --max-rmse -1", "corvane compare: --max-rmse: '-1' is negative; see 'corvane compare --help'\n"},
        {"a.png a.png --min-psnr nan",
         "corvane compare: --min-psnr: 'nan' is not a finite number; see 'corvane compare --help'\n"},
        {"a.png a.png --diff d.gif",
         "corvane compare: --diff: 'd.gif' is no .png file name; see 'corvane compare --help'\n"},
        {"a.png a.png --diff -",
         "corvane compare: --diff: standard output carries the numbers; name a .png file; "
         "see 'corvane compare --help'\n"},
        {"garbage.png a.png --diff d.png", "corvane compare: 'garbage.png': not a readable PNG file: "},
        {"fifo.png a.png", "corvane compare: 'fifo.png': it is not a regular file\n"},
        {"a.png zero.png", "corvane compare: 'zero.png': it is not a regular file\n"},
        {"/dev/zero a.rgba --size 2x2", "corvane compare: '/dev/zero': it is not a regular file\n"},
        {"a.png b.png --diff a.png", "corvane compare: --diff: 'a.png' is the image 'a.png' compared; name another file\n"},
        {"b.png a.png --diff alias.png",
         "corvane compare: --diff: 'alias.png' is the image 'a.png' compared; name another file\n"},
    };
    for (const auto& c : cases) {
        const ToolRun r = run_tool(std::string("compare ") + c.args);
        EXPECT_EQ(r.status, 2) << c.args;
        EXPECT_EQ(r.err.rfind(c.line, 0), 0u) << c.args << ": " << r.err;
        // Together with the prefix check this pins the full line wherever the expected text ends
        // in its newline, and keeps a library's own wording to one line elsewhere.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.args << ": " << r.err;
        EXPECT_EQ(r.out, "") << c.args;
        EXPECT_EQ(files(), before) << c.args << ": nothing written";
        EXPECT_EQ(read_file(work() / "a.png"), png) << c.args << ": nothing replaced";
    }
}

TEST_F(Compare, HelpSaysHowImagesAreCompared) {
    const ToolRun top = run_tool("--help");
    EXPECT_NE(top.out.find("compare"), std::string::npos) << top.out;
    const ToolRun help = run_tool("compare --help");
    EXPECT_EQ(help.status, 0);
    // Looks for key words and not the whole text, so the help can be reworded as long as it still
    // names the options, the gamma and the exit status.
    for (const char* words : {"--size", "--diff", "--max-rmse", "--min-psnr", "gamma 1/2.2", "Exit status"}) {
        EXPECT_NE(help.out.find(words), std::string::npos) << words << " in\n" << help.out;
    }
}

}  // namespace
}  // namespace corvane
