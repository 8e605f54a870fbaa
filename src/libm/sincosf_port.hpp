// The C library's single-precision sincos, reproduced operation for operation
// so that every build (native, SIMD lanes of any width, WebAssembly) gets the
// bits glibc gives. Arguments are widened to double; the reduction by pi/2 and
// both polynomials run in double with no fused multiply-add (builds use
// -ffp-contract=off), and each result is rounded to float once.
//
// tests/libm/sincosf_test.cpp compares it with ::sincosf on the running machine.
//
// The algorithm and its constants are those of Arm's optimized-routines
// (math/sincosf.c, sincosf.h, sincosf_data.c), used under the MIT licence:
//
//   Copyright (c) 2018, Arm Limited.
//
//   Permission is hereby granted, free of charge, to any person obtaining a
//   copy of this software and associated documentation files (the
//   "Software"), to deal in the Software without restriction, including
//   without limitation the rights to use, copy, modify, merge, publish,
//   distribute, sublicense, and/or sell copies of the Software, and to permit
//   persons to whom the Software is furnished to do so, subject to the
//   following conditions:
//
//   The above copyright notice and this permission notice shall be included
//   in all copies or substantial portions of the Software.
//
//   THE SOFTWARE IS PROVIDED "AS IS", WITHOUT WARRANTY OF ANY KIND, EXPRESS
//   OR IMPLIED, INCLUDING BUT NOT LIMITED TO THE WARRANTIES OF
//   MERCHANTABILITY, FITNESS FOR A PARTICULAR PURPOSE AND NONINFRINGEMENT. IN
//   NO EVENT SHALL THE AUTHORS OR COPYRIGHT HOLDERS BE LIABLE FOR ANY CLAIM,
//   DAMAGES OR OTHER LIABILITY, WHETHER IN AN ACTION OF CONTRACT, TORT OR
//   OTHERWISE, ARISING FROM, OUT OF OR IN CONNECTION WITH THE SOFTWARE OR THE
//   USE OR OTHER DEALINGS IN THE SOFTWARE.
#pragma once

#include <cstdint>
#include <cstring>

namespace corvane {

namespace sincosf_data {

// 2/pi scaled by 2^24, so that the quadrant lands in bits 24..31 of an int.
inline constexpr double kHalfPiInverse = 0x1.45F306DC9C883p+23;
inline constexpr double kHalfPi = 0x1.921FB54442D18p0;
inline constexpr double kPi63 = 0x1.921FB54442D18p-62;  // 2 pi / 2^64

// Cosine polynomial c0..c4 and sine polynomial s1..s3, in x^2. In quadrants
// 2 and 3 the library uses a second table with the cosine terms negated.
inline constexpr double kC0 = 0x1p0;
inline constexpr double kC1 = -0x1.ffffffd0c621cp-2;
inline constexpr double kC2 = 0x1.55553e1068f19p-5;
inline constexpr double kC3 = -0x1.6c087e89a359dp-10;
inline constexpr double kC4 = 0x1.99343027bf8c3p-16;
inline constexpr double kS1 = -0x1.555545995a603p-3;
inline constexpr double kS2 = 0x1.1107605230bc4p-7;
inline constexpr double kS3 = -0x1.994eb3774cf24p-13;

// 4/pi to 192 bits, for arguments of 120 and more.
inline constexpr std::uint32_t kInversePiOver4[24] = {
    0xa2,       0xa2f9,     0xa2f983,   0xa2f9836e, 0xf9836e4e, 0x836e4e44, 0x6e4e4415, 0x4e441529,
    0x441529fc, 0x1529fc27, 0x29fc2757, 0xfc2757d1, 0x2757d1f5, 0x57d1f534, 0xd1f534dd, 0xf534ddc0,
    0x34ddc0db, 0xddc0db62, 0xc0db6295, 0xdb629599, 0x6295993c, 0x95993c43, 0x993c4390, 0x3c439041,
};

// Top 12 bits of a float with the sign cleared: the magnitude classes.
inline constexpr std::uint32_t kTopPiOver4 = 0x3f4;    // 0x1.921fb6p-1f
inline constexpr std::uint32_t kTopTiny = 0x398;       // 0x1p-12f
inline constexpr std::uint32_t kTop120 = 0x42f;        // 120.0f
inline constexpr std::uint32_t kTopInfinity = 0x7f8;

}  // namespace sincosf_data

struct SinCos {
    float sin = 0.0f;
    float cos = 0.0f;
};

namespace sincosf_detail {

inline std::uint32_t bits_of(float x) {
    std::uint32_t b = 0;
    std::memcpy(&b, &x, sizeof b);
    return b;
}

inline std::uint32_t abs_top12(float x) { return (bits_of(x) >> 20) & 0x7ff; }

// Both polynomials on the reduced argument; odd quadrants swap the results.
// `negate_cos` stands for the library's second table (quadrants 2 and 3).
inline SinCos poly(double x, double x2, bool negate_cos, bool swap) {
    using namespace sincosf_data;
    const double c0 = negate_cos ? -kC0 : kC0;
    const double c1k = negate_cos ? -kC1 : kC1;
    const double c2k = negate_cos ? -kC2 : kC2;
    const double c3 = negate_cos ? -kC3 : kC3;
    const double c4 = negate_cos ? -kC4 : kC4;
    const double x4 = x2 * x2;
    const double x3 = x2 * x;
    const double c2 = c3 + x2 * c4;
    const double s1 = kS2 + x2 * kS3;
    const double c1 = c0 + x2 * c1k;
    const double x5 = x3 * x2;
    const double x6 = x4 * x2;
    const double s = x + x3 * kS1;
    const double c = c1 + x4 * c2k;
    const auto sin_poly = static_cast<float>(s + x5 * s1);
    const auto cos_poly = static_cast<float>(c + x6 * c2);
    if (swap) return {cos_poly, sin_poly};
    return {sin_poly, cos_poly};
}

// x - n pi/2 for |x| < 120, by one multiplication and subtraction.
inline double reduce_fast(double x, int& n) {
    const double r = x * sincosf_data::kHalfPiInverse;
    n = (static_cast<std::int32_t>(r) + 0x800000) >> 24;
    return x - n * sincosf_data::kHalfPi;
}

// The same for larger finite |x|, by a 32x96-bit product with 4/pi.
inline double reduce_large(std::uint32_t xi, int& n) {
    const std::uint32_t* arr = &sincosf_data::kInversePiOver4[(xi >> 26) & 15];
    const int shift = static_cast<int>((xi >> 23) & 7);
    xi = (xi & 0xffffff) | 0x800000;
    xi <<= shift;
    std::uint64_t res0 = xi * arr[0];  // 32 bits, wrapping, as the library does
    const std::uint64_t res1 = static_cast<std::uint64_t>(xi) * arr[4];
    const std::uint64_t res2 = static_cast<std::uint64_t>(xi) * arr[8];
    res0 = (res2 >> 32) | (res0 << 32);
    res0 += res1;
    const std::uint64_t q = (res0 + (std::uint64_t{1} << 61)) >> 62;
    res0 -= q << 62;
    n = static_cast<int>(q);
    return static_cast<double>(static_cast<std::int64_t>(res0)) * sincosf_data::kPi63;
}

}  // namespace sincosf_detail

inline SinCos portable_sincosf(float y) {
    using namespace sincosf_data;
    using namespace sincosf_detail;
    const double x = y;
    const std::uint32_t top = abs_top12(y);
    if (top < kTopPiOver4) {
        if (top < kTopTiny) return {y, 1.0f};
        return poly(x, x * x, false, false);
    }
    if (top < kTop120) {
        int n = 0;
        const double r = reduce_fast(x, n);
        const bool negate = ((n & 3) == 1) || ((n & 3) == 2);
        return poly(negate ? -r : r, r * r, (n & 2) != 0, (n & 1) != 0);
    }
    if (top < kTopInfinity) {
        const std::uint32_t xi = bits_of(y);
        const int sign = static_cast<int>(xi >> 31);
        int n = 0;
        const double r = reduce_large(xi, n);
        const int quadrant = (n + sign) & 3;
        const bool negate = quadrant == 1 || quadrant == 2;
        return poly(negate ? -r : r, r * r, (quadrant & 2) != 0, (n & 1) != 0);
    }
    const float nan = y - y;  // infinities and NaN
    return {nan, nan};
}

}  // namespace corvane
