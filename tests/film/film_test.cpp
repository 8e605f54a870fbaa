#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>
#include <limits>
#include <optional>
#include <stdexcept>

#include "corvane/film.hpp"
#include "corvane/renderer.hpp"
#include "film/display_bytes.hpp"
#include "film/frame_values.hpp"
#include "parallel/pool.hpp"

namespace corvane {
namespace {

TEST(Film, AverageToByteTable) {
    const float inf = std::numeric_limits<float>::infinity();
    const struct {
        float average;
        std::uint8_t byte;
    } table[] = {
        {0.0f, 0},    {0.001f, 11}, {0.01f, 31},  {0.1f, 90},   {0.18f, 117}, {0.25f, 136},
        {0.5f, 186},  {0.75f, 224}, {0.9f, 243},  {0.99f, 254}, {1.0f, 255},  {1.5f, 255},
        {inf, 255},   {-0.5f, 0},   {-inf, 0},    {NAN, 0},
    };
    const std::size_t n = std::size(table);
    std::vector<Vec3> sums(n);
    for (std::size_t i = 0; i < n; ++i) sums[i] = v3(table[i].average, 0, 1);
    Film film(n, 1);
    film.restore(1, sums);
    const auto frame = film.to_rgba8();
    ASSERT_EQ(frame.size(), 4 * n);
    EXPECT_EQ(rgba8_of(film.linear()), frame) << "a linear image's frame is the film's";
    for (std::size_t i = 0; i < n; ++i) {
        EXPECT_EQ(frame[4 * i], table[i].byte) << "average " << table[i].average;
        EXPECT_EQ(frame[4 * i + 1], 0);
        EXPECT_EQ(frame[4 * i + 2], 255);
        EXPECT_EQ(frame[4 * i + 3], 255);
    }
}

// The frame's bytes come from a table; the rule is powf's. Every float in
// [0, 1], on the workers; the first mismatch names its bit pattern.
TEST(FrameBytes, EqualPowfOnEveryFloatInZeroToOne) {
    constexpr std::uint32_t kOne = 0x3F800000;
    constexpr std::uint32_t kPiece = 1u << 20;
    std::atomic<std::uint32_t> first_wrong{0xFFFFFFFF};
    auto check = [&](std::size_t piece) {
        const auto begin = static_cast<std::uint32_t>(piece * kPiece);
        const std::uint32_t end = std::min<std::uint32_t>(begin + kPiece - 1, kOne);
        for (std::uint32_t bits = begin;; ++bits) {
            float average;
            std::memcpy(&average, &bits, sizeof average);
            if (display_byte(average) != displayed_byte(average, 1.0f)) {
                std::uint32_t seen = first_wrong.load();
                while (bits < seen && !first_wrong.compare_exchange_weak(seen, bits)) {}
                return;
            }
            if (bits == end) return;
        }
    };
    pool::run_tasks(
        kOne / kPiece + 1, [](void* c, std::size_t i) { (*static_cast<decltype(check)*>(c))(i); }, &check);
    EXPECT_EQ(first_wrong.load(), 0xFFFFFFFFu) << "bit pattern 0x" << std::hex << first_wrong.load();
}

TEST(Film, SumsAreAveragedOverThePasses) {
    const Vec3 sum = v3(1.5f, 3.0f, 0.3f);
    Film film(1, 1);
    film.restore(3, {&sum, 1});
    EXPECT_EQ(film.to_rgba8(), (std::vector<std::uint8_t>{186, 255, 90, 255}));
    EXPECT_EQ(film.linear(), (std::vector<float>{1.5f * (1.0f / 3.0f), 3.0f * (1.0f / 3.0f), 0.3f * (1.0f / 3.0f)}));
    film.restore(0, {&sum, 1});  // scale 1, as for a fresh film
    EXPECT_EQ(film.to_rgba8(), (std::vector<std::uint8_t>{255, 255, 148, 255}));
    EXPECT_EQ(film.linear(), (std::vector<float>{1.5f, 3.0f, 0.3f}));
    film.clear();
    EXPECT_EQ(film.passes(), 0u);
    EXPECT_EQ(film.sums()[0], Vec3{});
}

TEST(Film, AFreshFilmIsOpaqueBlackOfFourBytesAPixel) {
    const auto frame = Film(32, 24).to_rgba8();
    ASSERT_EQ(frame.size(), 3072u);
    for (std::size_t i = 0; i < frame.size(); ++i) EXPECT_EQ(frame[i], i % 4 == 3 ? 255 : 0) << i;
}

TEST(Film, ASharedFilmHoldsItsRowsAndRestoresOnlyTheirSums) {
    Film share(5, 7, RowShare{1, 3});  // rows 1 and 4
    EXPECT_EQ(share.sums().size(), 10u);
    const std::vector<Vec3> wrong(35);
    EXPECT_THROW(share.restore(2, wrong), std::invalid_argument);
    EXPECT_EQ(share.passes(), 0u) << "a refused restore changes nothing";
    EXPECT_THROW(Film(5, 7, RowShare{0, 0}), std::invalid_argument);
    EXPECT_THROW(Film(0, 7), std::invalid_argument);
}

// A one-pixel film of `passes` passes whose last `feature_passes` kept
// features, with the given sum and odd passes' sum in every channel.
Film one_pixel(std::uint32_t passes, std::uint32_t feature_passes, float sum, float odd) {
    Film film(1, 1);
    film.keep_features(true);
    FeatureSums f;
    f.odd = v3(odd, odd, odd);
    film.restore(passes, {v3(sum, sum, sum)}, feature_passes, {f});
    return film;
}

TEST(Film, VarianceFromTheEvenAndOddHalves) {
    const float inf = std::numeric_limits<float>::infinity();
    const struct {
        std::uint32_t passes, feature_passes;
        float sum, odd;
        float variance;
    } table[] = {
        {4, 4, 6.0f, 2.0f, 0.25f},     // halves average 2 and 1: (2 - 1)^2 * 2 * 2 / 4^2
        {3, 3, 5.0f, 1.0f, 2.0f / 9.0f},  // 2 even, 1 odd: (2 - 1)^2 * 2 * 1 / 3^2
        {4, 2, 6.0f, 2.0f, 1.0f / 12.0f},  // resumed at pass 2: 3 even (average 4/3), 1 odd (2)
        {1, 1, 3.0f, 0.0f, inf},       // one half is empty
        {3, 1, 3.0f, 0.0f, inf},       // resumed at pass 2: no odd pass since
        {0, 0, 0.0f, 0.0f, inf},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(::testing::Message() << c.passes << " passes, " << c.feature_passes << " with features");
        const std::vector<float> v = one_pixel(c.passes, c.feature_passes, c.sum, c.odd).variance();
        ASSERT_EQ(v.size(), 3u);
        for (const float x : v) EXPECT_FLOAT_EQ(x, c.variance);
    }
}

TEST(Film, NoiseEstimateInDecibels) {
    // Halves of 0 and 1 around their average 0.5: on the display's curve
    // the dark half lies farther from it (186 steps) than the bright one
    // (69), and the farther is the error's estimate.
    const Film apart = one_pixel(2, 2, 1.0f, 0.0f);
    const std::vector<double> parts = apart.noise_parts();
    ASSERT_EQ(parts.size(), noise_parts_per_row(1));
    const double middle = 255.0 * std::pow(0.5, 1 / 2.2);
    EXPECT_NEAR(parts[0], 3 * middle * middle, 0.1);
    EXPECT_EQ(parts[2], 0.0) << "a pixel no sample saw a surface in is not watched";
    const std::optional<NoiseEstimate> estimate = estimated_noise(parts, 1);
    ASSERT_TRUE(estimate.has_value());
    EXPECT_NEAR(estimate->frame, 20 * std::log10(255.0 / middle), 1e-4);
    // A half that clips at white hides its excess from the halves'
    // difference; the whole average's distance from the other half does not.
    const std::optional<NoiseEstimate> clipped = estimated_noise(one_pixel(2, 2, 3.0f, 0.2f).noise_parts(), 1);
    const double dim = 255.0 * std::pow(0.2, 1 / 2.2);
    EXPECT_NEAR(clipped->frame, 20 * std::log10(255.0 / (255.0 - dim)), 1e-3);
    EXPECT_EQ(estimate->watched, estimate->frame) << "nothing shows a surface: the frame is watched";
    // Halves that agree: no error left.
    const std::optional<NoiseEstimate> clean = estimated_noise(one_pixel(4, 4, 2.0f, 1.0f).noise_parts(), 1);
    EXPECT_EQ(clean->frame, std::numeric_limits<double>::infinity());
    // Fewer than two passes: nothing to tell.
    EXPECT_TRUE(one_pixel(1, 1, 1.0f, 0.0f).noise_parts().empty());
    EXPECT_FALSE(estimated_noise({}, 1).has_value());
    EXPECT_THROW(estimated_noise(parts, 40), std::invalid_argument) << "not whole rows of 40 pixels";
}

// A film of two passes whose pixels are clean (their halves agree) but
// where `noisy` says: halves 0.3 and 0.7 there; `surface` says which
// pixels' samples met a surface.
template <typename Noisy, typename Surface>
Film two_pass_film(std::uint64_t width, std::uint64_t height, Noisy noisy, Surface surface) {
    Film film(width, height);
    film.keep_features(true);
    std::vector<Vec3> sums(width * height);
    std::vector<FeatureSums> features(width * height);
    for (std::uint64_t y = 0; y < height; ++y) {
        for (std::uint64_t x = 0; x < width; ++x) {
            const float odd = noisy(x, y) ? 0.3f : 0.5f;
            const float even = noisy(x, y) ? 0.7f : 0.5f;
            sums[y * width + x] = v3(odd + even, odd + even, odd + even);
            features[y * width + x].odd = v3(odd, odd, odd);
            features[y * width + x].inverse_distance = surface(x, y) ? 0.25f : 0.0f;
        }
    }
    film.restore(2, std::move(sums), 2, std::move(features));
    return film;
}

TEST(Film, TheWatchedEstimateIsTheWorstTileThatShowsASurface) {
    const double inf = std::numeric_limits<double>::infinity();
    const auto everywhere = [](std::uint64_t, std::uint64_t) { return true; };
    const auto nowhere = [](std::uint64_t, std::uint64_t) { return false; };
    const auto in_tile = [](std::uint64_t column, std::uint64_t row) {  // the 32x32 tile there
        return [=](std::uint64_t x, std::uint64_t y) { return x / kNoiseTile == column && y / kNoiseTile == row; };
    };
    const auto left_of = [](std::uint64_t edge) { return [=](std::uint64_t x, std::uint64_t) { return x < edge; }; };
    // The noise of one 32x32 tile over a 128x96 frame is 12 times the
    // frame's squared error per pixel: 10 log10(12) dB apart.
    const double one_tile_in_twelve = 10 * std::log10(12.0);
    const struct Case {
        const char* what;
        std::function<bool(std::uint64_t, std::uint64_t)> noisy, surface;
        double watched_below_frame;  // dB; inf: the watched figure is infinite (clean)
    } cases[] = {
        {"one noisy tile among clean surfaces", in_tile(1, 2), everywhere, one_tile_in_twelve},
        {"the same noise in the sky: not watched", in_tile(1, 2), [](std::uint64_t x, std::uint64_t y) {
             return !(x / kNoiseTile == 1 && y / kNoiseTile == 2); }, inf},
        {"no surface anywhere: the frame", in_tile(1, 2), nowhere, 0.0},
        // A thin noisy object, 7 pixels wide: no tile holds kWatchedPixels
        // of it, so all of its pixels together are watched.
        {"surface too thin for a tile", left_of(7), left_of(7), 10 * std::log10(128.0 / 7.0)},
        // A tile whose top half is a noisy surface and its bottom half a
        // clean sky: only the surface counts, not the tile's average.
        {"a tile half sky", [](std::uint64_t x, std::uint64_t y) { return x < 32 && y < 16; },
         [](std::uint64_t x, std::uint64_t y) { return y < 16 || y >= 32 || x >= 32; }, 10 * std::log10(24.0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Film film = two_pass_film(128, 96, c.noisy, c.surface);
        const std::optional<NoiseEstimate> e = estimated_noise(film.noise_parts(), 128);
        ASSERT_TRUE(e.has_value());
        ASSERT_TRUE(std::isfinite(e->frame));
        if (std::isinf(c.watched_below_frame)) {
            EXPECT_EQ(e->watched, inf);
        } else {
            EXPECT_NEAR(e->frame - e->watched, c.watched_below_frame, 1e-9);
        }
    }
    // An image narrower and shorter than whole tiles: the edge tiles are
    // partial, and one too small to count leaves the large one watched.
    const Film ragged = two_pass_film(40, 30, in_tile(1, 0), everywhere);
    ASSERT_EQ(ragged.noise_parts().size(), 30 * noise_parts_per_row(40));
    EXPECT_EQ(estimated_noise(ragged.noise_parts(), 40)->watched, inf) << "8x30 pixels: fewer than kWatchedPixels";
}

TEST(Film, FeatureAveragesAndTheirRestore) {
    Film film(2, 1);
    film.keep_features(true);
    FeatureSums hit;
    hit.albedo = v3(1.6f, 0.8f, 0.4f);
    hit.normal = v3(0.0f, 2.0f, 0.0f);
    hit.inverse_distance = 0.5f;  // 1/4 twice
    film.restore(3, {v3(1, 1, 1), v3(1, 1, 1)}, 2, {hit, FeatureSums{}});
    EXPECT_EQ(film.albedo(), (std::vector<float>{0.8f, 0.4f, 0.2f, 0, 0, 0}));
    EXPECT_EQ(film.normal(), (std::vector<float>{0, 1, 0, 0, 0, 0}));
    EXPECT_EQ(film.depth(), (std::vector<float>{4.0f, std::numeric_limits<float>::infinity()}));
    EXPECT_THROW(film.restore(1, {v3(1, 1, 1), v3(1, 1, 1)}, 2, {hit, hit}), std::invalid_argument);  // 2 of 1 pass
    EXPECT_THROW(film.restore(3, {v3(1, 1, 1), v3(1, 1, 1)}, 2, {hit}), std::invalid_argument);
    EXPECT_EQ(film.feature_passes(), 2u) << "a refused restore changes nothing";
    // Sums alone (a state saved without features): features start afresh.
    film.restore(5, std::vector<Vec3>{v3(1, 1, 1), v3(1, 1, 1)});
    EXPECT_EQ(film.feature_passes(), 0u);
    EXPECT_EQ(film.features()[0].albedo, Vec3{});
}

TEST(Film, WithoutFeaturesItsReadersRefuseAndTurnedOnTheyStartAfresh) {
    FeatureSums hit;
    hit.albedo = v3(1, 1, 1);
    hit.odd = v3(1, 1, 1);
    const std::vector<Vec3> sums{v3(2, 2, 2), v3(2, 2, 2)};
    Film film(2, 1);
    EXPECT_FALSE(film.keeps_features()) << "a film starts without them";
    film.restore(4, std::vector<Vec3>(sums), 4, {hit, hit});
    EXPECT_TRUE(film.features().empty()) << "saved features are dropped by a film that keeps none";
    EXPECT_EQ(film.feature_passes(), 0u);
    EXPECT_EQ(film.passes(), 4u);
    EXPECT_TRUE(film.noise_parts().empty()) << "no estimate without the odd passes";
    const struct {
        const char* reader;
        std::vector<float> (Film::*read)() const;
    } readers[] = {{"albedo", &Film::albedo}, {"normal", &Film::normal}, {"depth", &Film::depth},
                   {"variance", &Film::variance}, {"denoised", &Film::denoised}};
    for (const auto& r : readers) {
        SCOPED_TRACE(r.reader);
        EXPECT_THROW((film.*r.read)(), std::logic_error);
    }
    // Turned on after passes: zero sums that hold none of them, the sums kept.
    film.keep_features(true);
    EXPECT_EQ(film.features().size(), 2u);
    EXPECT_EQ(film.feature_passes(), 0u);
    EXPECT_EQ(std::vector<Vec3>(film.sums().begin(), film.sums().end()), sums);
    EXPECT_EQ(film.albedo(), std::vector<float>(6, 0.0f));
    film.restore(4, std::vector<Vec3>(sums), 4, {hit, hit});
    EXPECT_EQ(film.feature_passes(), 4u) << "a film that keeps them takes them";
    film.keep_features(true);
    EXPECT_EQ(film.feature_passes(), 4u) << "asked again, they are kept";
    film.keep_features(false);
    EXPECT_TRUE(film.features().empty());
    EXPECT_EQ(film.feature_passes(), 0u);
}

// PSNR of two 8-bit frames over R, G and B.
double psnr_between(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
    double sum = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (i % 4 == 3) continue;
        const double d = static_cast<double>(a[i]) - static_cast<double>(b[i]);
        sum += d * d;
    }
    return 10.0 * std::log10(255.0 * 255.0 / (sum / static_cast<double>(a.size() / 4 * 3)));
}

TEST(Film, TheNoiseEstimateTracksTheTrueErrorOnAPassLadder) {
    // Stop where the estimate first reaches 30 and 35 dB, then hold each
    // frame against an independent render of 16 times the passes.
    for (const bool sky : {false, true}) {
        SCOPED_TRACE(sky ? "sky" : "cornell");
        const Scene scene = sky ? Scene::sky_scene() : Scene::cornell_box();
        Renderer run(96, 72, scene);
        run.keep_features(true);
        std::vector<std::vector<std::uint8_t>> frames;
        std::vector<double> estimates;
        for (const double target : {30.0, 35.0}) {
            std::optional<double> estimate;
            while (!(estimate && *estimate >= target)) {
                run.render_pass();
                const std::optional<NoiseEstimate> noise = estimated_noise(run.film().noise_parts(), 96);
                estimate = noise ? std::optional(noise->frame) : std::nullopt;
            }
            frames.push_back(run.film().to_rgba8());
            estimates.push_back(*estimate);
        }
        Renderer reference(96, 72, scene);
        reference.set_seed(1);
        while (reference.samples() < 16 * run.samples()) reference.render_pass();
        for (std::size_t i = 0; i < frames.size(); ++i) {
            EXPECT_NEAR(estimates[i], psnr_between(frames[i], reference.film().to_rgba8()), 1.0) << estimates[i];
        }
    }
}

}  // namespace
}  // namespace corvane
