// The steps of a path, each written once on lanes: what a hit does for each
// material, what an escaping ray sees, Russian roulette and the clamp. A
// step runs as a masked block over the lanes whose hit needs it; the lanes
// outside the mask keep their state.
//
// The order of random draws is part of the image: every pixel continues its
// row's generator, so one draw more or less shifts every pixel to its right.
// Draws go into named locals, one per statement.
//
// Included once per SIMD target from a file that includes foreach_target.h.
#if defined(CORVANE_PATH_STEPS_INL_HPP_) == defined(HWY_TARGET_TOGGLE)
#ifdef CORVANE_PATH_STEPS_INL_HPP_
#undef CORVANE_PATH_STEPS_INL_HPP_
#else
#define CORVANE_PATH_STEPS_INL_HPP_
#endif

#include <hwy/highway.h>

#include "accel/flat_scene.hpp"
#include "integrator/integrator.hpp"
#include "integrator/lanes-inl.hpp"
#include "integrator/sampling-inl.hpp"
#include "integrator/scene_queries-inl.hpp"

HWY_BEFORE_NAMESPACE();
namespace corvane {
namespace HWY_NAMESPACE {

// saturating_i32(cell) & 1 for integral cells: the checker's parity.
M OddCell(V cell) {
    const Df df;
    const Di di;
    const M above = hn::Ge(cell, hn::Set(df, 2147483648.0f));  // INT32_MAX: odd
    const M below = hn::Le(cell, hn::Set(df, -2147483648.0f));  // INT32_MIN: even
    const VI truncated = hn::ConvertTo(di, cell);
    const M odd_bit = hn::RebindMask(df, hn::Ne(hn::And(truncated, hn::Set(di, 1)), hn::Zero(di)));
    const M in_range = hn::And(hn::Eq(cell, cell), hn::Not(hn::Or(above, below)));  // NaN gives 0: even
    return hn::Or(above, hn::And(in_range, odd_bit));
}

// Each lane's diffuse albedo: the object's, or Checker::albedo_at(p).
V3 Albedo(const HitLanes& h, const V3& p, M checker) {
    if (hn::AllFalse(Df(), checker)) return h.albedo;
    const V cell = hn::Add(hn::Floor(hn::Div(p.x, h.cell)), hn::Floor(hn::Div(p.z, h.cell)));
    const M odd = hn::And(checker, OddCell(cell));
    return {hn::IfThenElse(odd, h.odd.x, h.albedo.x), hn::IfThenElse(odd, h.odd.y, h.albedo.y),
            hn::IfThenElse(odd, h.odd.z, h.albedo.z)};
}

// Radiance from the one quad light reaching diffuse points p with normals
// n (shading ns) in the lanes of `m`, without the albedo; zero where the
// light faces away or is blocked. Always makes its two draws.
CORVANE_PHASE V3 LampLight(const FlatScene& scene, VU& rng, M m, const V3& p, const V3& n, const V3& ns, QueryLog* log) {
    const Df df;
    const V zero = hn::Zero(df);
    const V one = hn::Set(df, 1.0f);
    const FlatLight& light = scene.lights[0];
    const V r1 = NextF32(rng, m);
    const V r2 = NextF32(rng, m);
    const V3 pl = QuadPoint(light.quad, r1, r2);
    const V3 w = Sub3(pl, p);
    const V dist2 = Dot3(w, w);
    const V3 l = Mul3(w, hn::Div(one, hn::Sqrt(dist2)));
    const V cos_s = Dot3(ns, l);
    const V cos_l = Dot3(l, Set3(light.normal));  // the light shines only toward its negative side
    const M facing = hn::And(m, hn::And(hn::Not(hn::Le(cos_s, zero)), hn::Not(hn::Le(cos_l, zero))));

    const V3 o = Add3(p, Mul3(n, hn::Set(df, kRayEpsilon)));
    const V3 to_light = Sub3(pl, o);
    const V len = hn::Sqrt(Dot3(to_light, to_light));
    const V3 dir = Mul3(to_light, hn::Div(one, len));
    M lit = facing;
    if (!hn::AllFalse(df, facing)) {
        const V t_max = hn::Sub(len, hn::Set(df, kShadowGap));
        const M blocked = Occluded(scene, o, dir, t_max, facing);
        if (log != nullptr) LogShadows(*log, o, dir, t_max, facing, blocked);
        lit = hn::And(facing, hn::Not(blocked));
    }
    const V factor = hn::Div(hn::Mul(hn::Mul(cos_s, cos_l), hn::Set(df, light.area)), hn::Mul(dist2, hn::Set(df, kPi)));
    return {hn::IfThenElseZero(lit, hn::Mul(hn::Set(df, light.emission.x), factor)),
            hn::IfThenElseZero(lit, hn::Mul(hn::Set(df, light.emission.y), factor)),
            hn::IfThenElseZero(lit, hn::Mul(hn::Set(df, light.emission.z), factor))};
}

// The same for a light chosen among several, lane by lane: one draw
// chooses (with more than one light), two place the point.
CORVANE_PHASE V3 AnyLight(const FlatScene& scene, VU& rng, M m, const V3& p, const V3& n, const V3& ns, QueryLog* log) {
    const Df df;
    alignas(64) float lanes[12][kMaxLanes];
    const V choose = scene.lights.size() > 1 ? NextF32(rng, m) : hn::Zero(df);
    const V r1 = NextF32(rng, m);
    const V r2 = NextF32(rng, m);
    const V values[12] = {choose, r1, r2, p.x, p.y, p.z, n.x, n.y, n.z, ns.x, ns.y, ns.z};
    for (std::size_t k = 0; k < 12; ++k) hn::Store(values[k], df, lanes[k]);
    alignas(64) float out[3][kMaxLanes] = {};
    for (std::uint32_t bits = Bits(m); bits != 0; bits &= bits - 1) {
        const auto i = static_cast<std::size_t>(std::countr_zero(bits));
        const auto at = [&](std::size_t k) { return v3(lanes[k][i], lanes[k + 1][i], lanes[k + 2][i]); };
        const Vec3 e = direct_light(scene, lanes[0][i], lanes[1][i], lanes[2][i], at(3), at(6), at(9), log);
        out[0][i] = e.x;
        out[1][i] = e.y;
        out[2][i] = e.z;
    }
    return Load3(out[0], out[1], out[2]);
}

// Diffuse and checker hits in the lanes of `m`: the light sample with its
// shadow ray, then the cosine-weighted bounce about the shading normal.
// Returns the lanes whose bounce, turned by a vertex normal, would go into
// the surface: they end.
CORVANE_PHASE M DiffuseStep(const FlatScene& scene, LaneState& s, M m, const HitLanes& h, M checker, QueryLog* log) {
    const Df df;
    VU rng = hn::Load(Du(), s.rng);
    const V3 p = Load3(s.px, s.py, s.pz);
    const V3 n = Load3(s.nx, s.ny, s.nz);
    const V3 ns = ShadingNormal(s, scene.smooth);
    const V3 throughput = Load3(s.tr, s.tg, s.tb);
    const V3 albedo = Albedo(h, p, checker);
    if (scene.lit) {
        const V3 direct = scene.one_lamp ? LampLight(scene, rng, m, p, n, ns, log) : AnyLight(scene, rng, m, p, n, ns, log);
        Store3(Add3(Load3(s.rr, s.rg, s.rb), Mul3(Mul3(throughput, albedo), direct)), m, s.rr, s.rg, s.rb);
    }
    Store3(Mul3(throughput, albedo), m, s.tr, s.tg, s.tb);

    const V r1 = NextF32(rng, m);
    const V r2 = NextF32(rng, m);
    hn::Store(rng, Du(), s.rng);
    const V3 dir = CosineDirection(ns, r1, r2, s.phi, s.sin_phi, s.cos_phi);
    Store3(Add3(p, Mul3(n, hn::Set(df, kRayEpsilon))), m, s.ox, s.oy, s.oz);
    Store3(dir, m, s.dx, s.dy, s.dz);
    // With a light, the light sample counted the emission; the next hit must not.
    const Di di;
    const VI counts = hn::Set(di, scene.lit ? 0 : -1);
    hn::Store(hn::IfThenElse(hn::RebindMask(di, m), counts, hn::Load(di, s.count_emission)), di, s.count_emission);
    if (!scene.smooth) return hn::FirstN(df, 0);
    return hn::And(m, hn::Le(Dot3(dir, n), hn::Zero(df)));
}

// d reflected about n.
V3 Reflect3(const V3& d, const V3& n) { return Sub3(d, Mul3(n, hn::Mul(hn::Set(Df(), 2.0f), Dot3(d, n)))); }

// Metal hits in the lanes of `m`: a fuzzed mirror; returns the lanes whose
// ray is absorbed (turned into the surface).
CORVANE_PHASE M MetalStep(LaneState& s, M m, const HitLanes& h, bool scene_smooth) {
    const Df df;
    VU rng = hn::Load(Du(), s.rng);
    const V3 fuzz = UnitBallPoint(rng, m);
    hn::Store(rng, Du(), s.rng);
    const V3 n = Load3(s.nx, s.ny, s.nz);
    const V3 ns = ShadingNormal(s, scene_smooth);
    const V3 r = Normalize3(Add3(Reflect3(Load3(s.dx, s.dy, s.dz), ns), Mul3(fuzz, h.fuzz)));
    M absorbed = hn::And(m, hn::Le(Dot3(r, ns), hn::Zero(df)));
    if (scene_smooth) absorbed = hn::Or(absorbed, hn::And(m, hn::Le(Dot3(r, n), hn::Zero(df))));
    const M goes_on = hn::And(m, hn::Not(absorbed));
    Store3(Mul3(Load3(s.tr, s.tg, s.tb), h.albedo), goes_on, s.tr, s.tg, s.tb);
    Store3(Add3(Load3(s.px, s.py, s.pz), Mul3(n, hn::Set(df, kRayEpsilon))), goes_on, s.ox, s.oy, s.oz);
    Store3(r, goes_on, s.dx, s.dy, s.dz);
    SetCountEmission(s, goes_on);
    return absorbed;
}

// Glass hits in the lanes of `m`: reflection, or refraction with the
// probability Schlick's reflectance leaves (one draw where refraction
// exists), about the shading normal; the geometric one decides the side
// the new ray starts on.
CORVANE_PHASE void GlassStep(LaneState& s, M m, const HitLanes& h, bool scene_smooth) {
    const Df df;
    const V one = hn::Set(df, 1.0f);
    const V3 d = Load3(s.dx, s.dy, s.dz);
    const V3 n = ShadingNormal(s, scene_smooth);
    const V eta = hn::IfThenElse(MaskOf(s.front), hn::Div(one, h.ior), h.ior);
    const V cos_theta = FMin(hn::Neg(Dot3(d, n)), one);
    V3 dir = Reflect3(d, n);
    // Snell's law; k < 0 is total internal reflection.
    const V c = Dot3(d, n);
    const V k = hn::Sub(one, hn::Mul(hn::Sub(one, hn::Mul(c, c)), hn::Mul(eta, eta)));
    const M refracts = hn::And(m, hn::Not(hn::Lt(k, hn::Zero(df))));
    if (!hn::AllFalse(df, refracts)) {
        const V sr = hn::Sub(hn::Mul(hn::Neg(c), eta), hn::Sqrt(k));
        const V3 refracted = Add3(Mul3(n, sr), Mul3(d, eta));
        VU rng = hn::Load(Du(), s.rng);
        const V r = NextF32(rng, refracts);
        hn::Store(rng, Du(), s.rng);
        const M through = hn::And(refracts, hn::Ge(r, Reflectance(cos_theta, eta)));
        dir = {hn::IfThenElse(through, refracted.x, dir.x), hn::IfThenElse(through, refracted.y, dir.y),
               hn::IfThenElse(through, refracted.z, dir.z)};
    }
    const V3 p = Load3(s.px, s.py, s.pz);
    const V3 ng = Load3(s.nx, s.ny, s.nz);
    const V3 offset = Mul3(ng, hn::Set(df, kRayEpsilon));
    const M outward = hn::Gt(Dot3(dir, ng), hn::Zero(df));
    const V3 above = Add3(p, offset);
    const V3 below = Sub3(p, offset);
    Store3({hn::IfThenElse(outward, above.x, below.x), hn::IfThenElse(outward, above.y, below.y),
            hn::IfThenElse(outward, above.z, below.z)},
           m, s.ox, s.oy, s.oz);
    Store3(dir, m, s.dx, s.dy, s.dz);
    SetCountEmission(s, m);
}

// Escaping rays in the lanes of `m` add the environment map's radiance
// where emission counts: after a diffuse bounce the light sample already
// took the map into account; after a sampled one it is weighed against it.
CORVANE_PHASE void EnvironmentStep(const FlatScene& scene, LaneState& s, M m) {
    const M counted = hn::And(m, MaskOf(s.count_emission));
    if (hn::AllFalse(Df(), counted)) return;
    alignas(64) float seen[3][kMaxLanes] = {};
    for (std::uint32_t bits = Bits(counted); bits != 0; bits &= bits - 1) {
        const auto i = static_cast<std::size_t>(std::countr_zero(bits));
        const Vec3 dir = v3(s.dx[i], s.dy[i], s.dz[i]);
        Vec3 e = scene.environment->radiance(dir);
        if (s.bounce_pdf[i] > 0.0f) e = e * bounce_weight(scene, s.bounce_pdf[i], environment_pdf_of(scene, dir));
        seen[0][i] = e.x;
        seen[1][i] = e.y;
        seen[2][i] = e.z;
    }
    const V3 radiance = Load3(seen[0], seen[1], seen[2]);
    Store3(Add3(Load3(s.rr, s.rg, s.rb), Mul3(Load3(s.tr, s.tg, s.tb), radiance)), counted, s.rr, s.rg, s.rb);
}

// Escaping rays in the lanes of `m` add a plain background colour.
CORVANE_PHASE void BackgroundStep(LaneState& s, M m, Vec3 colour) {
    Store3(Add3(Load3(s.rr, s.rg, s.rb), Mul3(Load3(s.tr, s.tg, s.tb), Set3(colour))), m, s.rr, s.rg, s.rb);
}

// Escaping rays in the lanes of `m` add the sky: white at and below the
// horizon fading to (0.45, 0.65, 1) straight up.
CORVANE_PHASE void SkyStep(LaneState& s, M m) {
    const Df df;
    const V3 d = Load3(s.dx, s.dy, s.dz);
    const V t = hn::Mul(hn::Set(df, 0.5f), hn::Add(d.y, hn::Set(df, 1.0f)));
    const V below = hn::Sub(hn::Set(df, 1.0f), t);
    const V3 colour{hn::Add(below, hn::Mul(hn::Set(df, 0.45f), t)), hn::Add(below, hn::Mul(hn::Set(df, 0.65f), t)),
                    hn::Add(below, t)};
    Store3(Add3(Load3(s.rr, s.rg, s.rb), Mul3(Load3(s.tr, s.tg, s.tb), colour)), m, s.rr, s.rg, s.rb);
}

// Emitter hits in the lanes of `m`: the emission counts unless a light
// sample already did, or the ray met a one-sided emitter from behind; after
// a sampled bounce it counts by `weight` (1 elsewhere, which keeps its bits).
CORVANE_PHASE void EmissiveStep(LaneState& s, M m, const HitLanes& h, bool weighed, V weight) {
    const V3 emission = weighed ? Mul3(h.emission, weight) : h.emission;
    const M seen = hn::Or(hn::Not(h.front_only), MaskOf(s.front));
    const M counted = hn::And(hn::And(m, seen), MaskOf(s.count_emission));
    Store3(Add3(Load3(s.rr, s.rg, s.rb), Mul3(Load3(s.tr, s.tg, s.tb), emission)), counted, s.rr, s.rg, s.rb);
}

// The length of the segment to each lane's hit, for the features of the
// lanes of `m` that have not met a non-specular hit yet.
V SegmentLength(const LaneState& s, M m) {
    const V3 w = Sub3(Load3(s.px, s.py, s.pz), Load3(s.ox, s.oy, s.oz));
    return hn::IfThenElseZero(m, hn::Sqrt(Dot3(w, w)));
}

// After the material steps of a segment, in the lanes of `unseen`: the
// features of a first non-specular hit (diffuse: the albedo times the
// throughput of the mirrors before it; an emitter or an escaping ray: the
// radiance seen, at most 1), or the specular segment's length added to
// the path's. Reads the state the steps left; draws nothing.
CORVANE_PHASE void FeatureStep(LaneState& s, M unseen, M diffuse, M emissive, M miss, M specular, V length, bool smooth) {
    const Df df;
    const Di di;
    const V one = hn::Set(df, 1.0f);
    const V travelled = hn::Load(df, s.travelled);
    const V distance = hn::Add(travelled, length);
    hn::Store(hn::IfThenElse(hn::And(unseen, specular), distance, travelled), df, s.travelled);

    const M surface = hn::And(unseen, hn::Or(diffuse, emissive));
    const M light = hn::And(unseen, hn::Or(emissive, miss));
    const V3 t = Load3(s.tr, s.tg, s.tb);  // after a diffuse step, already times the albedo
    const V3 r = Load3(s.rr, s.rg, s.rb);
    const V3 albedo{hn::IfThenElse(diffuse, t.x, FMin(r.x, one)), hn::IfThenElse(diffuse, t.y, FMin(r.y, one)),
                    hn::IfThenElse(diffuse, t.z, FMin(r.z, one))};
    Store3(albedo, hn::Or(hn::And(unseen, diffuse), light), s.fr, s.fg, s.fb);
    Store3(ShadingNormal(s, smooth), surface, s.fnx, s.fny, s.fnz);
    hn::Store(hn::IfThenElse(surface, hn::Div(one, distance), hn::Load(df, s.inverse_distance)), df,
              s.inverse_distance);
    const M seen = hn::Or(surface, light);
    hn::Store(hn::IfThenElse(hn::RebindMask(di, seen), hn::Set(di, -1), hn::Load(di, s.seen)), di, s.seen);
}

// The same for a first hit on a sampled BSDF, in the lanes of `unseen`
// and `sampled`: its base colour times the throughput before it (`albedo`),
// its shading normal and its distance along the specular path before it.
CORVANE_PHASE void SampledFeatureStep(LaneState& s, M unseen, M sampled, const V3& albedo, V length, bool smooth) {
    const Df df;
    const Di di;
    const M surface = hn::And(unseen, sampled);
    if (hn::AllFalse(df, surface)) return;
    Store3(albedo, surface, s.fr, s.fg, s.fb);
    Store3(ShadingNormal(s, smooth), surface, s.fnx, s.fny, s.fnz);
    const V distance = hn::Add(hn::Load(df, s.travelled), length);
    hn::Store(hn::IfThenElse(surface, hn::Div(hn::Set(df, 1.0f), distance), hn::Load(df, s.inverse_distance)), df,
              s.inverse_distance);
    hn::Store(hn::IfThenElse(hn::RebindMask(di, surface), hn::Set(di, -1), hn::Load(di, s.seen)), di, s.seen);
}

// Russian roulette in the lanes of `m`: survival with probability q = the
// largest throughput component clamped to [0.05, 0.95]; returns the lanes
// that survive, their throughput divided by q.
CORVANE_PHASE M RouletteStep(LaneState& s, M m) {
    const Df df;
    VU rng = hn::Load(Du(), s.rng);
    const V3 throughput = Load3(s.tr, s.tg, s.tb);
    const V largest = FMax(FMax(throughput.x, throughput.y), throughput.z);
    const V lo = hn::Set(df, 0.05f);
    const V hi = hn::Set(df, 0.95f);
    const V q = hn::IfThenElse(hn::Lt(largest, lo), lo, hn::IfThenElse(hn::Lt(hi, largest), hi, largest));  // std::clamp
    const V r = NextF32(rng, m);
    hn::Store(rng, Du(), s.rng);
    const M survived = hn::And(m, hn::Not(hn::Ge(r, q)));
    Store3(Mul3(throughput, hn::Div(hn::Set(df, 1.0f), q)), survived, s.tr, s.tg, s.tb);
    return survived;
}

// Scales the radiance in the lanes of `m` whose largest component (NaN
// passed over) exceeds kSampleLimit down to it, keeping its hue: bounds any
// one sample's weight in a pixel's sum.
CORVANE_PHASE void ClampSamples(LaneState& s, M m) {
    const Df df;
    const V3 radiance = Load3(s.rr, s.rg, s.rb);
    const V largest = FMax(FMax(radiance.x, radiance.y), radiance.z);
    const V limit = hn::Set(df, kSampleLimit);
    const M over = hn::And(m, hn::Gt(largest, limit));
    Store3(Mul3(radiance, hn::Div(limit, largest)), over, s.rr, s.rg, s.rb);
}

}  // namespace HWY_NAMESPACE
}  // namespace corvane
HWY_AFTER_NAMESPACE();

#endif
