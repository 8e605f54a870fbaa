// dielectric_lobe.hpp's rough dielectric on lanes: each lane does the
// scalar definition's operations in the same order and gives its bits,
// with selects in place of its branches.
//
// Included once per SIMD target from a file that includes foreach_target.h,
// or once for the static target (tests do, hence inline).
#if defined(CORVANE_DIELECTRIC_LOBE_INL_HPP_) == defined(HWY_TARGET_TOGGLE)
#ifdef CORVANE_DIELECTRIC_LOBE_INL_HPP_
#undef CORVANE_DIELECTRIC_LOBE_INL_HPP_
#else
#define CORVANE_DIELECTRIC_LOBE_INL_HPP_
#endif

#include <hwy/highway.h>

#include "integrator/lanes-inl.hpp"
#include "integrator/materials/dielectric_lobe.hpp"
#include "integrator/materials/pbr_bsdf.hpp"

// Computes the two ways light crosses a rough surface, refraction by an index ratio and unbent
// passage through a thin wall, from GGX terms that both share. Lanes cannot return early, so each
// runs the whole computation. RoughRefraction zeroes its invalid lanes at the end, while
// ThinTransmission leaves that to its caller. The Pbr code picks one of the two results per lane
// and applies Fresnel and tint.
HWY_BEFORE_NAMESPACE();
namespace corvane {
namespace HWY_NAMESPACE {

struct TransmissionLanes {
    V btdf_cos;
    V pdf;
    V h_wo;
};

namespace dielectric_lanes {

inline V Splat(float x) { return hn::Set(Df(), x); }

inline V VisibleNormalPdf(V d, V n_wo, V root_o, V h_wo) {
    return hn::Div(hn::Mul(d, hn::Mul(Splat(2.0f), h_wo)), hn::Add(n_wo, root_o));
}

}  // namespace dielectric_lanes

inline V GgxD(const V3& n, const V3& h, V a2) {
    const V n_h = Dot3(n, h);
    const V3 h_t = Sub3(h, Mul3(n, n_h));
    const V q = hn::Add(hn::Mul(hn::Mul(n_h, n_h), a2), Dot3(h_t, h_t));
    return hn::Div(hn::Mul(a2, hn::Set(Df(), pbr_bsdf::kInvPi)), hn::Mul(q, q));
}

// Runs from sqrt(a2), which is alpha, at a grazing cosine of 0 up to 1 at a cosine of 1.
inline V SmithRoot(V cosine, V a2) {
    return hn::Sqrt(hn::Add(hn::Mul(hn::Mul(cosine, cosine), hn::Sub(hn::Set(Df(), 1.0f), a2)), a2));
}

inline V3 MirroredThrough(const V3& n, const V3& d) { return Sub3(d, Mul3(n, hn::Mul(hn::Set(Df(), 2.0f), Dot3(n, d)))); }

inline TransmissionLanes RoughRefraction(const V3& n, const V3& wo, const V3& wi, V n_wo, V n_wi, V a2, V eta) {
    using namespace dielectric_lanes;
    const Df df;
    const V zero = hn::Zero(df);
    const V3 sum = Add3(wo, Mul3(wi, eta));
    const V3 h0 = Mul3(sum, hn::Div(Splat(1.0f), hn::Sqrt(Dot3(sum, sum))));
    // The sum's side depends on eta. Looking straight down with eta 1.5, (0, 0, 1) + 1.5 (0, 0,
    // -1) = (0, 0, -0.5) normalises to -n, and the flip turns it back to n.
    const M flip = hn::Lt(Dot3(n, h0), zero);
    const V3 h{hn::IfThenElse(flip, hn::Neg(h0.x), h0.x), hn::IfThenElse(flip, hn::Neg(h0.y), h0.y),
               hn::IfThenElse(flip, hn::Neg(h0.z), h0.z)};
    const V h_wo = Dot3(wo, h);
    const V h_wi = Dot3(wi, h);
    const V d = GgxD(n, h, a2);
    const V root_o = SmithRoot(n_wo, a2);
    const V root_i = SmithRoot(n_wi, a2);
    const V below = hn::Neg(n_wi);
    const V g2 = hn::Div(hn::Mul(Splat(2.0f), hn::Mul(n_wo, below)), hn::Add(hn::Mul(below, root_o), hn::Mul(n_wo, root_i)));
    const V root = hn::Add(h_wi, hn::Div(h_wo, eta));
    const V denominator = hn::Mul(root, root);
    const V jacobian = hn::Div(hn::Neg(h_wi), denominator);
    const V btdf_cos = hn::Div(hn::Mul(hn::Mul(hn::Mul(d, g2), h_wo), jacobian), hn::Mul(n_wo, hn::Mul(eta, eta)));
    const V pdf = hn::Mul(VisibleNormalPdf(d, n_wo, root_o, h_wo), jacobian);
    const M joined = hn::And(hn::Gt(h_wo, zero), hn::Lt(h_wi, zero));
    // Lanes that no microfacet joins have still gone through the divisions above, where the scalar
    // code returns before them. Comparisons with NaN are false and IsFinite drops overflow, so
    // those lanes end as zeros.
    const M ok = hn::And(hn::And(joined, hn::Gt(pdf, zero)), hn::And(hn::IsFinite(btdf_cos), hn::IsFinite(pdf)));
    return {hn::IfThenElseZero(ok, btdf_cos), hn::IfThenElseZero(ok, pdf), hn::IfThenElseZero(ok, h_wo)};
}

// Nothing is masked here: the numbers mean something only where wo is above the surface and wi
// below it. Evaluate keeps them in just those lanes.
inline TransmissionLanes ThinTransmission(const V3& n, const V3& wo, const V3& wi, V n_wo, V n_wi, V a2) {
    const V3 up = MirroredThrough(n, wi);
    const V n_up = hn::Neg(n_wi);
    const V3 sum = Add3(wo, up);
    const V len = hn::Sqrt(Dot3(sum, sum));
    const V3 h = Mul3(sum, hn::Div(hn::Set(Df(), 1.0f), len));
    const V h_wo = hn::Mul(hn::Set(Df(), 0.5f), len);
    const V d = GgxD(n, h, a2);
    const V root_o = SmithRoot(n_wo, a2);
    const V root_i = SmithRoot(n_up, a2);
    const V vis = hn::Div(hn::Set(Df(), 0.5f), hn::Add(hn::Mul(n_up, root_o), hn::Mul(n_wo, root_i)));
    const V pdf = hn::Div(d, hn::Mul(hn::Set(Df(), 2.0f), hn::Add(n_wo, root_o)));
    return {hn::Mul(hn::Mul(vis, d), n_up), pdf, h_wo};
}

inline M TotalReflection(V eta, V h_wo) {
    const V one = hn::Set(Df(), 1.0f);
    const V inverse = hn::Div(one, eta);
    // The squared cosine of the refracted direction. With eta = 1 / 1.5 and h_wo = 0.5, inverse is
    // 1.5 and k = 1 - 2.25 * 0.75 = -0.6875: negative, so nothing refracts.
    const V k = hn::Sub(one, hn::Mul(hn::Mul(inverse, inverse), hn::Sub(one, hn::Mul(h_wo, h_wo))));
    return hn::Lt(k, hn::Zero(Df()));
}

inline V3 Refracted(const V3& wo, const V3& h, V eta) {
    const V one = hn::Set(Df(), 1.0f);
    const V inverse = hn::Div(one, eta);
    const V c = Dot3(wo, h);
    const V k = hn::Sub(one, hn::Mul(hn::Mul(inverse, inverse), hn::Sub(one, hn::Mul(c, c))));
    // Every lane comes through here, including those in total reflection, so k is clamped to keep
    // the root from turning NaN.
    const V s = hn::Sub(hn::Mul(inverse, c), hn::Sqrt(FMax(k, hn::Zero(Df()))));
    return Normalize3(Sub3(Mul3(h, s), Mul3(wo, inverse)));
}

}  // namespace HWY_NAMESPACE
}  // namespace corvane
HWY_AFTER_NAMESPACE();

#endif
