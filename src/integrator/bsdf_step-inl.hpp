// The one estimator of every sampled BSDF: light sampling through the
// material's eval, and a bounce by its sample, each weighed against the
// other by the power heuristic where both can reach a light. A material
// gives the step its lobes at the lanes' hits and their eval and sample
// (materials/*_material-inl.hpp). The built-in materials keep their own
// steps (path_steps-inl.hpp), whose arithmetic and draws are the frames'.
//
// Included once per SIMD target from a file that includes foreach_target.h.
#if defined(CORVANE_BSDF_STEP_INL_HPP_) == defined(HWY_TARGET_TOGGLE)
#ifdef CORVANE_BSDF_STEP_INL_HPP_
#undef CORVANE_BSDF_STEP_INL_HPP_
#else
#define CORVANE_BSDF_STEP_INL_HPP_
#endif

#include <hwy/highway.h>

#include <bit>
#include <cstddef>
#include <cstdint>

#include "accel/flat_scene.hpp"
#include "integrator/integrator.hpp"
#include "integrator/lanes-inl.hpp"
#include "integrator/one_lane-inl.hpp"
#include "integrator/sampling-inl.hpp"
#include "integrator/scene_queries-inl.hpp"

HWY_BEFORE_NAMESPACE();
namespace corvane {
namespace HWY_NAMESPACE {

// Light samples for the lanes of `m` at points p (geometric normal n), one
// lane at a time: one draw chooses (with more than one light), two place
// the point. pdf is 0 where nothing arrives; `delta` marks the lanes whose
// light is a lamp (LightSample::delta).
struct LightLanes {
    V3 wi;
    V3 radiance;
    V pdf;
    M delta;
};

CORVANE_PHASE LightLanes SampleLights(const FlatScene& scene, VU& rng, M m, const V3& p, const V3& n, QueryLog* log) {
    const Df df;
    const V choose = scene.lights.size() > 1 ? NextF32(rng, m) : hn::Zero(df);
    const V r1 = NextF32(rng, m);
    const V r2 = NextF32(rng, m);
    alignas(64) float in[9][kMaxLanes];
    const V values[9] = {choose, r1, r2, p.x, p.y, p.z, n.x, n.y, n.z};
    for (std::size_t k = 0; k < 9; ++k) hn::Store(values[k], df, in[k]);
    alignas(64) float out[8][kMaxLanes] = {};
    for (std::uint32_t bits = Bits(m); bits != 0; bits &= bits - 1) {
        const auto i = static_cast<std::size_t>(std::countr_zero(bits));
        const LightSample l = sample_light(scene, in[0][i], in[1][i], in[2][i], v3(in[3][i], in[4][i], in[5][i]),
                                           v3(in[6][i], in[7][i], in[8][i]), log);
        const float lane[8] = {l.wi.x, l.wi.y, l.wi.z, l.radiance.x, l.radiance.y, l.radiance.z, l.pdf,
                               l.delta ? 1.0f : 0.0f};
        for (std::size_t k = 0; k < 8; ++k) out[k][i] = lane[k];
    }
    return {Load3(out[0], out[1], out[2]), Load3(out[3], out[4], out[5]), hn::Load(df, out[6]),
            hn::Gt(hn::Load(df, out[7]), hn::Zero(df))};
}

// The power heuristic on lanes: a² / (a² + b²) for densities a, b.
inline V PowerHeuristic(V drawn, V other) {
    const V a = hn::Mul(drawn, drawn);
    return hn::Div(a, hn::Add(a, hn::Mul(other, other)));
}

// Hits in the lanes of `m` on a material with a sampled BSDF: what its
// inside absorbed on the way, the light sample, then the bounce. Returns
// the lanes whose path ends: no direction was sampled, or it would go under
// the geometric surface of a material that does not transmit. A
// transmitted bounce starts on the far side; light sampling looks above the
// surface only, so what it meets counts in full (no weight against it).
template <class Material>
CORVANE_PHASE M BsdfStep(const FlatScene& scene, LaneState& s, M m, const HitLanes& h, QueryLog* log) {
    const Df df;
    const V zero = hn::Zero(df);
    VU rng = hn::Load(Du(), s.rng);
    const V3 p = Load3(s.px, s.py, s.pz);
    const V3 n = Load3(s.nx, s.ny, s.nz);
    const V3 ns = ShadingNormal(s, scene.smooth);
    const V3 d = Load3(s.dx, s.dy, s.dz);
    const V3 wo{hn::Neg(d.x), hn::Neg(d.y), hn::Neg(d.z)};
    const V3 throughput = Mul3(Load3(s.tr, s.tg, s.tb), Material::Absorbed(h, s, m));
    const typename Material::Lobes lobes = Material::LobesAt(h, s);
    const bool lights = scene.lit && scene.estimators != FlatScene::Estimators::bounces_only;
    if (lights) {
        const LightLanes light = SampleLights(scene, rng, m, p, n, log);
        const M arrives = hn::And(m, hn::Gt(light.pdf, zero));
        if (!hn::AllFalse(df, arrives)) {
            const auto f = Material::Eval(lobes, ns, wo, light.wi);
            const V one = hn::Set(df, 1.0f);
            const V weight = scene.estimators == FlatScene::Estimators::lights_only
                                 ? one
                                 : hn::IfThenElse(light.delta, one, PowerHeuristic(light.pdf, f.pdf));
            const V share = hn::Div(weight, light.pdf);
            const V3 direct = Mul3(Mul3(Mul3(throughput, f.f_cos), light.radiance), share);
            Store3(Add3(Load3(s.rr, s.rg, s.rb), direct), arrives, s.rr, s.rg, s.rb);
        }
    }
    const V u_lobe = NextF32(rng, m);
    const V u1 = NextF32(rng, m);
    const V u2 = NextF32(rng, m);
    hn::Store(rng, Du(), s.rng);
    const auto b = Material::Sample(lobes, ns, wo, u_lobe, u1, u2, s);
    const M sampled = hn::And(m, hn::Gt(b.pdf, zero));
    const M above = hn::Gt(Dot3(b.wi, n), zero);
    const M through = hn::AndNot(above, hn::And(sampled, Material::Transmits(lobes)));
    const M goes_on = hn::Or(hn::And(sampled, above), through);
    Store3(Mul3(throughput, b.weight), goes_on, s.tr, s.tg, s.tb);
    const V3 offset = Mul3(n, hn::Set(df, kRayEpsilon));
    const V3 above_point = Add3(p, offset);
    const V3 below_point = Sub3(p, offset);
    Store3({hn::IfThenElse(through, below_point.x, above_point.x), hn::IfThenElse(through, below_point.y, above_point.y),
            hn::IfThenElse(through, below_point.z, above_point.z)},
           goes_on, s.ox, s.oy, s.oz);
    Store3(b.wi, goes_on, s.dx, s.dy, s.dz);
    SetCountEmission(s, goes_on);
    // Without light sampling there is nothing to weigh the next hit
    // against, nor after a transmission, which it never samples.
    const V weighed = hn::IfThenElseZero(hn::Not(through), lights ? b.pdf : zero);
    hn::Store(hn::IfThenElse(goes_on, weighed, hn::Load(df, s.bounce_pdf)), df, s.bounce_pdf);
    return hn::AndNot(goes_on, m);
}

// The weight of the emission the lanes of `m` meet after a sampled bounce
// (bounce_pdf > 0) against light sampling's density for the same point;
// 1 in the other lanes.
CORVANE_PHASE V EmissionWeight(const FlatScene& scene, const LaneState& s, M m, const HitLanes& h) {
    const Df df;
    const Di di;
    const M weighed = hn::And(m, hn::Gt(hn::Load(df, s.bounce_pdf), hn::Zero(df)));
    alignas(64) float weight[kMaxLanes];
    hn::Store(hn::Set(df, 1.0f), df, weight);
    if (hn::AllFalse(df, weighed)) return hn::Load(df, weight);
    alignas(64) std::int32_t primitive[kMaxLanes];
    hn::Store(h.primitive, di, primitive);
    for (std::uint32_t bits = Bits(weighed); bits != 0; bits &= bits - 1) {
        const auto i = static_cast<std::size_t>(std::countr_zero(bits));
        const float light = light_pdf_at(scene, primitive[i], v3(s.ox[i], s.oy[i], s.oz[i]),
                                         v3(s.dx[i], s.dy[i], s.dz[i]), v3(s.px[i], s.py[i], s.pz[i]),
                                         v3(s.nx[i], s.ny[i], s.nz[i]));
        weight[i] = bounce_weight(scene, s.bounce_pdf[i], light);
    }
    return hn::Load(df, weight);
}

}  // namespace HWY_NAMESPACE
}  // namespace corvane
HWY_AFTER_NAMESPACE();

#endif
