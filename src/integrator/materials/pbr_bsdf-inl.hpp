// STUB until the bsdf branch lands: a Lambertian lobe.
#if defined(CORVANE_PBR_BSDF_INL_HPP_) == defined(HWY_TARGET_TOGGLE)
#ifdef CORVANE_PBR_BSDF_INL_HPP_
#undef CORVANE_PBR_BSDF_INL_HPP_
#else
#define CORVANE_PBR_BSDF_INL_HPP_
#endif
#include <hwy/highway.h>
#include "integrator/lanes-inl.hpp"
#include "integrator/sampling-inl.hpp"
HWY_BEFORE_NAMESPACE();
namespace corvane {
namespace HWY_NAMESPACE {
struct PbrLobesLanes { V3 base_color; V metallic; V roughness; };
struct BsdfValueLanes { V3 f_cos; V pdf; };
struct BsdfSampleLanes { V3 wi; V3 weight; V pdf; };
inline BsdfValueLanes PbrEval(const PbrLobesLanes& m, const V3& n, const V3& wo, const V3& wi) {
    const Df df;
    const V c = Dot3(n, wi);
    const M ok = hn::And(hn::Gt(c, hn::Zero(df)), hn::Gt(Dot3(n, wo), hn::Zero(df)));
    const V cpi = hn::IfThenElseZero(ok, hn::Div(c, hn::Set(df, 3.1415927f)));
    return {Mul3(m.base_color, cpi), cpi};
}
inline BsdfSampleLanes PbrSample(const PbrLobesLanes& m, const V3& n, const V3& wo, V, V u1, V u2, float* phi, float* sin_phi, float* cos_phi) {
    const V3 wi = CosineDirection(n, u1, u2, phi, sin_phi, cos_phi);
    const BsdfValueLanes e = PbrEval(m, n, wo, wi);
    const Df df;
    const M ok = hn::Gt(e.pdf, hn::Zero(df));
    return {wi, m.base_color, hn::IfThenElseZero(ok, e.pdf)};
}
}
}
HWY_AFTER_NAMESPACE();
#endif
