// pbr_bsdf.hpp's BRDF on lanes: each lane does the scalar definition's
// operations in the same order and gives its bits, with selects in place of
// its branches.
//
// Included once per SIMD target from a file that includes foreach_target.h,
// or once for the static target (tests do, hence inline).
#if defined(CORVANE_PBR_BSDF_INL_HPP_) == defined(HWY_TARGET_TOGGLE)
#ifdef CORVANE_PBR_BSDF_INL_HPP_
#undef CORVANE_PBR_BSDF_INL_HPP_
#else
#define CORVANE_PBR_BSDF_INL_HPP_
#endif

#include <hwy/highway.h>

#include "integrator/lanes-inl.hpp"
#include "integrator/materials/pbr_bsdf.hpp"
#include "libm/sincosf_lanes-inl.hpp"

HWY_BEFORE_NAMESPACE();
namespace corvane {
namespace HWY_NAMESPACE {

struct PbrLobesLanes {
    V3 base_color;
    V metallic;
    V roughness;
    V3 specular_f0;
    V specular;
    V clearcoat;
    V clearcoat_roughness;
    V3 clearcoat_normal;
    V3 sheen_color;
    V sheen_roughness;
};
struct BsdfValueLanes {
    V3 f_cos;
    V pdf;
};
struct BsdfSampleLanes {
    V3 wi;
    V3 weight;
    V pdf;
};

namespace pbr_lanes {

inline V Splat(float x) { return hn::Set(Df(), x); }

// at_least_zero: std::max(0.0f, x), NaN giving 0.
inline V AtLeastZero(V x) { return hn::IfThenElseZero(hn::Gt(x, hn::Zero(Df())), x); }

inline V Mean(const V3& c) { return hn::Mul(hn::Add(hn::Add(c.x, c.y), c.z), Splat(1.0f / 3.0f)); }

inline V AlphaOf(V roughness) { return FMax(hn::Mul(roughness, roughness), Splat(pbr_bsdf::kMinAlpha)); }

inline V SchlickWeight(V cosine) {
    const V s = hn::Sub(Splat(1.0f), cosine);
    const V s2 = hn::Mul(s, s);
    return hn::Mul(hn::Mul(s2, s2), s);
}

inline V Largest(const V3& c) { return FMax(FMax(c.x, c.y), c.z); }

inline V3 SchlickFresnel(const V3& f0, V weight) {
    return Add3(f0, Mul3(Sub3(Set3(v3(1.0f, 1.0f, 1.0f)), f0), weight));
}

inline V LayerCover(const PbrLobesLanes& m, const V3& fresnel) { return hn::Mul(m.specular, Largest(fresnel)); }

struct BaseWeights {
    V specular, diffuse;
};
inline BaseWeights BaseWeightsOf(const PbrLobesLanes& m, V n_wo) {
    const V weight = SchlickWeight(n_wo);
    const V cover = LayerCover(m, SchlickFresnel(m.specular_f0, weight));
    const V dielectric = hn::Sub(Splat(1.0f), m.metallic);
    const V specular =
        hn::Add(hn::Mul(dielectric, cover), hn::Mul(m.metallic, Mean(SchlickFresnel(m.base_color, weight))));
    const V diffuse = hn::Mul(hn::Mul(dielectric, Mean(m.base_color)), hn::Sub(Splat(1.0f), cover));
    return {specular, diffuse};
}
inline V SpecularShare(const PbrLobesLanes& m, V n_wo) {
    const BaseWeights w = BaseWeightsOf(m, n_wo);
    const V share = hn::Div(w.specular, hn::Add(w.specular, w.diffuse));
    return FMin(FMax(share, Splat(pbr_bsdf::kMinLobeShare)), Splat(1.0f - pbr_bsdf::kMinLobeShare));
}

inline V SmithRoot(V cosine, V a2) {
    return hn::Sqrt(hn::Add(hn::Mul(hn::Mul(cosine, cosine), hn::Sub(Splat(1.0f), a2)), a2));
}

struct Frame {
    V3 t, b, n;
};

inline Frame FrameAbout(const V3& n) {
    const V zero = hn::Zero(Df());
    const V one = Splat(1.0f);
    const M steep = hn::Gt(hn::Abs(n.x), Splat(0.9f));
    const V3 a{hn::IfThenElse(steep, zero, one), hn::IfThenElse(steep, one, zero), zero};
    const V3 t = Normalize3(Cross3(a, n));
    return {t, Cross3(n, t), n};
}

inline V3 ToWorld(const Frame& f, const V3& local) {
    return Add3(Add3(Mul3(f.t, local.x), Mul3(f.b, local.y)), Mul3(f.n, local.z));
}

inline V3 DiffuseDirection(const Frame& f, V u1, V r, V cos, V sin) {
    const V z = hn::Sqrt(AtLeastZero(hn::Sub(Splat(1.0f), u1)));
    return Normalize3(ToWorld(f, {hn::Mul(r, cos), hn::Mul(r, sin), z}));
}

inline V3 SpecularDirection(const Frame& f, const V3& wo, const V3& wo_local, V alpha, V r, V cos, V sin) {
    const V one = Splat(1.0f);
    const V zero = hn::Zero(Df());
    const V3 vh = Normalize3({hn::Mul(alpha, wo_local.x), hn::Mul(alpha, wo_local.y), wo_local.z});
    const V lensq = hn::Add(hn::Mul(vh.x, vh.x), hn::Mul(vh.y, vh.y));
    const M tilted = hn::Gt(lensq, zero);
    const V inv_len = hn::Div(one, hn::Sqrt(lensq));
    const V3 t1{hn::IfThenElse(tilted, hn::Mul(hn::Neg(vh.y), inv_len), one),
                hn::IfThenElseZero(tilted, hn::Mul(vh.x, inv_len)), hn::IfThenElseZero(tilted, hn::Mul(zero, inv_len))};
    const V3 t2 = Cross3(vh, t1);
    const V p1 = hn::Mul(r, cos);
    const V s = hn::Mul(Splat(0.5f), hn::Add(one, vh.z));
    const V p1_rest = hn::Sub(one, hn::Mul(p1, p1));
    const V p2 = hn::Add(hn::Mul(hn::Sub(one, s), hn::Sqrt(AtLeastZero(p1_rest))), hn::Mul(s, hn::Mul(r, sin)));
    const V3 nh = Add3(Add3(Mul3(t1, p1), Mul3(t2, p2)),
                       Mul3(vh, hn::Sqrt(AtLeastZero(hn::Sub(p1_rest, hn::Mul(p2, p2))))));
    const V3 h = ToWorld(f, Normalize3({hn::Mul(alpha, nh.x), hn::Mul(alpha, nh.y), AtLeastZero(nh.z)}));
    return Normalize3(Sub3(Mul3(h, hn::Mul(Splat(2.0f), Dot3(wo, h))), wo));
}

inline BsdfValueLanes Evaluate(const PbrLobesLanes& m, const V3& n, const V3& wo, const V3& wi, V share) {
    const V one = Splat(1.0f);
    const V n_wo = Dot3(n, wo);
    const V n_wi = Dot3(n, wi);
    const M above = hn::And(hn::Gt(n_wo, Splat(pbr_bsdf::kMinCosine)), hn::Gt(n_wi, Splat(pbr_bsdf::kMinCosine)));
    const V alpha = AlphaOf(m.roughness);
    const V a2 = hn::Mul(alpha, alpha);
    const V3 sum = Add3(wo, wi);
    const V len = hn::Sqrt(Dot3(sum, sum));
    const V3 h = Mul3(sum, hn::Div(one, len));
    const V h_wo = hn::Mul(Splat(0.5f), len);
    const V n_h = Dot3(n, h);
    const V3 h_t = Sub3(h, Mul3(n, n_h));
    const V q = hn::Add(hn::Mul(hn::Mul(n_h, n_h), a2), Dot3(h_t, h_t));
    const V d = hn::Div(hn::Mul(a2, Splat(pbr_bsdf::kInvPi)), hn::Mul(q, q));
    const V root_o = SmithRoot(n_wo, a2);
    const V root_i = SmithRoot(n_wi, a2);
    const V vis = hn::Div(Splat(0.5f), hn::Add(hn::Mul(n_wi, root_o), hn::Mul(n_wo, root_i)));
    const V vd = hn::Mul(vis, d);
    const V weight = SchlickWeight(h_wo);
    const V3 fresnel = SchlickFresnel(m.specular_f0, weight);
    const V diffuse = hn::Mul(hn::Sub(one, LayerCover(m, fresnel)), Splat(pbr_bsdf::kInvPi));
    const V dielectric_share = hn::Sub(one, m.metallic);
    const V3 metal = Mul3(SchlickFresnel(m.base_color, weight), vd);
    const V3 dielectric = Add3(Mul3(m.base_color, diffuse), Mul3(Mul3(fresnel, m.specular), vd));
    const V3 f = Add3(Mul3(dielectric, dielectric_share), Mul3(metal, m.metallic));
    const V pdf_specular = hn::Div(d, hn::Mul(Splat(2.0f), hn::Add(n_wo, root_o)));
    const V pdf_diffuse = hn::Mul(n_wi, Splat(pbr_bsdf::kInvPi));
    const V pdf = hn::Add(hn::Mul(share, pdf_specular), hn::Mul(hn::Sub(one, share), pdf_diffuse));
    const V3 f_cos = Mul3(f, n_wi);
    return {{hn::IfThenElseZero(above, f_cos.x), hn::IfThenElseZero(above, f_cos.y), hn::IfThenElseZero(above, f_cos.z)},
            hn::IfThenElseZero(above, pdf)};
}

}  // namespace pbr_lanes

// The base's eval and sample in every lane, as pbr_eval and pbr_sample
// give them without a coat or a sheen (pbr_layers-inl.hpp adds those).
inline BsdfValueLanes PbrEval(const PbrLobesLanes& m, const V3& n, const V3& wo, const V3& wi) {
    return pbr_lanes::Evaluate(m, n, wo, wi, pbr_lanes::SpecularShare(m, Dot3(n, wo)));
}

// pbr_sample in every lane; phi, sin_phi and cos_phi are room for a vector
// of floats each. Both lobes' directions are made and one is kept.
inline BsdfSampleLanes PbrSample(const PbrLobesLanes& m, const V3& n, const V3& wo, V u_lobe, V u1, V u2, float* phi,
                                 float* sin_phi, float* cos_phi) {
    using namespace pbr_lanes;
    const Df df;
    const V n_wo = Dot3(n, wo);
    const V share = SpecularShare(m, n_wo);
    const Frame f = FrameAbout(n);
    const V r = hn::Sqrt(u1);
    hn::Store(hn::Mul(u2, Splat(pbr_bsdf::kTwoPi)), df, phi);
    SinCosfLanes(phi, sin_phi, cos_phi, hn::Lanes(df));
    const V sin = hn::Load(df, sin_phi);
    const V cos = hn::Load(df, cos_phi);
    const V3 wo_local{Dot3(wo, f.t), Dot3(wo, f.b), n_wo};
    const V3 specular = SpecularDirection(f, wo, wo_local, AlphaOf(m.roughness), r, cos, sin);
    const V3 diffuse = DiffuseDirection(f, u1, r, cos, sin);
    const M chose_specular = hn::Lt(u_lobe, share);
    const V3 wi{hn::IfThenElse(chose_specular, specular.x, diffuse.x),
                hn::IfThenElse(chose_specular, specular.y, diffuse.y),
                hn::IfThenElse(chose_specular, specular.z, diffuse.z)};
    const BsdfValueLanes value = Evaluate(m, n, wo, wi, share);
    // Evaluate gives pdf 0 when wo is below too.
    const M ok = hn::Gt(value.pdf, hn::Zero(df));
    return {{hn::IfThenElseZero(ok, wi.x), hn::IfThenElseZero(ok, wi.y), hn::IfThenElseZero(ok, wi.z)},
            {hn::IfThenElseZero(ok, hn::Div(value.f_cos.x, value.pdf)),
             hn::IfThenElseZero(ok, hn::Div(value.f_cos.y, value.pdf)),
             hn::IfThenElseZero(ok, hn::Div(value.f_cos.z, value.pdf))},
            hn::IfThenElseZero(ok, value.pdf)};
}

}  // namespace HWY_NAMESPACE
}  // namespace corvane
HWY_AFTER_NAMESPACE();

#endif
