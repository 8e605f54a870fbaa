// portable_sincosf on SIMD lanes, for the renderer's arguments: finite and
// below 120 in magnitude (the direction sampler's r2 * 2 pi). Each lane does
// the scalar port's double-precision operations in the same order; Highway's
// Mul, Add and Sub are never fused, and the quadrant is found by exact
// double arithmetic instead of integer conversions.
//
// Included once per SIMD target from a file that includes foreach_target.h.
#if defined(CORVANE_SINCOSF_LANES_INL_HPP_) == defined(HWY_TARGET_TOGGLE)
#ifdef CORVANE_SINCOSF_LANES_INL_HPP_
#undef CORVANE_SINCOSF_LANES_INL_HPP_
#else
#define CORVANE_SINCOSF_LANES_INL_HPP_
#endif

#include <hwy/highway.h>

#include <cstddef>

#include "sincosf_port.hpp"

HWY_BEFORE_NAMESPACE();
namespace corvane {
namespace HWY_NAMESPACE {

namespace hn = hwy::HWY_NAMESPACE;

// sin and cos of `count` floats (a multiple of the double lane count).
inline void SinCosfLanes(const float* HWY_RESTRICT in, float* HWY_RESTRICT sin_out, float* HWY_RESTRICT cos_out,
                         std::size_t count) {
#if !HWY_HAVE_FLOAT64
    // No double lanes on this target (WebAssembly here): lane by lane.
    for (std::size_t i = 0; i < count; ++i) {
        const SinCos sc = portable_sincosf(in[i]);
        sin_out[i] = sc.sin;
        cos_out[i] = sc.cos;
    }
#else
    using namespace sincosf_data;
    const hn::ScalableTag<double> dd;
    const hn::Rebind<float, decltype(dd)> df;
    const std::size_t n = hn::Lanes(dd);
    for (std::size_t i = 0; i < count; i += n) {
        const auto y = hn::LoadU(df, in + i);
        const auto x = hn::PromoteTo(dd, y);

        // reduce_fast: n = ((int32_t)(x * 2^24 * 2/pi) + 2^23) >> 24.
        const auto r = hn::Mul(x, hn::Set(dd, kHalfPiInverse));
        const auto quadrant =
            hn::Floor(hn::Mul(hn::Add(hn::Trunc(r), hn::Set(dd, 0x1p23)), hn::Set(dd, 0x1p-24)));
        const auto reduced = hn::Sub(x, hn::Mul(quadrant, hn::Set(dd, kHalfPi)));
        const auto q = hn::Sub(quadrant, hn::Mul(hn::Floor(hn::Mul(quadrant, hn::Set(dd, 0.25))), hn::Set(dd, 4.0)));
        const auto q1 = hn::Eq(q, hn::Set(dd, 1.0));
        const auto q2 = hn::Eq(q, hn::Set(dd, 2.0));
        const auto q3 = hn::Eq(q, hn::Set(dd, 3.0));
        const auto negate = hn::Or(q1, q2);
        const auto negate_cos = hn::Or(q2, q3);
        const auto swap = hn::Or(q1, q3);

        // sincosf_poly(x * sign, x * x, ...).
        const auto xs = hn::IfThenElse(negate, hn::Neg(reduced), reduced);
        const auto x2 = hn::Mul(reduced, reduced);
        const auto x4 = hn::Mul(x2, x2);
        const auto x3 = hn::Mul(x2, xs);
        const auto c2 = hn::Add(hn::Set(dd, kC3), hn::Mul(x2, hn::Set(dd, kC4)));
        const auto s1 = hn::Add(hn::Set(dd, kS2), hn::Mul(x2, hn::Set(dd, kS3)));
        const auto c1 = hn::Add(hn::Set(dd, kC0), hn::Mul(x2, hn::Set(dd, kC1)));
        const auto x5 = hn::Mul(x3, x2);
        const auto x6 = hn::Mul(x4, x2);
        const auto s = hn::Add(xs, hn::Mul(x3, hn::Set(dd, kS1)));
        const auto c = hn::Add(c1, hn::Mul(x4, hn::Set(dd, kC2)));
        const auto sin_poly = hn::Add(s, hn::Mul(x5, s1));
        // The library's second table negates every cosine term; rounding is
        // symmetric, so that is the negated result.
        const auto cos_poly0 = hn::Add(c, hn::Mul(x6, c2));
        const auto cos_poly = hn::IfThenElse(negate_cos, hn::Neg(cos_poly0), cos_poly0);

        auto sin_v = hn::DemoteTo(df, hn::IfThenElse(swap, cos_poly, sin_poly));
        auto cos_v = hn::DemoteTo(df, hn::IfThenElse(swap, sin_poly, cos_poly));
        // Below 2^-12: sin y = y, cos y = 1.
        const auto tiny = hn::Lt(hn::Abs(y), hn::Set(df, 0x1p-12f));
        sin_v = hn::IfThenElse(tiny, y, sin_v);
        cos_v = hn::IfThenElse(tiny, hn::Set(df, 1.0f), cos_v);
        hn::StoreU(sin_v, df, sin_out + i);
        hn::StoreU(cos_v, df, cos_out + i);
    }
#endif
}

}  // namespace HWY_NAMESPACE
}  // namespace corvane
HWY_AFTER_NAMESPACE();

#endif
