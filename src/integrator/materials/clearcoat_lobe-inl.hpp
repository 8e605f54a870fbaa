// clearcoat_lobe.hpp's coat on lanes: each lane does the scalar
// definition's operations in the same order and gives its bits, with
// selects in place of its branches.
//
// Included once per SIMD target from a file that includes foreach_target.h,
// or once for the static target (tests do, hence inline).
#if defined(CORVANE_CLEARCOAT_LOBE_INL_HPP_) == defined(HWY_TARGET_TOGGLE)
#ifdef CORVANE_CLEARCOAT_LOBE_INL_HPP_
#undef CORVANE_CLEARCOAT_LOBE_INL_HPP_
#else
#define CORVANE_CLEARCOAT_LOBE_INL_HPP_
#endif

#include <hwy/highway.h>

#include "integrator/lanes-inl.hpp"
#include "integrator/materials/clearcoat_lobe.hpp"
#include "integrator/materials/pbr_bsdf-inl.hpp"

HWY_BEFORE_NAMESPACE();
namespace corvane {
namespace HWY_NAMESPACE {

struct CoatValueLanes {
    V f_cos;
    V pdf;
};

namespace coat_lanes {

using pbr_lanes::Splat;

inline V CoatFresnel(V cosine) {
    const V c = FMin(FMax(cosine, hn::Zero(Df())), Splat(1.0f));
    return hn::Add(Splat(0.04f), hn::Mul(Splat(0.96f), pbr_lanes::SchlickWeight(c)));
}

inline V CoatCover(V clearcoat, V nc_wo, V nc_wi) {
    const V one = Splat(1.0f);
    return FMin(hn::Sub(one, hn::Mul(clearcoat, CoatFresnel(nc_wo))), hn::Sub(one, hn::Mul(clearcoat, CoatFresnel(nc_wi))));
}

inline CoatValueLanes CoatEval(V clearcoat, V roughness, const V3& nc, const V3& wo, const V3& wi) {
    const V one = Splat(1.0f);
    const V nc_wo = Dot3(nc, wo);
    const V nc_wi = Dot3(nc, wi);
    const M above = hn::And(hn::Gt(nc_wo, Splat(pbr_bsdf::kMinCosine)), hn::Gt(nc_wi, Splat(pbr_bsdf::kMinCosine)));
    const V alpha = pbr_lanes::AlphaOf(roughness);
    const V a2 = hn::Mul(alpha, alpha);
    const V3 sum = Add3(wo, wi);
    const V len = hn::Sqrt(Dot3(sum, sum));
    const V3 h = Mul3(sum, hn::Div(one, len));
    const V d = GgxD(nc, h, a2);
    const V root_o = SmithRoot(nc_wo, a2);
    const V root_i = SmithRoot(nc_wi, a2);
    const V vis = hn::Div(Splat(0.5f), hn::Add(hn::Mul(nc_wi, root_o), hn::Mul(nc_wo, root_i)));
    const V f = hn::Mul(hn::Mul(clearcoat, CoatFresnel(hn::Mul(Splat(0.5f), len))), hn::Mul(vis, d));
    const V pdf = hn::Div(d, hn::Mul(Splat(2.0f), hn::Add(nc_wo, root_o)));
    return {hn::IfThenElseZero(above, hn::Mul(f, nc_wi)), hn::IfThenElseZero(above, pdf)};
}

inline V3 CoatDirection(V roughness, const V3& nc, const V3& wo, V r, V cos, V sin) {
    const pbr_lanes::Frame f = pbr_lanes::FrameAbout(nc);
    const V3 wo_local{Dot3(wo, f.t), Dot3(wo, f.b), Dot3(wo, nc)};
    return pbr_lanes::SpecularDirection(f, wo, wo_local, pbr_lanes::AlphaOf(roughness), r, cos, sin);
}

inline V CoatEstimate(V clearcoat, V nc_wo) { return hn::Mul(clearcoat, CoatFresnel(nc_wo)); }

}  // namespace coat_lanes
}  // namespace HWY_NAMESPACE
}  // namespace corvane
HWY_AFTER_NAMESPACE();

#endif
