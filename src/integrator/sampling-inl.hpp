// The generator and the sampling routines on lanes: each lane draws from its
// own row's generator (sampling.hpp's Rng and row_seed), in the order the
// path steps ask, and lanes outside the mask leave theirs untouched.
//
// Included once per SIMD target from a file that includes foreach_target.h,
// or once for the static target (tests do, hence inline).
#if defined(CORVANE_SAMPLING_INL_HPP_) == defined(HWY_TARGET_TOGGLE)
#ifdef CORVANE_SAMPLING_INL_HPP_
#undef CORVANE_SAMPLING_INL_HPP_
#else
#define CORVANE_SAMPLING_INL_HPP_
#endif

#include <hwy/highway.h>

#include "corvane/shapes.hpp"
#include "integrator/lanes-inl.hpp"
#include "libm/sincosf_lanes-inl.hpp"

HWY_BEFORE_NAMESPACE();
namespace corvane {
namespace HWY_NAMESPACE {

// Rng::next_f32 in the lanes of `m`: multiples of 2^-24 in [0, 1 - 2^-24].
CORVANE_PHASE inline V NextF32(VU& state, M m) {
    const Df df;
    const Du du;
    const Di di;
    VU x = state;
    x = hn::Xor(x, hn::ShiftLeft<13>(x));
    x = hn::Xor(x, hn::ShiftRight<17>(x));
    x = hn::Xor(x, hn::ShiftLeft<5>(x));
    state = hn::IfThenElse(hn::RebindMask(du, m), x, state);
    return hn::Mul(hn::ConvertTo(df, hn::BitCast(di, hn::ShiftRight<8>(x))), hn::Set(df, 5.9604645e-8f));
}

// A point strictly inside the unit ball, by rejection: three draws per
// attempt, each lane retrying on its own.
inline V3 UnitBallPoint(VU& rng, M m) {
    const Df df;
    const V one = hn::Set(df, 1.0f);
    const V two = hn::Set(df, 2.0f);
    V3 point = Set3(Vec3{});
    for (M pending = m; !hn::AllFalse(df, pending);) {
        const V x = hn::Sub(hn::Mul(NextF32(rng, pending), two), one);
        const V y = hn::Sub(hn::Mul(NextF32(rng, pending), two), one);
        const V z = hn::Sub(hn::Mul(NextF32(rng, pending), two), one);
        const M inside = hn::Lt(hn::Add(hn::Add(hn::Mul(x, x), hn::Mul(y, y)), hn::Mul(z, z)), one);
        const M done = hn::And(pending, inside);
        point = {hn::IfThenElse(done, x, point.x), hn::IfThenElse(done, y, point.y), hn::IfThenElse(done, z, point.z)};
        pending = hn::And(pending, hn::Not(inside));
    }
    return point;
}

// Unit direction about unit n with density cos(theta) / pi, from the
// fractions r1, r2: with r1 = 0 it is n itself; with r1 near 1 it turns from
// the tangent u (r2 = 0) toward v (r2 = 0.25), where u = normalize(cross(a, n)),
// v = cross(n, u) and a is the y axis when |n.x| > 0.9, else the x axis.
// phi, sin_phi and cos_phi are room for a vector of floats each.
inline V3 CosineDirection(const V3& n, V r1, V r2, float* phi, float* sin_phi, float* cos_phi) {
    const Df df;
    const V zero = hn::Zero(df);
    const V one = hn::Set(df, 1.0f);
    const M steep = hn::Gt(hn::Abs(n.x), hn::Set(df, 0.9f));
    const V3 a{hn::IfThenElse(steep, zero, one), hn::IfThenElse(steep, one, zero), zero};
    const V3 u = Normalize3(Cross3(a, n));
    const V3 v = Cross3(n, u);
    const V rho = hn::Sqrt(r1);
    hn::Store(hn::Mul(r2, hn::Set(df, 6.2831855f)), df, phi);
    const V rest = hn::Sub(one, r1);
    const V z = hn::Sqrt(hn::IfThenElse(hn::Lt(rest, zero), zero, rest));  // std::max(rest, 0)
    SinCosfLanes(phi, sin_phi, cos_phi, hn::Lanes(df));
    const V sin = hn::Load(df, sin_phi);
    const V cos = hn::Load(df, cos_phi);
    return Normalize3(Add3(Add3(Mul3(u, hn::Mul(rho, cos)), Mul3(v, hn::Mul(rho, sin))), Mul3(n, z)));
}

// Quad::point_at(u, v) of a quad with axis 0, 1 or 2.
inline V3 QuadPoint(const Quad& quad, V u, V v) {
    const Df df;
    const V off = hn::Set(df, quad.offset);
    const V a = hn::Add(hn::Mul(u, hn::Set(df, quad.a_max - quad.a_min)), hn::Set(df, quad.a_min));
    const V b = hn::Add(hn::Mul(v, hn::Set(df, quad.b_max - quad.b_min)), hn::Set(df, quad.b_min));
    if (quad.axis == 0) return {off, a, b};
    if (quad.axis == 1) return {a, off, b};
    return {a, b, off};
}

// Schlick's approximation of the Fresnel reflectance.
inline V Reflectance(V cosine, V eta) {
    const V one = hn::Set(Df(), 1.0f);
    V r0 = hn::Div(hn::Sub(one, eta), hn::Add(one, eta));
    r0 = hn::Mul(r0, r0);
    const V m = hn::Sub(one, cosine);
    const V m5 = hn::Mul(hn::Mul(hn::Mul(m, m), hn::Mul(m, m)), m);
    return hn::Add(hn::Mul(m5, hn::Sub(one, r0)), r0);
}

}  // namespace HWY_NAMESPACE
}  // namespace corvane
HWY_AFTER_NAMESPACE();

#endif
