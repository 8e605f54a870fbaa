#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include <hwy/targets.h>

#include "corvane/renderer.hpp"
#include "denoise/denoise.hpp"
#include "film/display_bytes.hpp"
#include "support/golden_frames.hpp"
#include "parallel/pool.hpp"

namespace corvane {
namespace {

// Buffers of a synthetic image that own what a DenoiseInput views.
struct Buffers {
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    std::vector<float> colour, albedo, normal, depth, variance;
    std::uint32_t passes = 16;

    Buffers(std::uint64_t w, std::uint64_t h)
        : width(w), height(h), colour(w * h * 3), albedo(w * h * 3, 0.5f), normal(w * h * 3), depth(w * h, 3.0f),
          variance(w * h * 3) {
        for (std::size_t i = 0; i < w * h; ++i) normal[3 * i + 2] = 1.0f;
    }
    DenoiseInput input() const { return {width, height, colour, albedo, normal, depth, variance, passes}; }
};

// Uniform noise of variance 1 from a pixel and channel, the same everywhere.
float noise(std::uint32_t i) {
    std::uint32_t h = i * 0x9E3779B9u;
    h ^= h >> 16;
    h *= 0x85EBCA6Bu;
    h ^= h >> 13;
    h *= 0xC2B2AE35u;
    h ^= h >> 16;
    const float u = static_cast<float>(h >> 8) / 16777216.0f;  // [0, 1)
    return (u * 2.0f - 1.0f) * 1.7320508f;
}

enum class Edge { albedo, normal, depth };

struct EdgeCase {
    Edge edge;
    bool variance_known;  // else +infinity, as after one pass
    const char* name;
};

// Left half truth 0.2, right half 0.6 (grey), told apart by one guide only;
// noise of standard deviation 0.1 on top.
constexpr float kLeft = 0.2f, kRight = 0.6f, kSigma = 0.1f;

Buffers split_image(Edge edge, bool variance_known) {
    Buffers b(48, 32);
    for (std::size_t y = 0; y < b.height; ++y) {
        for (std::size_t x = 0; x < b.width; ++x) {
            const std::size_t i = y * b.width + x;
            const bool right = x >= b.width / 2;
            const float truth = right ? kRight : kLeft;
            switch (edge) {
            case Edge::albedo:
                for (int c = 0; c < 3; ++c) b.albedo[3 * i + c] = truth;
                break;
            case Edge::normal:
                if (right) b.normal[3 * i] = 1.0f, b.normal[3 * i + 2] = 0.0f;
                break;
            case Edge::depth:
                if (right) b.depth[i] = 4.5f;
                break;
            }
            for (int c = 0; c < 3; ++c) {
                b.colour[3 * i + c] = truth + kSigma * noise(static_cast<std::uint32_t>(3 * i + c));
                b.variance[3 * i + c] = variance_known ? kSigma * kSigma : std::numeric_limits<float>::infinity();
            }
        }
    }
    return b;
}

double rms_error(const std::vector<float>& image, const Buffers& b) {
    double sum = 0.0;
    for (std::size_t i = 0; i < image.size(); ++i) {
        const double truth = (i / 3) % b.width >= b.width / 2 ? kRight : kLeft;
        sum += (image[i] - truth) * (image[i] - truth);
    }
    return std::sqrt(sum / static_cast<double>(image.size()));
}

// A flat noisy region becomes smoother, and no column's mean moves towards
// the other side, whichever guide alone marks the edge and whether or not
// the variance is known yet.
TEST(Denoise, SmoothsFlatRegionsAndKeepsEdgesSharp) {
    const EdgeCase cases[] = {{Edge::albedo, true, "albedo"},         {Edge::normal, true, "normal"},
                              {Edge::depth, true, "depth"},           {Edge::albedo, false, "albedo, one pass"},
                              {Edge::normal, false, "normal, one pass"}, {Edge::depth, false, "depth, one pass"}};
    for (const EdgeCase& c : cases) {
        const Buffers b = split_image(c.edge, c.variance_known);
        const std::vector<float> out = denoise(b.input());
        ASSERT_EQ(out.size(), b.colour.size());
        EXPECT_LT(rms_error(out, b), 0.3 * rms_error(b.colour, b)) << c.name;
        for (std::size_t x = 0; x < b.width; ++x) {
            double mean = 0.0;
            for (std::size_t y = 0; y < b.height; ++y) mean += out[3 * (y * b.width + x) + 1];
            mean /= static_cast<double>(b.height);
            const double truth = x >= b.width / 2 ? kRight : kLeft;
            EXPECT_NEAR(mean, truth, 0.02) << c.name << ", column " << x;
        }
    }
}

// Exact zero variance: the pixels are already the truth and stay as they are.
TEST(Denoise, LeavesNoiselessDetailAlone) {
    Buffers b(20, 12);
    for (std::size_t i = 0; i < b.colour.size(); ++i) b.colour[i] = 0.5f + 0.25f * noise(static_cast<std::uint32_t>(i));
    EXPECT_EQ(denoise(b.input()), b.colour);
}

TEST(Denoise, RefusesBuffersOfTheWrongSize) {
    const Buffers good(6, 5);
    EXPECT_EQ(denoise(good.input()).size(), 90u);
    const std::vector<float> short_buffer(6 * 5 * 3 - 1);
    const std::vector<float> short_depth(6 * 5 - 1);
    for (int which = 0; which < 5; ++which) {
        DenoiseInput in = good.input();
        switch (which) {
        case 0: in.colour = short_buffer; break;
        case 1: in.albedo = short_buffer; break;
        case 2: in.normal = short_buffer; break;
        case 3: in.depth = short_depth; break;
        case 4: in.variance = short_buffer; break;
        }
        EXPECT_THROW(denoise(in), std::invalid_argument) << "buffer " << which;
    }
    DenoiseInput wider = good.input();
    wider.width = 7;
    EXPECT_THROW(denoise(wider), std::invalid_argument);
    DenoiseInput huge = good.input();
    huge.width = huge.height = std::uint64_t{1} << 32;
    EXPECT_THROW(denoise(huge), std::invalid_argument);
    const DenoiseInput empty{};
    EXPECT_TRUE(denoise(empty).empty());
}

// A render's buffers, as the film hands them to the denoiser.
struct Rendered {
    std::uint64_t width, height;
    std::vector<float> colour, albedo, normal, depth, variance;
    std::uint32_t passes;

    explicit Rendered(const Renderer& r)
        : width(r.width()), height(r.height()), colour(r.film().linear()), albedo(r.film().albedo()),
          normal(r.film().normal()), depth(r.film().depth()), variance(r.film().variance()), passes(r.samples()) {}
    DenoiseInput input() const { return {width, height, colour, albedo, normal, depth, variance, passes}; }
};

Rendered render(const char* scene, std::uint64_t width, std::uint64_t height, std::uint32_t passes) {
    Renderer r(width, height, builtin_scene(scene));
    r.keep_features(true);
    for (std::uint32_t p = 0; p < passes; ++p) r.render_pass();
    return Rendered(r);
}

std::vector<std::uint8_t> float_bytes(const std::vector<float>& v) {
    std::vector<std::uint8_t> bytes(v.size() * sizeof(float));
    std::memcpy(bytes.data(), v.data(), bytes.size());
    return bytes;
}

// Rows are split over the workers and pixels over the lanes of whichever
// SIMD target runs; the bytes may depend on neither. A real render whose
// width fills no lane count (escaped rays, glass, a textured ground), and a
// synthetic image with unknown depths and noisy variances.
TEST(Denoise, SameBytesOnEveryTargetAndWorkerCount) {
    Buffers synthetic = split_image(Edge::depth, true);
    for (std::size_t i = 0; i < synthetic.depth.size(); ++i) {
        if (i % 7 == 0) synthetic.depth[i] = std::numeric_limits<float>::infinity();
        synthetic.albedo[3 * i] = 0.3f + 0.05f * noise(static_cast<std::uint32_t>(i + 1000));
        synthetic.variance[3 * i + 1] *= 1.0f + 0.9f * noise(static_cast<std::uint32_t>(i + 5000)) / 1.7320508f;
    }
    const Rendered sky = render("sky", 37, 23, 4);
    for (const DenoiseInput& in : {synthetic.input(), sky.input()}) {
        std::vector<float> expected;
        hwy::SetSupportedTargetsForTest(HWY_SCALAR);
        pool::with_worker_limit(1, [&] { expected = denoise(in); });
        for (const std::int64_t target : hwy::SupportedAndGeneratedTargets()) {
            hwy::SetSupportedTargetsForTest(target);
            for (const std::size_t workers : {1u, 2u}) {
                std::vector<float> out;
                pool::with_worker_limit(workers, [&] { out = denoise(in); });
                EXPECT_EQ(float_bytes(out), float_bytes(expected)) << hwy::TargetName(target) << ", " << workers << " workers";
            }
        }
        hwy::SetSupportedTargetsForTest(0);
    }
}

// The bytes of a small denoised render, pinned: the web build must give
// the same (its tests hold this hash too).
TEST(Denoise, PinnedBytesOfASmallRender) {
    const Rendered cornell = render("cornell", 40, 30, 8);
    EXPECT_EQ(testing_support::sha256_hex(float_bytes(denoise(cornell.input()))), "693acf1ee89bfb7ad9a0799ddc3e21b51c0d589019bf69d8016a8161e43ffae4");
}

std::vector<std::uint8_t> frame(const std::vector<float>& linear) {
    std::vector<std::uint8_t> out(linear.size());
    for (std::size_t i = 0; i < linear.size(); ++i) {
        out[i] = display_byte(linear[i]);
    }
    return out;
}

double psnr(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
    double sum = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i) sum += (double(a[i]) - double(b[i])) * (double(a[i]) - double(b[i]));
    return sum == 0.0 ? INFINITY : 10.0 * std::log10(255.0 * 255.0 * static_cast<double>(a.size()) / sum);
}

// Against an independent longer render, the denoised frame is at least as
// close as the plain one at every pass count from 1 to 1024.
TEST(Denoise, NeverWorseThanThePlainFrameOnAPassLadder) {
    constexpr std::uint64_t kWidth = 160, kHeight = 120;
    for (const char* scene : {"cornell", "sky"}) {
        Renderer reference(kWidth, kHeight, builtin_scene(scene));
        reference.set_seed(1);
        for (int p = 0; p < 4096; ++p) reference.render_pass();
        const std::vector<std::uint8_t> truth = frame(reference.film().linear());
        Renderer r(kWidth, kHeight, builtin_scene(scene));
        r.keep_features(true);
        for (std::uint32_t passes = 1; passes <= 1024; passes *= 2) {
            while (r.samples() < passes) r.render_pass();
            const Rendered now(r);
            const double plain = psnr(frame(now.colour), truth);
            const double denoised = psnr(frame(denoise(now.input())), truth);
            EXPECT_GE(denoised, plain) << scene << " at " << passes << " passes";
        }
    }
}

}  // namespace
}  // namespace corvane
