/*
 * Checks a film from its stored sums to the bytes shown. Each test builds a film, usually loads
 * sums and a pass count with restore, then reads them back as bytes or linear floats. The pass
 * count matters as much as the sums, since readers divide by it, and a refused restore must leave
 * both as they were.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

#include "corvane/film.hpp"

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
    // Only red varies; green stays 0 and blue 1, so swapped channels or a neighbour's value would
    // show.
    for (std::size_t i = 0; i < n; ++i) sums[i] = v3(table[i].average, 0, 1);
    Film film(n, 1);
    film.restore(1, sums);
    const auto frame = film.to_rgba8();
    ASSERT_EQ(frame.size(), 4 * n);
    for (std::size_t i = 0; i < n; ++i) {
        EXPECT_EQ(frame[4 * i], table[i].byte) << "average " << table[i].average;
        EXPECT_EQ(frame[4 * i + 1], 0);
        EXPECT_EQ(frame[4 * i + 2], 255);
        EXPECT_EQ(frame[4 * i + 3], 255);
    }
}

TEST(Film, SumsAreAveragedOverThePasses) {
    const Vec3 sum = v3(1.5f, 3.0f, 0.3f);
    Film film(1, 1);
    film.restore(3, {&sum, 1});
    // The averages are 0.5, 1 and 0.1, which the table above maps to 186, 255 and 90.
    EXPECT_EQ(film.to_rgba8(), (std::vector<std::uint8_t>{186, 255, 90, 255}));
    EXPECT_EQ(film.linear(), (std::vector<float>{1.5f * (1.0f / 3.0f), 3.0f * (1.0f / 3.0f), 0.3f * (1.0f / 3.0f)}));
    film.restore(0, {&sum, 1});  // scale 1, as for a fresh film
    // Unscaled, 1.5 and 3 both clip to 255.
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
    // The whole image's 5 * 7 sums, where this share holds 2 rows of 5.
    const std::vector<Vec3> wrong(35);
    EXPECT_THROW(share.restore(2, wrong), std::invalid_argument);
    EXPECT_EQ(share.passes(), 0u) << "a refused restore changes nothing";
    // The second number is the step between rows, and a step of 0 would never advance.
    EXPECT_THROW(Film(5, 7, RowShare{0, 0}), std::invalid_argument);
    EXPECT_THROW(Film(0, 7), std::invalid_argument);
}

}  // namespace
}  // namespace corvane
