// The padded Sobol points: each pixel's first 2^k passes stratified in every
// dimension and every pair (the net property Owen scrambling keeps),
// dimensions and pixels independent of each other, and smooth integrals
// converging much faster than with independent draws.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "integrator/padded_sobol.hpp"
#include "integrator/sampling.hpp"

namespace corvane {
namespace {

constexpr std::uint32_t kPixels[] = {0u, 1u, 0xDEADBEEFu, sobol_pixel(17, 4, 0), sobol_pixel(17, 4, 9)};
constexpr std::uint32_t kDimensions[] = {0u, 1u, 7u, 63u};

TEST(PaddedSobol, EveryPairsFirstPowerOfTwoPointsIsANet) {
    for (const std::uint32_t pixel : kPixels) {
        for (const std::uint32_t dimension : kDimensions) {
            for (std::uint32_t k = 1; k <= 10; ++k) {
                const std::uint32_t n = 1u << k;
                for (std::uint32_t a = 0; a <= k; ++a) {
                    // Boxes 2^-a wide and 2^-(k-a) high: one point each.
                    std::vector<int> count(n, 0);
                    for (std::uint32_t i = 0; i < n; ++i) {
                        const auto [x, y] = PaddedSobol{pixel, i}.sample_2d(dimension);
                        const auto column = static_cast<std::uint32_t>(x * static_cast<float>(1u << a));
                        const auto row = static_cast<std::uint32_t>(y * static_cast<float>(1u << (k - a)));
                        ++count[(column << (k - a)) | row];
                    }
                    for (std::uint32_t box = 0; box < n; ++box) {
                        ASSERT_EQ(count[box], 1) << "pixel " << pixel << " dimension " << dimension << " k " << k
                                                 << " split " << a << " box " << box;
                    }
                }
            }
        }
    }
}

TEST(PaddedSobol, EveryDimensionsFirstPowerOfTwoDrawsAreStratified) {
    for (const std::uint32_t pixel : kPixels) {
        for (const std::uint32_t dimension : kDimensions) {
            const std::uint32_t n = 1u << 12;
            std::vector<int> count(n, 0);
            for (std::uint32_t i = 0; i < n; ++i) {
                const float u = PaddedSobol{pixel, i}.sample_1d(dimension);
                ASSERT_GE(u, 0.0f);
                ASSERT_LT(u, 1.0f);
                ++count[static_cast<std::uint32_t>(u * static_cast<float>(n))];
            }
            for (const int c : count) ASSERT_EQ(c, 1);
        }
    }
}

double correlation(const std::vector<double>& a, const std::vector<double>& b) {
    double ma = 0.0, mb = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        ma += a[i];
        mb += b[i];
    }
    ma /= static_cast<double>(a.size());
    mb /= static_cast<double>(b.size());
    double ab = 0.0, aa = 0.0, bb = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        ab += (a[i] - ma) * (b[i] - mb);
        aa += (a[i] - ma) * (a[i] - ma);
        bb += (b[i] - mb) * (b[i] - mb);
    }
    return ab / std::sqrt(aa * bb);
}

// Correlated dimensions would bias a path (its light choice following its
// bounce); correlated pixels would draw structured noise.
TEST(PaddedSobol, DimensionsAndNeighbouringPixelsAreUncorrelated) {
    const std::size_t n = 4096;
    const double bound = 4.0 / std::sqrt(static_cast<double>(n));
    const auto draws = [&](std::uint32_t pixel, std::uint32_t dimension) {
        std::vector<double> v;
        for (std::uint32_t i = 0; i < n; ++i) v.push_back(PaddedSobol{pixel, i}.sample_1d(dimension));
        return v;
    };
    for (std::uint32_t d = 0; d < 8; ++d) {
        EXPECT_LT(std::fabs(correlation(draws(kPixels[3], d), draws(kPixels[3], d + 1))), bound) << d;
        EXPECT_LT(std::fabs(correlation(draws(sobol_pixel(d, 4, 0), 0), draws(sobol_pixel(d + 1, 4, 0), 0))), bound)
            << d;
    }
    // The pair's own two coordinates as well.
    std::vector<double> x, y;
    for (std::uint32_t i = 0; i < n; ++i) {
        const auto p = PaddedSobol{kPixels[2], i}.sample_2d(5);
        x.push_back(p[0]);
        y.push_back(p[1]);
    }
    EXPECT_LT(std::fabs(correlation(x, y)), bound);
}

// A smooth integrand over one pair: across 64 pixels the RMS error of 1024
// scrambled points is far below that of 1024 independent draws (about
// N^-1.5 against N^-0.5 in theory; asked for a factor of 8).
TEST(PaddedSobol, ASmoothIntegralConvergesFarFasterThanIndependentDraws) {
    const auto f = [](double x, double y) { return x * x * y + 0.5 * y * y; };  // integral 1/6 + 1/6 = 1/3
    const double exact = 1.0 / 3.0;
    const std::uint32_t n = 1024;
    double sobol_error = 0.0, random_error = 0.0;
    for (std::uint32_t pixel = 0; pixel < 64; ++pixel) {
        Rng rng{row_seed(pixel, 3)};
        double s = 0.0, r = 0.0;
        for (std::uint32_t i = 0; i < n; ++i) {
            const auto p = PaddedSobol{sobol_pixel(pixel, 0, 0), i}.sample_2d(3);
            s += f(p[0], p[1]);
            const float u = rng.next_f32();
            r += f(u, rng.next_f32());
        }
        sobol_error += std::pow(s / n - exact, 2.0);
        random_error += std::pow(r / n - exact, 2.0);
    }
    EXPECT_LT(std::sqrt(sobol_error) * 8.0, std::sqrt(random_error));
}

// Stored renders depend on these points: a change to the hash, the
// scramble or the shuffle must be deliberate.
TEST(PaddedSobol, ThePointsAreFixed) {
    constexpr PaddedSobol kAt{sobol_pixel(3, 5, 0), 6};
    static_assert(padded_sobol::sobol_second(1) == 0x80000000u && padded_sobol::sobol_second(3) == 0x40000000u);
    EXPECT_EQ(kAt.sample_1d(0), 0x1.d5a92cp-1f);
    EXPECT_EQ(kAt.sample_2d(4)[0], 0x1.8b42e4p-2f);
    EXPECT_EQ(kAt.sample_2d(4)[1], 0x1.f6b48p-1f);
    EXPECT_EQ(padded_sobol::to_unit(0xFFFFFFFFu), 1.0f - 5.9604645e-8f);
}

}  // namespace
}  // namespace corvane
