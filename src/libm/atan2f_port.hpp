// Single-precision atan2 as plain IEEE float code, so that every build
// (native, any SIMD width, WebAssembly) gets the same bits: the environment
// map turns directions into longitude and latitude with it. Every step is
// one correctly rounded float operation in a fixed order (builds use
// -ffp-contract=off); there is no table lookup beyond four constants.
//
// It follows fdlibm's float atan2 and atan, the algorithm glibc also uses
// for atan2f; tests/libm/libm_port_test.cpp compares it with ::atan2f on the
// running machine.
//
// The algorithm and constants come from fdlibm's e_atan2f.c and s_atanf.c
// (float version by Ian Lance Taylor, Cygnus Support):
//
//   Copyright (C) 1993 by Sun Microsystems, Inc. All rights reserved.
//
//   Developed at SunPro, a Sun Microsystems, Inc. business.
//   Permission to use, copy, modify, and distribute this
//   software is freely granted, provided that this notice
//   is preserved.
#pragma once

#include <cstdint>
#include <cstring>

namespace corvane {

namespace atan2f_detail {

inline std::int32_t signed_bits(float x) {
    std::int32_t b = 0;
    std::memcpy(&b, &x, sizeof b);
    return b;
}

inline float from_bits(std::uint32_t b) {
    float x = 0.0f;
    std::memcpy(&x, &b, sizeof x);
    return x;
}

// |x| by clearing the sign bit, so that -0 becomes +0 as with fabsf.
inline float magnitude(float x) { return from_bits(static_cast<std::uint32_t>(signed_bits(x)) & 0x7fffffffu); }

// atan(x): reduced to |x| < 7/16 by atan(x) = atan(c) + atan((x - c) / (1 + x c))
// for c in {0.5, 1, 1.5, inf}, then an odd polynomial of degree 23.
inline float atan(float x) {
    // atan(c) split into a float and the float nearest the remainder.
    constexpr float atan_hi[4] = {4.6364760399e-01f, 7.8539812565e-01f, 9.8279368877e-01f, 1.5707962513e+00f};
    constexpr float atan_lo[4] = {5.0121582440e-09f, 3.7748947079e-08f, 3.4473217170e-08f, 7.5497894159e-08f};
    constexpr float T[11] = {3.3333334327e-01f,  -2.0000000298e-01f, 1.4285714924e-01f,  -1.1111110449e-01f,
                             9.0908870101e-02f,  -7.6918758452e-02f, 6.6610731184e-02f,  -5.8335702866e-02f,
                             4.9768779427e-02f,  -3.6531571299e-02f, 1.6285819933e-02f};
    const std::int32_t hx = signed_bits(x);
    const std::int32_t ix = hx & 0x7fffffff;
    int id = -1;
    // From 2^25 on the result is pi/2 rounded (fdlibm waits until 2^34, a
    // closer answer for 2^25 <= |x| < 0x1.e00a4p25; glibc stops at 2^25 and
    // so does this port, to give the C library's bits).
    if (ix >= 0x4c000000) {  // |x| >= 2^25, NaN included
        if (ix > 0x7f800000) return x + x;
        return hx > 0 ? atan_hi[3] + atan_lo[3] : -atan_hi[3] - atan_lo[3];
    }
    if (ix < 0x3ee00000) {                 // |x| < 0.4375
        if (ix < 0x31000000) return x;     // |x| < 2^-29: atan(x) rounds to x
    } else {
        x = magnitude(x);
        if (ix < 0x3f980000) {      // |x| < 1.1875
            if (ix < 0x3f300000) {  // 7/16 <= |x| < 11/16
                id = 0;
                x = (2.0f * x - 1.0f) / (2.0f + x);
            } else {  // 11/16 <= |x| < 19/16
                id = 1;
                x = (x - 1.0f) / (x + 1.0f);
            }
        } else if (ix < 0x401c0000) {  // |x| < 2.4375
            id = 2;
            x = (x - 1.5f) / (1.0f + 1.5f * x);
        } else {  // 2.4375 <= |x| < 2^25
            id = 3;
            x = -1.0f / x;
        }
    }
    const float z = x * x;
    const float w = z * z;
    // The series split into odd and even terms in w.
    const float s1 = z * (T[0] + w * (T[2] + w * (T[4] + w * (T[6] + w * (T[8] + w * T[10])))));
    const float s2 = w * (T[1] + w * (T[3] + w * (T[5] + w * (T[7] + w * T[9]))));
    if (id < 0) return x - x * (s1 + s2);
    const float r = atan_hi[id] - ((x * (s1 + s2) - atan_lo[id]) - x);
    return hx < 0 ? -r : r;
}

}  // namespace atan2f_detail

// atan2(y, x) in (-pi, pi], with C's special cases: signed zeros give +-0 or
// +-pi, infinities give multiples of pi/4, a NaN gives a NaN.
inline float portable_atan2f(float y, float x) {
    using atan2f_detail::signed_bits;
    constexpr float pi_o_4 = 7.8539818525e-01f;   // 0x3f490fdb
    constexpr float pi_o_2 = 1.5707963705e+00f;   // 0x3fc90fdb
    constexpr float pi = 3.1415927410e+00f;       // 0x40490fdb
    constexpr float pi_lo = -8.7422776573e-08f;   // pi - (float)pi, 0xb3bbbd2e
    const std::int32_t hx = signed_bits(x);
    const std::int32_t ix = hx & 0x7fffffff;
    const std::int32_t hy = signed_bits(y);
    const std::int32_t iy = hy & 0x7fffffff;
    if (ix > 0x7f800000 || iy > 0x7f800000) return x + y;  // a NaN
    if (hx == 0x3f800000) return atan2f_detail::atan(y);   // x = 1
    const int m = ((hy >> 31) & 1) | ((hx >> 30) & 2);      // 2 sign(x) + sign(y)

    if (iy == 0) {
        switch (m) {
        case 0:
        case 1: return y;  // atan2(+-0, +anything) = +-0
        case 2: return pi;
        default: return -pi;
        }
    }
    if (ix == 0) return hy < 0 ? -pi_o_2 : pi_o_2;
    if (ix == 0x7f800000) {
        if (iy == 0x7f800000) {
            switch (m) {
            case 0: return pi_o_4;
            case 1: return -pi_o_4;
            case 2: return 3.0f * pi_o_4;
            default: return -3.0f * pi_o_4;
            }
        }
        switch (m) {
        case 0: return 0.0f;
        case 1: return -0.0f;
        case 2: return pi;
        default: return -pi;
        }
    }
    if (iy == 0x7f800000) return hy < 0 ? -pi_o_2 : pi_o_2;

    // The quotient's exponent decides whether y / x is safe to form.
    const std::int32_t k = (iy - ix) >> 23;
    float z = 0.0f;
    if (k > 60) {
        z = pi_o_2 + 0.5f * pi_lo;  // |y / x| > 2^60
    } else if (hx < 0 && k < -60) {
        z = 0.0f;  // |y| / x < -2^60
    } else {
        z = atan2f_detail::atan(atan2f_detail::magnitude(y / x));
    }
    switch (m) {
    case 0: return z;
    case 1: return atan2f_detail::from_bits(static_cast<std::uint32_t>(signed_bits(z)) ^ 0x80000000u);
    case 2: return pi - (z - pi_lo);
    default: return (z - pi_lo) - pi;
    }
}

}  // namespace corvane
