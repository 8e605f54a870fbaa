// The C library's single-precision tangent, reproduced operation for
// operation so that every build (native and WebAssembly) gets glibc's bits
// for the camera's field of view. The reduction by pi/2 is sincosf's (in
// double); the kernel is fdlibm's, in single precision with no fused
// multiply-add (builds use -ffp-contract=off).
//
// tests/libm/libm_port_test.cpp compares it with ::tanf on the running machine.
//
// The kernel's algorithm and constants come from fdlibm's k_tanf.c:
//
//   Copyright (C) 1993 by Sun Microsystems, Inc. All rights reserved.
//
//   Developed at SunPro, a Sun Microsystems, Inc. business.
//   Permission to use, copy, modify, and distribute this
//   software is freely granted, provided that this notice
//   is preserved.
#pragma once

#include <cstdint>

#include "libm/sincosf_port.hpp"

namespace corvane {

namespace tanf_detail {

inline float from_bits(std::uint32_t b) {
    float x = 0.0f;
    std::memcpy(&x, &b, sizeof x);
    return x;
}

// tan(x + y) for |x + y| <= pi/4 when iy is 1, -1 / tan(x + y) when iy is -1.
inline float kernel(float x, float y, int iy) {
    constexpr float pio4 = 7.8539812565e-01f;
    constexpr float pio4lo = 3.7748947079e-08f;
    constexpr float T[13] = {3.3333334327e-01f, 1.3333334029e-01f, 5.3968254477e-02f, 2.1869488060e-02f,
                             8.8632395491e-03f, 3.5920790397e-03f, 1.4562094584e-03f, 5.8804126456e-04f,
                             2.4646313977e-04f, 7.8179444245e-05f, 7.1407252108e-05f, -1.8558637748e-05f,
                             2.5907305826e-05f};
    const auto hx = static_cast<std::int32_t>(sincosf_detail::bits_of(x));
    const std::int32_t ix = hx & 0x7fffffff;
    if (ix < 0x39000000) {  // |x| < 2^-13
        if ((ix | (iy + 1)) == 0) return 1.0f / from_bits(static_cast<std::uint32_t>(ix));
        if (iy == 1) return x;
        return -1.0f / x;
    }
    if (ix >= 0x3f2ca140) {  // |x| >= 0.6744: use tan(pi/4 - x)
        if (hx < 0) {
            x = -x;
            y = -y;
        }
        const float z = pio4 - x;
        const float w = pio4lo - y;
        x = z + w;
        y = 0.0f;
        if (from_bits(sincosf_detail::bits_of(x) & 0x7fffffff) < 0x1p-13f) {
            return static_cast<float>((1 - ((hx >> 30) & 2)) * iy) * (1.0f - static_cast<float>(2 * iy) * x);
        }
    }
    const float z = x * x;
    float w = z * z;
    float r = T[1] + w * (T[3] + w * (T[5] + w * (T[7] + w * (T[9] + w * T[11]))));
    float v = z * (T[2] + w * (T[4] + w * (T[6] + w * (T[8] + w * (T[10] + w * T[12])))));
    float s = z * x;
    r = y + z * (s * (r + v) + y);
    r += T[0] * s;
    w = x + r;
    if (ix >= 0x3f2ca140) {
        v = static_cast<float>(iy);
        return static_cast<float>(1 - ((hx >> 30) & 2)) * (v - 2.0f * (x - (w * w / (w + v) - r)));
    }
    if (iy == 1) return w;
    // -1 / (x + r), computed with care for its rounding.
    const float zh = from_bits(sincosf_detail::bits_of(w) & 0xfffff000u);
    v = r - (zh - x);
    const float a = -1.0f / w;
    const float t = from_bits(sincosf_detail::bits_of(a) & 0xfffff000u);
    s = 1.0f + t * zh;
    return t + a * (s + t * v);
}

}  // namespace tanf_detail

inline float portable_tanf(float x) {
    const std::uint32_t ix = sincosf_detail::bits_of(x) & 0x7fffffff;
    if (ix <= 0x3f490fda) return tanf_detail::kernel(x, 0.0f, 1);
    if (ix >= 0x7f800000) return x - x;  // infinities and NaN
    // x - n pi/2 in double, split into a float and the float remainder.
    double r = 0.0;
    int n = 0;
    if (sincosf_detail::abs_top12(x) < sincosf_data::kTop120) {
        r = sincosf_detail::reduce_fast(x, n);
    } else {
        const std::uint32_t xi = sincosf_detail::bits_of(x);
        r = sincosf_detail::reduce_large(xi, n);
        if ((xi >> 31) != 0) r = -r;
    }
    const auto hi = static_cast<float>(r);
    const auto lo = static_cast<float>(r - hi);
    return tanf_detail::kernel(hi, lo, 1 - ((n & 1) << 1));
}

}  // namespace corvane
