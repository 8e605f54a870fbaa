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

#include "core/phase.hpp"
#include "libm/sincosf_port.hpp"

#if HWY_TARGET == HWY_WASM
#include <wasm_simd128.h>
#endif

HWY_BEFORE_NAMESPACE();
namespace corvane {
namespace HWY_NAMESPACE {

namespace hn = hwy::HWY_NAMESPACE;

// sin and cos of `count` floats: a multiple of the double lane count (of 2
// on wasm).
CORVANE_PHASE inline void SinCosfLanes(const float* HWY_RESTRICT in, float* HWY_RESTRICT sin_out, float* HWY_RESTRICT cos_out,
                         std::size_t count) {
#if HWY_TARGET == HWY_WASM
    // Highway has no double lanes on wasm: the same steps on wasm's f64x2,
    // two lanes at a time.
    using namespace sincosf_data;
    const auto set = [](double v) { return wasm_f64x2_splat(v); };
    for (std::size_t i = 0; i < count; i += 2) {
        const v128_t y = wasm_v128_load64_zero(in + i);
        const v128_t x = wasm_f64x2_promote_low_f32x4(y);

        const v128_t r = wasm_f64x2_mul(x, set(kHalfPiInverse));
        const v128_t quadrant =
            wasm_f64x2_floor(wasm_f64x2_mul(wasm_f64x2_add(wasm_f64x2_trunc(r), set(0x1p23)), set(0x1p-24)));
        const v128_t reduced = wasm_f64x2_sub(x, wasm_f64x2_mul(quadrant, set(kHalfPi)));
        const v128_t q =
            wasm_f64x2_sub(quadrant, wasm_f64x2_mul(wasm_f64x2_floor(wasm_f64x2_mul(quadrant, set(0.25))), set(4.0)));
        const v128_t q1 = wasm_f64x2_eq(q, set(1.0));
        const v128_t q2 = wasm_f64x2_eq(q, set(2.0));
        const v128_t q3 = wasm_f64x2_eq(q, set(3.0));
        const v128_t negate = wasm_v128_or(q1, q2);
        const v128_t negate_cos = wasm_v128_or(q2, q3);
        const v128_t swap = wasm_v128_or(q1, q3);

        const v128_t xs = wasm_v128_bitselect(wasm_f64x2_neg(reduced), reduced, negate);
        const v128_t x2 = wasm_f64x2_mul(reduced, reduced);
        const v128_t x4 = wasm_f64x2_mul(x2, x2);
        const v128_t x3 = wasm_f64x2_mul(x2, xs);
        const v128_t c2 = wasm_f64x2_add(set(kC3), wasm_f64x2_mul(x2, set(kC4)));
        const v128_t s1 = wasm_f64x2_add(set(kS2), wasm_f64x2_mul(x2, set(kS3)));
        const v128_t c1 = wasm_f64x2_add(set(kC0), wasm_f64x2_mul(x2, set(kC1)));
        const v128_t x5 = wasm_f64x2_mul(x3, x2);
        const v128_t x6 = wasm_f64x2_mul(x4, x2);
        const v128_t s = wasm_f64x2_add(xs, wasm_f64x2_mul(x3, set(kS1)));
        const v128_t c = wasm_f64x2_add(c1, wasm_f64x2_mul(x4, set(kC2)));
        const v128_t sin_poly = wasm_f64x2_add(s, wasm_f64x2_mul(x5, s1));
        const v128_t cos_poly0 = wasm_f64x2_add(c, wasm_f64x2_mul(x6, c2));
        const v128_t cos_poly = wasm_v128_bitselect(wasm_f64x2_neg(cos_poly0), cos_poly0, negate_cos);

        v128_t sin_v = wasm_f32x4_demote_f64x2_zero(wasm_v128_bitselect(cos_poly, sin_poly, swap));
        v128_t cos_v = wasm_f32x4_demote_f64x2_zero(wasm_v128_bitselect(sin_poly, cos_poly, swap));
        const v128_t tiny = wasm_f32x4_lt(wasm_f32x4_abs(y), wasm_f32x4_splat(0x1p-12f));  // sin y = y, cos y = 1
        sin_v = wasm_v128_bitselect(y, sin_v, tiny);
        cos_v = wasm_v128_bitselect(wasm_f32x4_splat(1.0f), cos_v, tiny);
        wasm_v128_store64_lane(sin_out + i, sin_v, 0);
        wasm_v128_store64_lane(cos_out + i, cos_v, 0);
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
