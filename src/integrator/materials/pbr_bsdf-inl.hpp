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
#include "integrator/materials/dielectric_lobe-inl.hpp"
#include "integrator/materials/pbr_bsdf.hpp"
#include "libm/sincosf_lanes-inl.hpp"

// Evaluates and samples a metal mixed with a dielectric layer over a diffuse or transmitting base,
// in all lanes at once. PbrSample computes the specular lobe's share, makes a candidate direction
// for each lobe, picks one with u_lobe, then has Evaluate weigh it by the density of the lobes
// together. PbrEval uses the same SpecularShare and Evaluate, so both give a direction the same
// density. The choices in BaseDirection and the densities in Evaluate and Transmitted mirror each
// other and must change together. The coat and sheen members are carried but not read here.
HWY_BEFORE_NAMESPACE();
namespace corvane {
namespace HWY_NAMESPACE {

struct PbrLobesLanes {
    V3 base_color;
    V metallic;
    V roughness;
    V3 specular_f0;
    V specular;
    V transmission;
    // The index beyond the surface over the index on wo's side. It affects the result only in
    // lanes that transmit and are not thin.
    V eta;
    M thin;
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
// weight is f_cos / pdf. A lane with pdf 0 has no sample, and its wi and weight are zero as well.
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

// Without a floor, roughness 0 would give a2 = 0, and GgxD would divide 0 by 0 at h = n.
inline V AlphaOf(V roughness) { return FMax(hn::Mul(roughness, roughness), Splat(pbr_bsdf::kMinAlpha)); }

// (1 - cosine)^5 in three multiplications: a cosine of 0.5 gives s2 = 0.25, then 0.0625, then
// 0.03125.
inline V SchlickWeight(V cosine) {
    const V s = hn::Sub(Splat(1.0f), cosine);
    const V s2 = hn::Mul(s, s);
    return hn::Mul(hn::Mul(s2, s2), s);
}

inline V Largest(const V3& c) { return FMax(FMax(c.x, c.y), c.z); }

inline V3 SchlickFresnel(const V3& f0, V weight) {
    return Add3(f0, Mul3(Sub3(Set3(v3(1.0f, 1.0f, 1.0f)), f0), weight));
}

// One number for all channels, so the base keeps its hue. Taking the largest channel means that in
// no channel do the layer's reflection and the part left for the base add up to more than one.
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
    // A black surface with no specular gives 0 / 0 above, and FMax replaces that NaN with the
    // lower bound. The upper bound keeps 1 - share from reaching zero, which PbrSample divides by.
    return FMin(FMax(share, Splat(pbr_bsdf::kMinLobeShare)), Splat(1.0f - pbr_bsdf::kMinLobeShare));
}

struct Frame {
    V3 t, b, n;
};

inline Frame FrameAbout(const V3& n) {
    const V zero = hn::Zero(Df());
    const V one = Splat(1.0f);
    // The helper axis a is x unless n lies close to it: for n = (1, 0, 0) the cross product with x
    // would be zero and could not be normalised.
    const M steep = hn::Gt(hn::Abs(n.x), Splat(0.9f));
    const V3 a{hn::IfThenElse(steep, zero, one), hn::IfThenElse(steep, one, zero), zero};
    const V3 t = Normalize3(Cross3(a, n));
    return {t, Cross3(n, t), n};
}

inline V3 ToWorld(const Frame& f, const V3& local) {
    return Add3(Add3(Mul3(f.t, local.x), Mul3(f.b, local.y)), Mul3(f.n, local.z));
}

// Lifts a disc point onto the hemisphere: u1 = 0.36 gives r = 0.6 and z = 0.8. The density is then
// cosine / pi, which Evaluate uses as pdf_diffuse.
inline V3 DiffuseDirection(const Frame& f, V u1, V r, V cos, V sin) {
    const V z = hn::Sqrt(AtLeastZero(hn::Sub(Splat(1.0f), u1)));
    return Normalize3(ToWorld(f, {hn::Mul(r, cos), hn::Mul(r, sin), z}));
}

// Draws a GGX normal among those visible from wo: scaling wo's x and y by alpha turns the problem
// into one on a hemisphere, where a disc point is lifted to nh, and the same scaling brings nh
// back.
inline V3 VisibleNormal(const Frame& f, const V3& wo_local, V alpha, V r, V cos, V sin) {
    const V one = Splat(1.0f);
    const V zero = hn::Zero(Df());
    const V3 vh = Normalize3({hn::Mul(alpha, wo_local.x), hn::Mul(alpha, wo_local.y), wo_local.z});
    const V lensq = hn::Add(hn::Mul(vh.x, vh.x), hn::Mul(vh.y, vh.y));
    // Looking straight along the normal, lensq is 0 and inv_len infinite, so those lanes take the
    // x axis as t1 instead.
    const M tilted = hn::Gt(lensq, zero);
    const V inv_len = hn::Div(one, hn::Sqrt(lensq));
    const V3 t1{hn::IfThenElse(tilted, hn::Mul(hn::Neg(vh.y), inv_len), one),
                hn::IfThenElseZero(tilted, hn::Mul(vh.x, inv_len)), hn::IfThenElseZero(tilted, hn::Mul(zero, inv_len))};
    const V3 t2 = Cross3(vh, t1);
    const V p1 = hn::Mul(r, cos);
    const V s = hn::Mul(Splat(0.5f), hn::Add(one, vh.z));
    const V p1_rest = hn::Sub(one, hn::Mul(p1, p1));
    // Squeezes the disc to the part seen from vh. With vh.z = 1, s is 1 and the point stays put;
    // with vh.z = 0 and p1 = 0, p2 = 0.5 + 0.5 r sin, which covers only the upper half.
    const V p2 = hn::Add(hn::Mul(hn::Sub(one, s), hn::Sqrt(AtLeastZero(p1_rest))), hn::Mul(s, hn::Mul(r, sin)));
    const V3 nh = Add3(Add3(Mul3(t1, p1), Mul3(t2, p2)),
                       Mul3(vh, hn::Sqrt(AtLeastZero(hn::Sub(p1_rest, hn::Mul(p2, p2))))));
    return ToWorld(f, Normalize3({hn::Mul(alpha, nh.x), hn::Mul(alpha, nh.y), AtLeastZero(nh.z)}));
}

inline V3 Reflected(const V3& wo, const V3& h) { return Normalize3(Sub3(Mul3(h, hn::Mul(Splat(2.0f), Dot3(wo, h))), wo)); }

inline V3 SpecularDirection(const Frame& f, const V3& wo, const V3& wo_local, V alpha, V r, V cos, V sin) {
    return Reflected(wo, VisibleNormal(f, wo_local, alpha, r, cos, sin));
}

inline M Refracts(const PbrLobesLanes& m) { return hn::AndNot(m.thin, hn::Gt(m.transmission, hn::Zero(Df()))); }

// Schlick's curve knows no critical angle, so total reflection is put in by hand: a weight of 1
// raises the Fresnel to one in every channel.
inline V FresnelWeight(const PbrLobesLanes& m, V h_wo) {
    return hn::IfThenElse(hn::And(Refracts(m), TotalReflection(m.eta, h_wo)), Splat(1.0f), SchlickWeight(h_wo));
}

// BaseDirection chooses between reflecting and transmitting with this number, and Transmitted puts
// its complement in the density. Evaluate computes the same cover for its reflected part.
inline V CoverAt(const PbrLobesLanes& m, V h_wo) {
    return LayerCover(m, SchlickFresnel(m.specular_f0, FresnelWeight(m, h_wo)));
}

inline BsdfValueLanes Transmitted(const PbrLobesLanes& m, const V3& n, const V3& wo, const V3& wi, V n_wo, V n_wi,
                                  V share) {
    const V one = Splat(1.0f);
    const V alpha = AlphaOf(m.roughness);
    const V a2 = hn::Mul(alpha, alpha);
    const TransmissionLanes thin = ThinTransmission(n, wo, wi, n_wo, n_wi, a2);
    const TransmissionLanes solid = RoughRefraction(n, wo, wi, n_wo, n_wi, a2, m.eta);
    const TransmissionLanes t{hn::IfThenElse(m.thin, thin.btdf_cos, solid.btdf_cos),
                              hn::IfThenElse(m.thin, thin.pdf, solid.pdf), hn::IfThenElse(m.thin, thin.h_wo, solid.h_wo)};
    // ThinTransmission is unmasked, so its pdf may be NaN; the comparison drops that as well as
    // zero.
    const M ok = hn::Gt(t.pdf, hn::Zero(Df()));
    const V through = hn::Sub(one, CoverAt(m, t.h_wo));
    const V weight = hn::Mul(hn::Mul(hn::Sub(one, m.metallic), m.transmission), through);
    // The product of the choices that lead here: not the specular lobe, then the transmitting
    // base, then passing the Fresnel test, times the density of the direction itself.
    const V pdf = hn::Mul(hn::Mul(hn::Sub(one, share), m.transmission), hn::Mul(through, t.pdf));
    const V3 f_cos = Mul3(m.base_color, hn::Mul(weight, t.btdf_cos));
    return {{hn::IfThenElseZero(ok, f_cos.x), hn::IfThenElseZero(ok, f_cos.y), hn::IfThenElseZero(ok, f_cos.z)},
            hn::IfThenElseZero(ok, pdf)};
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
    const V d = GgxD(n, h, a2);
    const V root_o = SmithRoot(n_wo, a2);
    const V root_i = SmithRoot(n_wi, a2);
    const V vis = hn::Div(Splat(0.5f), hn::Add(hn::Mul(n_wi, root_o), hn::Mul(n_wo, root_i)));
    const V vd = hn::Mul(vis, d);
    const V weight = FresnelWeight(m, h_wo);
    const V3 fresnel = SchlickFresnel(m.specular_f0, weight);
    const V cover = LayerCover(m, fresnel);
    // The diffuse base gets what the layer lets through, less the part that transmission takes
    // over.
    const V diffuse = hn::Mul(hn::Mul(hn::Sub(one, cover), Splat(pbr_bsdf::kInvPi)), hn::Sub(one, m.transmission));
    const V dielectric_share = hn::Sub(one, m.metallic);
    const V3 metal = Mul3(SchlickFresnel(m.base_color, weight), vd);
    const V3 dielectric = Add3(Mul3(m.base_color, diffuse), Mul3(Mul3(fresnel, m.specular), vd));
    const V3 f = Add3(Mul3(dielectric, dielectric_share), Mul3(metal, m.metallic));
    // The visible normals' density 2 d h_wo / (n_wo + root_o) times the reflection's 1 / (4 h_wo);
    // h_wo cancels.
    const V pdf_specular = hn::Div(d, hn::Mul(Splat(2.0f), hn::Add(n_wo, root_o)));
    const V pdf_diffuse = hn::Mul(n_wi, Splat(pbr_bsdf::kInvPi));
    const M transmits = hn::Gt(m.transmission, hn::Zero(Df()));
    // A transmitting base may also reflect off the microfacet, so the mirror direction can be
    // reached in two ways. With share 0.5, transmission 1 and cover 0.04, the total is 0.5 + 0.5 *
    // 0.04 = 0.52 times pdf_specular.
    const V pdf_base = hn::IfThenElse(
        transmits,
        hn::Add(hn::Mul(hn::Sub(one, m.transmission), pdf_diffuse), hn::Mul(m.transmission, hn::Mul(cover, pdf_specular))),
        pdf_diffuse);
    const V pdf = hn::Add(hn::Mul(share, pdf_specular), hn::Mul(hn::Sub(one, share), pdf_base));
    const V3 f_cos = Mul3(f, n_wi);
    const BsdfValueLanes reflected{
        {hn::IfThenElseZero(above, f_cos.x), hn::IfThenElseZero(above, f_cos.y), hn::IfThenElseZero(above, f_cos.z)},
        hn::IfThenElseZero(above, pdf)};
    const M below = hn::And(hn::And(hn::Gt(n_wo, Splat(pbr_bsdf::kMinCosine)), hn::Lt(n_wi, Splat(-pbr_bsdf::kMinCosine))),
                            transmits);
    // Only saves work: with no lane below, the selects at the end would keep `reflected`
    // everywhere.
    if (hn::AllFalse(Df(), below)) return reflected;
    const BsdfValueLanes t = Transmitted(m, n, wo, wi, n_wo, n_wi, share);
    return {{hn::IfThenElse(below, t.f_cos.x, reflected.f_cos.x), hn::IfThenElse(below, t.f_cos.y, reflected.f_cos.y),
             hn::IfThenElse(below, t.f_cos.z, reflected.f_cos.z)},
            hn::IfThenElse(below, t.pdf, reflected.pdf)};
}

// base_direction in every lane; `through` is set where it transmits.
inline V3 BaseDirection(const PbrLobesLanes& m, const V3& n, const V3& wo, const V3& h, const V3& mirror,
                        const V3& diffuse, V u_base, M& through) {
    const V diffuse_share = hn::Sub(Splat(1.0f), m.transmission);
    const M transmits = hn::Gt(m.transmission, hn::Zero(Df()));
    const M dielectric = hn::AndNot(hn::Lt(u_base, diffuse_share), transmits);
    // An empty mask, set before the early return so that the caller can read it either way.
    through = hn::FirstN(Df(), 0);
    if (hn::AllFalse(Df(), dielectric)) return diffuse;
    // Stretches the rest of u_base back to 0..1 for the Fresnel choice: with transmission 0.75,
    // u_base = 0.4 gives (0.4 - 0.25) / 0.75 = 0.2. Lanes with transmission 0 divide by zero here,
    // but `dielectric` is clear in them.
    const V u_fresnel = hn::Div(hn::Sub(u_base, diffuse_share), m.transmission);
    const M reflects = hn::Lt(u_fresnel, CoverAt(m, Dot3(wo, h)));
    const V3 thin = MirroredThrough(n, mirror);
    const V3 solid = Refracted(wo, h, m.eta);
    const V3 transmitted{hn::IfThenElse(m.thin, thin.x, solid.x), hn::IfThenElse(m.thin, thin.y, solid.y),
                         hn::IfThenElse(m.thin, thin.z, solid.z)};
    const V3 chosen{hn::IfThenElse(reflects, mirror.x, transmitted.x), hn::IfThenElse(reflects, mirror.y, transmitted.y),
                    hn::IfThenElse(reflects, mirror.z, transmitted.z)};
    through = hn::AndNot(reflects, dielectric);
    return {hn::IfThenElse(dielectric, chosen.x, diffuse.x), hn::IfThenElse(dielectric, chosen.y, diffuse.y),
            hn::IfThenElse(dielectric, chosen.z, diffuse.z)};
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
    // The angle goes through memory because SinCosfLanes works on arrays. Store and Load need all
    // three arrays aligned to the vector.
    hn::Store(hn::Mul(u2, Splat(pbr_bsdf::kTwoPi)), df, phi);
    SinCosfLanes(phi, sin_phi, cos_phi, hn::Lanes(df));
    const V sin = hn::Load(df, sin_phi);
    const V cos = hn::Load(df, cos_phi);
    const V3 wo_local{Dot3(wo, f.t), Dot3(wo, f.b), n_wo};
    const V3 h = VisibleNormal(f, wo_local, AlphaOf(m.roughness), r, cos, sin);
    const V3 specular = Reflected(wo, h);
    // Reuses u_lobe for the base's own choice: share 0.2 and u_lobe 0.6 give 0.5. Lanes that chose
    // the specular lobe get a negative number, and their base direction is discarded below.
    const V u_base = hn::Div(hn::Sub(u_lobe, share), hn::Sub(Splat(1.0f), share));
    M base_through;
    const V3 diffuse = BaseDirection(m, f.n, wo, h, specular, DiffuseDirection(f, u1, r, cos, sin), u_base, base_through);
    const M chose_specular = hn::Lt(u_lobe, share);
    const M through = hn::AndNot(chose_specular, base_through);
    const V3 wi{hn::IfThenElse(chose_specular, specular.x, diffuse.x),
                hn::IfThenElse(chose_specular, specular.y, diffuse.y),
                hn::IfThenElse(chose_specular, specular.z, diffuse.z)};
    // Must be given the share the lobe was chosen with, or the density would not be the one wi was
    // drawn with.
    const BsdfValueLanes value = Evaluate(m, n, wo, wi, share);
    // Evaluate gives pdf 0 when wo is below too; a direction on the side
    // its lobe did not mean is none.
    const M below = hn::Lt(Dot3(n, wi), hn::Zero(df));
    // Xor marks a mismatch: a reflected or diffuse direction that ended below the surface, or a
    // transmitted one that ended above it.
    const M ok = hn::AndNot(hn::Xor(below, through), hn::Gt(value.pdf, hn::Zero(df)));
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
