// pbr_bsdf.cpp's coat and sheen over the base on lanes: each lane does the
// scalar definition's operations in the same order and gives its bits, with
// selects in place of its branches. A vector none of whose lanes has a coat
// or a sheen is the base's alone (PbrEval, PbrSample), at the base's cost.
//
// Included once per SIMD target from a file that includes foreach_target.h,
// or once for the static target (tests do, hence inline).
#if defined(CORVANE_PBR_LAYERS_INL_HPP_) == defined(HWY_TARGET_TOGGLE)
#ifdef CORVANE_PBR_LAYERS_INL_HPP_
#undef CORVANE_PBR_LAYERS_INL_HPP_
#else
#define CORVANE_PBR_LAYERS_INL_HPP_
#endif

#include <hwy/highway.h>

#include "integrator/lanes-inl.hpp"
#include "integrator/materials/clearcoat_lobe-inl.hpp"
#include "integrator/materials/pbr_bsdf-inl.hpp"
#include "integrator/materials/pbr_bsdf.hpp"
#include "integrator/materials/sheen_lobe-inl.hpp"
#include "libm/sincosf_lanes-inl.hpp"

HWY_BEFORE_NAMESPACE();
namespace corvane {
namespace HWY_NAMESPACE {
namespace layer_lanes {

using pbr_lanes::Splat;

inline M HasCoat(const PbrLobesLanes& m) { return hn::Gt(m.clearcoat, hn::Zero(Df())); }
// largest(colour) > 0 as the scalar has it: fmax passes over a NaN
// component, as each comparison here does.
inline M HasSheen(const PbrLobesLanes& m) {
    const V zero = hn::Zero(Df());
    const V3& c = m.sheen_color;
    return hn::Or(hn::Or(hn::Gt(c.x, zero), hn::Gt(c.y, zero)), hn::Gt(c.z, zero));
}

inline V3 Select3(M m, const V3& yes, const V3& no) {
    return {hn::IfThenElse(m, yes.x, no.x), hn::IfThenElse(m, yes.y, no.y), hn::IfThenElse(m, yes.z, no.z)};
}

inline V3 CoatNormal(const PbrLobesLanes& m, const V3& n) {
    const V zero = hn::Zero(Df());
    const V3& nc = m.clearcoat_normal;
    const M none = hn::And(hn::And(hn::Eq(nc.x, zero), hn::Eq(nc.y, zero)), hn::Eq(nc.z, zero));
    const M behind = hn::Lt(Dot3(nc, n), zero);
    return Select3(none, n, Select3(behind, V3{hn::Neg(nc.x), hn::Neg(nc.y), hn::Neg(nc.z)}, nc));
}

struct LayerShares {
    V base, sheen, coat;
};

inline LayerShares LayerSharesOf(const PbrLobesLanes& m, const V3& n, const V3& wo) {
    const V zero = hn::Zero(Df());
    const V n_wo = Dot3(n, wo);
    const M coated = HasCoat(m);
    const M sheened = HasSheen(m);
    const V coat = hn::IfThenElseZero(coated, coat_lanes::CoatEstimate(m.clearcoat, Dot3(CoatNormal(m, n), wo)));
    const V below = hn::Sub(Splat(1.0f), coat);
    const V sheen =
        hn::IfThenElseZero(sheened, hn::Mul(below, sheen_lanes::SheenEstimate(m.sheen_color, m.sheen_roughness, n_wo)));
    const pbr_lanes::BaseWeights b = pbr_lanes::BaseWeightsOf(m, n_wo);
    const V total = hn::Add(hn::Add(coat, sheen), hn::Mul(hn::Sub(below, sheen), hn::Add(b.specular, b.diffuse)));
    const auto bounded = [&](M present, V weight) {
        const V share = FMin(FMax(hn::Div(weight, total), Splat(pbr_bsdf::kMinLobeShare)), Splat(pbr_bsdf::kMaxLayerShare));
        return hn::IfThenElse(present, share, zero);
    };
    const V coat_share = bounded(coated, coat);
    const V sheen_share = bounded(sheened, sheen);
    return {hn::Sub(hn::Sub(Splat(1.0f), coat_share), sheen_share), sheen_share, coat_share};
}

inline BsdfValueLanes LayeredValue(const PbrLobesLanes& m, const V3& n, const V3& wo, const V3& wi, V share,
                                   const LayerShares& shares) {
    const V min_cosine = Splat(pbr_bsdf::kMinCosine);
    const BsdfValueLanes base = pbr_lanes::Evaluate(m, n, wo, wi, share);
    V3 f_cos = base.f_cos;
    V pdf = hn::Mul(shares.base, base.pdf);
    const V n_wo = Dot3(n, wo);
    const V n_wi = Dot3(n, wi);
    const M sheen_on = hn::And(HasSheen(m), hn::And(hn::Gt(n_wo, min_cosine), hn::Gt(n_wi, min_cosine)));
    if (!hn::AllFalse(Df(), sheen_on)) {
        const V3 h = Normalize3(Add3(wo, wi));
        const V3 h_t = Sub3(h, Mul3(n, Dot3(n, h)));
        const V cover = sheen_lanes::SheenCover(m.sheen_color, m.sheen_roughness, n_wo, n_wi);
        const V3 sheen = sheen_lanes::SheenFCos(m.sheen_color, m.sheen_roughness, n_wo, n_wi, Dot3(h_t, h_t));
        f_cos = Select3(sheen_on, Add3(Mul3(f_cos, cover), sheen), f_cos);
        pdf = hn::IfThenElse(sheen_on, hn::Add(pdf, hn::Mul(shares.sheen, hn::Mul(n_wi, Splat(pbr_bsdf::kInvPi)))), pdf);
    }
    const M coated = HasCoat(m);
    if (!hn::AllFalse(Df(), coated)) {
        const V3 nc = CoatNormal(m, n);
        const CoatValueLanes coat = coat_lanes::CoatEval(m.clearcoat, m.clearcoat_roughness, nc, wo, wi);
        const V cover = coat_lanes::CoatCover(m.clearcoat, Dot3(nc, wo), Dot3(nc, wi));
        f_cos = Select3(coated, Add3(Mul3(f_cos, cover), V3{coat.f_cos, coat.f_cos, coat.f_cos}), f_cos);
        pdf = hn::IfThenElse(coated, hn::Add(pdf, hn::Mul(shares.coat, coat.pdf)), pdf);
    }
    return {f_cos, pdf};
}

// pbr_layered: a coat or a sheen, over a base that does not transmit.
inline M Layered(const PbrLobesLanes& m) {
    return hn::AndNot(hn::Gt(m.transmission, hn::Zero(Df())), hn::Or(HasCoat(m), HasSheen(m)));
}

// The vectors with a coat or a sheen in some lane, out of line: the base's
// step stays as small as it was, and as fast.
HWY_NOINLINE inline BsdfValueLanes LayeredEval(const PbrLobesLanes& m, const V3& n, const V3& wo, const V3& wi,
                                               M layered) {
    const V share = pbr_lanes::SpecularShare(m, Dot3(n, wo));
    const BsdfValueLanes base = pbr_lanes::Evaluate(m, n, wo, wi, share);
    const BsdfValueLanes layers = LayeredValue(m, n, wo, wi, share, LayerSharesOf(m, n, wo));
    return {Select3(layered, layers.f_cos, base.f_cos), hn::IfThenElse(layered, layers.pdf, base.pdf)};
}

}  // namespace layer_lanes

// pbr_eval in every lane.
inline BsdfValueLanes PbrLayeredEval(const PbrLobesLanes& m, const V3& n, const V3& wo, const V3& wi) {
    const M layered = layer_lanes::Layered(m);
    if (hn::AllFalse(Df(), layered)) return PbrEval(m, n, wo, wi);
    return layer_lanes::LayeredEval(m, n, wo, wi, layered);
}

namespace layer_lanes {

// Every lobe's direction is made and one is kept.
HWY_NOINLINE inline BsdfSampleLanes LayeredSample(const PbrLobesLanes& m, const V3& n, const V3& wo, V u_lobe, V u1,
                                                  V u2, float* phi, float* sin_phi, float* cos_phi, M layered) {
    const Df df;
    const V n_wo = Dot3(n, wo);
    const V share = pbr_lanes::SpecularShare(m, n_wo);
    const pbr_lanes::Frame f = pbr_lanes::FrameAbout(n);
    const V r = hn::Sqrt(u1);
    hn::Store(hn::Mul(u2, Splat(pbr_bsdf::kTwoPi)), df, phi);
    SinCosfLanes(phi, sin_phi, cos_phi, hn::Lanes(df));
    const V sin = hn::Load(df, sin_phi);
    const V cos = hn::Load(df, cos_phi);
    const V3 wo_local{Dot3(wo, f.t), Dot3(wo, f.b), Dot3(wo, f.n)};
    const V3 specular = pbr_lanes::SpecularDirection(f, wo, wo_local, pbr_lanes::AlphaOf(m.roughness), r, cos, sin);
    const V3 diffuse = pbr_lanes::DiffuseDirection(f, u1, r, cos, sin);
    const V3 coat = coat_lanes::CoatDirection(m.clearcoat_roughness, CoatNormal(m, f.n), wo, r, cos, sin);
    const LayerShares shares = LayerSharesOf(m, n, wo);
    // The layered lanes choose over the whole mixture.
    const M in_base = hn::Lt(u_lobe, shares.base);
    const M base_diffuse = hn::Ge(hn::Div(u_lobe, shares.base), share);
    const M in_sheen = hn::Lt(u_lobe, hn::Add(shares.base, shares.sheen));
    const V3 wi = Select3(in_base, Select3(base_diffuse, diffuse, specular), Select3(in_sheen, diffuse, coat));
    const BsdfValueLanes layers = LayeredValue(m, n, wo, wi, share, shares);
    // pbr_sample gives nothing when wo is below the surface, whatever the coat's normal.
    const M ok = hn::And(hn::Gt(layers.pdf, hn::Zero(df)), hn::Gt(n_wo, Splat(pbr_bsdf::kMinCosine)));
    // The other lanes are the base's own, transmission and all.
    const BsdfSampleLanes base = PbrSample(m, n, wo, u_lobe, u1, u2, phi, sin_phi, cos_phi);
    const auto keep = [&](V layered_value, V base_value) {
        return hn::IfThenElse(layered, hn::IfThenElseZero(ok, layered_value), base_value);
    };
    return {{keep(wi.x, base.wi.x), keep(wi.y, base.wi.y), keep(wi.z, base.wi.z)},
            {keep(hn::Div(layers.f_cos.x, layers.pdf), base.weight.x), keep(hn::Div(layers.f_cos.y, layers.pdf), base.weight.y),
             keep(hn::Div(layers.f_cos.z, layers.pdf), base.weight.z)},
            keep(layers.pdf, base.pdf)};
}

}  // namespace layer_lanes

// pbr_sample in every lane; phi, sin_phi and cos_phi are room for a vector
// of floats each.
inline BsdfSampleLanes PbrLayeredSample(const PbrLobesLanes& m, const V3& n, const V3& wo, V u_lobe, V u1, V u2,
                                        float* phi, float* sin_phi, float* cos_phi) {
    const M layered = layer_lanes::Layered(m);
    if (hn::AllFalse(Df(), layered)) return PbrSample(m, n, wo, u_lobe, u1, u2, phi, sin_phi, cos_phi);
    return layer_lanes::LayeredSample(m, n, wo, u_lobe, u1, u2, phi, sin_phi, cos_phi, layered);
}

}  // namespace HWY_NAMESPACE
}  // namespace corvane
HWY_AFTER_NAMESPACE();

#endif
