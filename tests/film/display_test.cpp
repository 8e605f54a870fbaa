/*
 * Checks how averaged light values become display bytes: exposure in stops, the filmic curve, and
 * the two view transforms, on single values and on whole frames. Sums go into one-row films
 * through film_of, and the frames read back are held against display_byte, against rgba8_of over
 * the same film's linear image, or against frames of sums scaled beforehand. Several tests walk
 * bit patterns instead of values, which brings in subnormals, infinities and NaNs along with
 * ordinary numbers.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <vector>

#include "corvane/film.hpp"
#include "film/display_bytes.hpp"

namespace corvane {
namespace {

// Copying the bytes keeps the exact pattern, NaN payloads included, without breaking the aliasing
// rules as a pointer cast would. For non-negative floats a larger pattern is a larger value, which
// the filmic curve test relies on.
float float_of(std::uint32_t bits) {
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// A film of one pixel per value, each value in all three channels' sums
// over `passes` passes.
Film film_of(const std::vector<float>& sums, std::uint32_t passes) {
    std::vector<Vec3> pixels;
    pixels.reserve(sums.size());
    for (const float s : sums) pixels.push_back(v3(s, s, s));
    // The size is read here, before the next line moves the pixels away.
    Film film(pixels.size(), 1);
    film.restore(passes, std::move(pixels));
    return film;
}

// Every 1021st bit pattern, both signs, infinities and NaNs among them.
std::vector<float> sweep() {
    std::vector<float> values;
    // The counter has 64 bits because a 32-bit one would wrap to 0 and never exceed the limit.
    for (std::uint64_t bits = 0; bits <= 0xFFFFFFFFu; bits += 1021) values.push_back(float_of(static_cast<std::uint32_t>(bits)));
    const float inf = std::numeric_limits<float>::infinity();
    // The stride of 1021 steps over -0, 1 and both infinities, so they are added by hand.
    values.insert(values.end(), {0.0f, -0.0f, 1.0f, inf, -inf, std::numeric_limits<float>::quiet_NaN()});
    return values;
}

TEST(Display, TheDefaultGivesTheBytesOfTheStandardTable) {
    const std::vector<float> values = sweep();
    const Film film = film_of(values, 3);
    const std::vector<std::uint8_t> frame = film.to_rgba8();
    ASSERT_EQ(frame, film.to_rgba8(Display{}));
    ASSERT_EQ(frame, rgba8_of(film.linear(), Display{}));
    for (std::size_t i = 0; i < values.size(); ++i) {
        // Byte 4 * i is the red of pixel i. The expected average multiplies by the rounded 1/3 as
        // the film does; dividing by 3 could differ in the last bit and so in the byte.
        ASSERT_EQ(frame[4 * i], display_byte(values[i] * (1.0f / 3.0f))) << "sum " << values[i];
    }
    // The rule itself, on every 13th float.
    const DisplayRule rule(Display{});
    // Some 330 million patterns, again with a 64-bit counter so that the loop ends.
    for (std::uint64_t bits = 0; bits <= 0xFFFFFFFFu; bits += 13) {
        const float average = float_of(static_cast<std::uint32_t>(bits));
        ASSERT_EQ(rule.byte(average), display_byte(average)) << "bit pattern " << bits;
    }
}

TEST(Display, WholeStopsScaleByExactPowersOfTwo) {
    for (int stops = -20; stops <= 20; ++stops) {
        ASSERT_EQ(exposure_scale(static_cast<float>(stops)), std::ldexp(1.0f, stops)) << stops << " stops";
    }
    // On the frame: +2 stops shows four times the sums, -3 an eighth, for both views.
    const std::vector<float> sums = {0.0f, 0.01f, 0.07f, 0.2f, 0.24f, 0.3f, 1.0f, 3.0f, 1e30f};
    for (const ViewTransform view : {ViewTransform::standard, ViewTransform::filmic}) {
        for (const int stops : {2, -3}) {
            std::vector<float> scaled;
            for (const float s : sums) scaled.push_back(std::ldexp(s, stops));
            // With one pass the average is the sum itself, and a power of two changes only the
            // exponent, so the two frames must agree byte for byte.
            EXPECT_EQ(film_of(sums, 1).to_rgba8({static_cast<float>(stops), view}),
                      film_of(scaled, 1).to_rgba8({0.0f, view}))
                << stops << " stops";
        }
    }
}

// The scale against the C library's double exp2 at 2^22 + 1 evenly spread
// exposures and next to every whole stop, where the fraction is smallest or
// nearly 1.
TEST(Display, TheExposureScaleIsWithinAnUlpOfExp2OverTheWholeRange) {
    std::vector<float> stops;
    constexpr int kSteps = 1 << 22;
    for (int i = 0; i <= kSteps; ++i) {
        // Runs from one end of the range to the other, both included: i = 0 gives -20, i = 2^21
        // gives 0 and i = 2^22 gives 20.
        stops.push_back(-kMaxExposure + 2.0f * kMaxExposure * static_cast<float>(i) / static_cast<float>(kSteps));
    }
    for (int whole = -20; whole <= 20; ++whole) {
        const float w = static_cast<float>(whole);
        float below = w, above = w;
        for (int k = 0; k < 64; ++k) {
            // Stepping towards the limits keeps the values in range: at -20 nextafter returns -20
            // again, where a step further down would make exposure_scale throw.
            below = std::nextafter(below, -kMaxExposure);
            above = std::nextafter(above, kMaxExposure);
            stops.push_back(below);
            stops.push_back(above);
        }
    }
    std::size_t exact = 0;
    for (const float s : stops) {
        const float ours = exposure_scale(s);
        const auto reference = static_cast<float>(std::exp2(static_cast<double>(s)));
        // The gap to the next float above. At a power of two the gap below is half as wide, so
        // this is the looser of the two bounds there.
        const float ulp = std::nextafter(reference, 2.0f * reference) - reference;
        ASSERT_LE(std::fabs(ours - reference), ulp) << "stops " << s;
        exact += ours == reference;
    }
    // Of the 4199553 exposures, at most 4199 may miss the reference's bits, and those by no more
    // than the ulp asserted above.
    EXPECT_GE(exact, stops.size() - stops.size() / 1000) << "nearly every scale is exp2's to the bit";
}

TEST(Display, ExposuresOutOfRangeAreRefused) {
    const float inf = std::numeric_limits<float>::infinity();
    // Values just past each end, plus NaN, for which every ordered comparison is false, so a check
    // that only asks whether stops are too low or too high would let it through.
    for (const float stops : {20.001f, -20.5f, inf, -inf, std::numeric_limits<float>::quiet_NaN()}) {
        EXPECT_THROW(exposure_scale(stops), std::invalid_argument) << stops;
        EXPECT_THROW(Film(1, 1).to_rgba8({stops, ViewTransform::standard}), std::invalid_argument) << stops;
        EXPECT_THROW(rgba8_of(std::vector<float>{0.5f, 0.5f, 0.5f}, {stops, ViewTransform::filmic}),
                     std::invalid_argument)
            << stops;
    }
    // Caught by hand because the text is checked too, including that 25 prints without decimals.
    try {
        exposure_scale(25.0f);
        FAIL() << "no exception";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "exposure 25 is outside -20 to 20 stops");
    }
}

TEST(Display, TheFilmicCurveRisesFromZeroTowardsOne) {
    EXPECT_EQ(filmic_curve(0.0f), 0.0f);
    EXPECT_NEAR(filmic_curve(0.18f), 0.2669f, 1e-4f);
    EXPECT_NEAR(filmic_curve(1.0f), 0.8038f, 1e-4f);
    EXPECT_GT(filmic_curve(8.0f), 1.0f);
    // Never falling on every float from 0 to 64, and so neither do the bytes.
    float previous = 0.0f;
    std::uint32_t rises = 0;
    // 0x42800000 is 64.0f. Adding one to the pattern gives the next larger float, so previous
    // always holds the curve at the neighbour just below.
    for (std::uint32_t bits = 0; bits <= 0x42800000u; ++bits) {
        const float y = filmic_curve(float_of(bits));
        if (y < previous) FAIL() << "falls at bit pattern " << bits;
        rises += y > previous;
        previous = y;
    }
    // A constant curve would pass the check above; this demands that it really climbs.
    EXPECT_GT(rises, 1000000u);
    const DisplayRule filmic({0.0f, ViewTransform::filmic});
    EXPECT_EQ(filmic.byte(64.0f), 255);
}

TEST(Display, TheFilmicViewsEdgesShowAsTheStandardOnes) {
    const float inf = std::numeric_limits<float>::infinity();
    const struct {
        float average;
        std::uint8_t byte;
    } table[] = {
        {0.0f, 0}, {-0.5f, 0}, {-inf, 0}, {NAN, 0}, {1e3f, 255}, {1e38f, 255}, {inf, 255},
    };
    const DisplayRule filmic({0.0f, ViewTransform::filmic});
    // Five stops multiply by 32, which takes 1e38 past the largest float, about 3.4e38, so that
    // row also covers overflow.
    const DisplayRule brighter({5.0f, ViewTransform::filmic});
    for (const auto& row : table) {
        EXPECT_EQ(filmic.byte(row.average), row.byte) << row.average;
        EXPECT_EQ(brighter.byte(row.average), row.byte) << row.average;
    }
}

// The film's frame and the frame of its linear image agree for any display,
// so a denoised or saved image shows as the running frame does.
TEST(Display, TheFilmsFrameIsTheFrameOfItsLinearImage) {
    std::vector<float> sums;
    // Sums up to about 56.1, which over 7 passes average up to about 8, well past white.
    for (int i = 0; i < 4096; ++i) sums.push_back(static_cast<float>(i) * 0.0137f);
    const Film film = film_of(sums, 7);
    for (const Display display : {Display{0.5f, ViewTransform::standard}, Display{-1.25f, ViewTransform::filmic},
                                  Display{0.0f, ViewTransform::filmic}, Display{19.0f, ViewTransform::standard}}) {
        EXPECT_EQ(film.to_rgba8(display), rgba8_of(film.linear(), display)) << display.exposure;
        // Guards against a display argument that is ignored: the equality above would still hold
        // if both sides dropped it.
        EXPECT_NE(film.to_rgba8(display), film.to_rgba8()) << display.exposure;
    }
}

}  // namespace
}  // namespace corvane
