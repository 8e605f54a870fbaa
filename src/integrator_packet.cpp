// The packet integrator's lanes, compiled once per SIMD target and chosen at
// run time. Every step of trace_row runs as a masked block over the lanes
// whose hit needs it, each lane drawing from its own generator in trace_row's
// order; only rows and pixel sums are handled lane by lane. Only exact IEEE
// operations: Mul, Add, Sub, Div, Sqrt, Floor and comparisons, never fused
// or estimated.
#undef HWY_TARGET_INCLUDE
// foreach_target.h includes this file again for each SIMD target by the name given here, so the
// define has to come before that include and match the file's own name.
#define HWY_TARGET_INCLUDE "integrator_packet.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>
#include <variant>

#include "integrator_packet.hpp"
#include "packet_scene.hpp"
#include "path_steps.hpp"
#include "pool.hpp"
#include "packet_lanes-inl.hpp"
#include "packet_scan-inl.hpp"
#include "sincosf_lanes-inl.hpp"

// Between this macro and HWY_AFTER_NAMESPACE the compiler may use the current target's
// instructions. A function on lane vectors placed outside the pair would be built for the baseline
// target only.
HWY_BEFORE_NAMESPACE();
namespace corvane {
namespace HWY_NAMESPACE {

// Light::quad.point_at(u, v) per lane.
V3 LightPoint(const Quad& quad, V u, V v) {
    // The quad lies in the plane where the coordinate numbered `axis` equals `offset`; a and b are
    // the other two coordinates in x, y, z order. With a_min 2 and a_max 6, u = 0.25 gives a =
    // 0.25 * 4 + 2 = 3.
    const Df df;
    const V off = hn::Set(df, quad.offset);
    const V a = hn::Add(hn::Mul(u, hn::Set(df, quad.a_max - quad.a_min)), hn::Set(df, quad.a_min));
    const V b = hn::Add(hn::Mul(v, hn::Set(df, quad.b_max - quad.b_min)), hn::Set(df, quad.b_min));
    if (quad.axis == 0) return {off, a, b};
    if (quad.axis == 1) return {a, off, b};
    return {a, b, off};
}

// saturating_i32(cell) & 1 for integral cells: the checker's parity.
M OddCell(V cell) {
    const Df df;
    const Di di;
    // Float has no 2147483647, so the upper bound is 2^31, the first value too large for the
    // conversion. Both ends are decided here, so the converted value matters only for cells that
    // fit an int32.
    const M above = hn::Ge(cell, hn::Set(df, 2147483648.0f));  // INT32_MAX: odd
    const M below = hn::Le(cell, hn::Set(df, -2147483648.0f));  // INT32_MIN: even
    const VI truncated = hn::ConvertTo(di, cell);
    // The low bit gives the parity of negative cells too: in two's complement -3 & 1 is 1.
    const M odd_bit = hn::RebindMask(df, hn::Ne(hn::And(truncated, hn::Set(di, 1)), hn::Zero(di)));
    const M in_range = hn::And(hn::Eq(cell, cell), hn::Not(hn::Or(above, below)));  // NaN gives 0: even
    return hn::Or(above, hn::And(in_range, odd_bit));
}

// Each lane's diffuse albedo: the object's, or Checker::albedo_at(p).
V3 Albedo(const HitLanes& h, const V3& p, M checker) {
    if (hn::AllFalse(Df(), checker)) return h.albedo;
    // Floor, unlike truncation, keeps the squares on both sides of zero distinct. With cell size
    // 2, p.x = -0.5 and p.z = 3 give -1 + 1 = 0, even, so h.albedo; p.x = 0.5 gives 0 + 1 = 1,
    // odd, so h.odd.
    const V cell = hn::Add(hn::Floor(hn::Div(p.x, h.cell)), hn::Floor(hn::Div(p.z, h.cell)));
    const M odd = hn::And(checker, OddCell(cell));
    return {hn::IfThenElse(odd, h.odd.x, h.albedo.x), hn::IfThenElse(odd, h.odd.y, h.albedo.y),
            hn::IfThenElse(odd, h.odd.z, h.albedo.z)};
}

// The diffuse step of trace_row for the lanes of `m`: the light sample with
// its shadow ray, then the cosine-weighted bounce.
void DiffuseStep(const PacketScene& scene, LaneState& s, M m, const HitLanes& h, M checker) {
    const Df df;
    const Di di;
    // The generators stay in this local through all the step's draws and go back to `s` once,
    // after the last one. A return added before that store would make the next step repeat the
    // same numbers.
    VU rng = hn::Load(Du(), s.rng);
    const V3 p = Load3(s.px, s.py, s.pz);
    const V3 n = Load3(s.nx, s.ny, s.nz);
    V3 throughput = Load3(s.tr, s.tg, s.tb);
    const V3 albedo = Albedo(h, p, checker);
    const V zero = hn::Zero(df);
    const V one = hn::Set(df, 1.0f);

    const auto& light = scene.scene->light;
    if (light) {
        // Every lane of `m` draws both numbers, even if the light turns out to face away, so a
        // lane's later draws don't shift with the geometry.
        const V r1 = NextF32(rng, m);
        const V r2 = NextF32(rng, m);
        const V3 pl = LightPoint(light->quad, r1, r2);
        const V3 w = Sub3(pl, p);
        const V dist2 = Dot3(w, w);
        const V3 l = Mul3(w, hn::Div(one, hn::Sqrt(dist2)));
        const V cos_s = Dot3(n, l);
        const V cos_l = Dot3(l, Set3(Quad::normal(light->quad.axis)));
        // Not(Le) differs from Gt for NaN: a lane with a NaN cosine stays in the mask.
        const M facing = hn::And(m, hn::And(hn::Not(hn::Le(cos_s, zero)), hn::Not(hn::Le(cos_l, zero))));

        // The shadow ray starts a little off the surface so that it doesn't hit the surface it
        // leaves. Its direction and length are therefore computed again from `o`, while the
        // cosines and dist2 keep using p.
        const V3 o = Add3(p, Mul3(n, hn::Set(df, kRayEpsilon)));
        const V3 to_light = Sub3(pl, o);
        const V len = hn::Sqrt(Dot3(to_light, to_light));
        const V3 dir = Mul3(to_light, hn::Div(one, len));
        M lit = facing;
        if (!hn::AllFalse(df, facing)) {
            // The query ends kShadowGap before the light point, so the light's own surface doesn't
            // count as a blocker: a distance of 2 is searched up to 1.999.
            lit = hn::And(facing, hn::Not(Occluded(scene, o, dir, hn::Sub(len, hn::Set(df, kShadowGap)), facing)));
        }
        // Picking a point uniformly on the light has density 1 / light_area, hence the factor of
        // the area; 1 / kPi belongs to the diffuse reflection. With both cosines 1, area 2 and
        // dist2 4 the factor is 2 / (4 * pi), about 0.159.
        const V factor = hn::Div(hn::Mul(hn::Mul(cos_s, cos_l), hn::Set(df, scene.light_area)),
                                 hn::Mul(dist2, hn::Set(df, kPi)));
        // Unlit lanes get an exact zero whatever `factor` holds, so an infinite or NaN factor
        // there can't reach the radiance.
        const V3 direct{hn::IfThenElseZero(lit, hn::Mul(hn::Set(df, light->emission.x), factor)),
                        hn::IfThenElseZero(lit, hn::Mul(hn::Set(df, light->emission.y), factor)),
                        hn::IfThenElseZero(lit, hn::Mul(hn::Set(df, light->emission.z), factor))};
        // The throughput here does not yet include this hit's albedo, which is why it is
        // multiplied in. Moving the update below ahead of this line would count the albedo twice.
        const V3 radiance = Add3(Load3(s.rr, s.rg, s.rb), Mul3(Mul3(throughput, albedo), direct));
        Store3(radiance, m, s.rr, s.rg, s.rb);
    }
    // The bounce is drawn in proportion to the cosine, which cancels the cosine and 1 / pi of
    // diffuse reflection, so the albedo is the only weight left.
    throughput = Mul3(throughput, albedo);
    Store3(throughput, m, s.tr, s.tg, s.tb);

    // cosine_direction(n, r1, r2).
    const V r1 = NextF32(rng, m);
    const V r2 = NextF32(rng, m);
    hn::Store(rng, Du(), s.rng);
    // The helper axis must not be near parallel to n, or the cross product would shrink towards
    // zero and could not be normalized. It is x by default and y once |n.x| exceeds 0.9.
    const M steep = hn::Gt(hn::Abs(n.x), hn::Set(df, 0.9f));
    const V3 a{hn::IfThenElse(steep, zero, one), hn::IfThenElse(steep, one, zero), zero};
    const V3 u = Normalize3(Cross3(a, n));
    const V3 v = Cross3(n, u);
    // A point on the unit disk is lifted to the hemisphere: rho is its distance from the centre
    // and z its height along n. For r1 = 0.36 they are 0.6 and 0.8, whose squares add up to 1.
    const V rho = hn::Sqrt(r1);
    hn::Store(hn::Mul(r2, hn::Set(df, 6.2831855f)), df, s.phi);
    const V rest = hn::Sub(one, r1);
    const V z = hn::Sqrt(hn::IfThenElse(hn::Lt(rest, zero), zero, rest));  // std::max(rest, 0)
    SinCosfLanes(s.phi, s.sin_phi, s.cos_phi, hn::Lanes(df));
    const V sin_phi = hn::Load(df, s.sin_phi);
    const V cos_phi = hn::Load(df, s.cos_phi);
    const V3 dir =
        Normalize3(Add3(Add3(Mul3(u, hn::Mul(rho, cos_phi)), Mul3(v, hn::Mul(rho, sin_phi))), Mul3(n, z)));
    Store3(Add3(p, Mul3(n, hn::Set(df, kRayEpsilon))), m, s.ox, s.oy, s.oz);
    Store3(dir, m, s.dx, s.dy, s.dz);
    // With a light, the light sample counted the emission; the next hit must not.
    const VI counts = hn::Set(di, light ? 0 : -1);
    hn::Store(hn::IfThenElse(hn::RebindMask(di, m), counts, hn::Load(di, s.count_emission)), di, s.count_emission);
}

// For a unit n this keeps the length of d. With d = (0.6, -0.8, 0) and n = (0, 1, 0) the dot
// product is -0.8 and the result (0.6, 0.8, 0).
V3 Reflect3(const V3& d, const V3& n) { return Sub3(d, Mul3(n, hn::Mul(hn::Set(Df(), 2.0f), Dot3(d, n)))); }

// metal_step for the lanes of `m`; the lanes whose ray is absorbed.
M MetalStep(LaneState& s, M m, const HitLanes& h) {
    const Df df;
    VU rng = hn::Load(Du(), s.rng);
    const V one = hn::Set(df, 1.0f);
    const V two = hn::Set(df, 2.0f);
    // random_in_unit_sphere: three draws per attempt, lanes retrying on their own.
    V3 fuzz = Set3(Vec3{});
    // Draws are masked by `pending`, so a lane that has its point stops advancing its generator
    // while others retry. Masking by `m` instead would make a lane's random sequence depend on its
    // neighbours.
    for (M pending = m; !hn::AllFalse(df, pending);) {
        const V x = hn::Sub(hn::Mul(NextF32(rng, pending), two), one);
        const V y = hn::Sub(hn::Mul(NextF32(rng, pending), two), one);
        const V z = hn::Sub(hn::Mul(NextF32(rng, pending), two), one);
        const M inside = hn::Lt(hn::Add(hn::Add(hn::Mul(x, x), hn::Mul(y, y)), hn::Mul(z, z)), one);
        const M done = hn::And(pending, inside);
        fuzz = {hn::IfThenElse(done, x, fuzz.x), hn::IfThenElse(done, y, fuzz.y), hn::IfThenElse(done, z, fuzz.z)};
        pending = hn::And(pending, hn::Not(inside));
    }
    hn::Store(rng, Du(), s.rng);
    const V3 n = Load3(s.nx, s.ny, s.nz);
    const V3 r = Normalize3(Add3(Reflect3(Load3(s.dx, s.dy, s.dz), n), Mul3(fuzz, h.fuzz)));
    // The fuzz can push the reflected ray to or below the surface; such a path ends here. Its
    // lanes keep their ray and throughput, and the caller adds the returned mask to `ending`, so
    // the radiance gathered so far still reaches the pixel.
    const M absorbed = hn::And(m, hn::Le(Dot3(r, n), hn::Zero(df)));
    const M goes_on = hn::And(m, hn::Not(absorbed));
    Store3(Mul3(Load3(s.tr, s.tg, s.tb), h.albedo), goes_on, s.tr, s.tg, s.tb);
    Store3(Add3(Load3(s.px, s.py, s.pz), Mul3(n, hn::Set(df, kRayEpsilon))), goes_on, s.ox, s.oy, s.oz);
    Store3(r, goes_on, s.dx, s.dy, s.dz);
    // No light sample was taken at this hit, so light found by the next one has to be counted in
    // full.
    SetCountEmission(s, goes_on);
    return absorbed;
}

// glass_step for the lanes of `m`: reflection, or refraction with the
// probability Schlick's reflectance leaves (one draw where refraction exists).
void GlassStep(LaneState& s, M m, const HitLanes& h) {
    const Df df;
    const V one = hn::Set(df, 1.0f);
    const V3 d = Load3(s.dx, s.dy, s.dz);
    const V3 n = Load3(s.nx, s.ny, s.nz);
    // The ratio of the index on the incoming side to that on the far side: for ior 1.5 it is 1 /
    // 1.5 entering by the front and 1.5 leaving.
    const V eta = hn::IfThenElse(MaskOf(s.front), hn::Div(one, h.ior), h.ior);
    const V cos_theta = FMin(hn::Neg(Dot3(d, n)), one);
    // Reflection is the default; only lanes that pass the refraction test and the draw below
    // replace it.
    V3 dir = Reflect3(d, n);
    // refract(d, n, eta)
    const V c = Dot3(d, n);
    // k is the squared cosine of the refracted angle; below zero there is total internal
    // reflection. Leaving glass with eta 1.5 and c = -0.6 gives 1 - 0.64 * 2.25 = -0.44, so that
    // lane reflects without drawing a number.
    const V k = hn::Sub(one, hn::Mul(hn::Sub(one, hn::Mul(c, c)), hn::Mul(eta, eta)));
    const M refracts = hn::And(m, hn::Not(hn::Lt(k, hn::Zero(df))));
    if (!hn::AllFalse(df, refracts)) {
        const V sr = hn::Sub(hn::Mul(hn::Neg(c), eta), hn::Sqrt(k));
        const V3 refracted = Add3(Mul3(n, sr), Mul3(d, eta));
        VU rng = hn::Load(Du(), s.rng);
        const V r = NextF32(rng, refracts);
        hn::Store(rng, Du(), s.rng);
        // reflectance(cos_theta, eta)
        V r0 = hn::Div(hn::Sub(one, eta), hn::Add(one, eta));
        // At normal incidence with eta 1 / 1.5 this is (0.333 / 1.667)^2 = 0.04, so about 4 in 100
        // such rays reflect. The term in m5 raises the share towards 1 at grazing angles.
        r0 = hn::Mul(r0, r0);
        const V mc = hn::Sub(one, cos_theta);
        const V m5 = hn::Mul(hn::Mul(hn::Mul(mc, mc), hn::Mul(mc, mc)), mc);
        const V reflectance = hn::Add(hn::Mul(m5, hn::Sub(one, r0)), r0);
        const M through = hn::And(refracts, hn::Ge(r, reflectance));
        dir = {hn::IfThenElse(through, refracted.x, dir.x), hn::IfThenElse(through, refracted.y, dir.y),
               hn::IfThenElse(through, refracted.z, dir.z)};
    }
    const V3 p = Load3(s.px, s.py, s.pz);
    const V3 offset = Mul3(n, hn::Set(df, kRayEpsilon));
    // The new origin moves to the side the ray leaves by. A refracted ray started above the
    // surface would meet that same surface again.
    const M outward = hn::Gt(Dot3(dir, n), hn::Zero(df));
    const V3 above = Add3(p, offset);
    const V3 below = Sub3(p, offset);
    Store3({hn::IfThenElse(outward, above.x, below.x), hn::IfThenElse(outward, above.y, below.y),
            hn::IfThenElse(outward, above.z, below.z)},
           m, s.ox, s.oy, s.oz);
    Store3(dir, m, s.dx, s.dy, s.dz);
    SetCountEmission(s, m);
}

// Escaping rays in the lanes of `m` add the sky's colour.
void SkyStep(LaneState& s, M m) {
    const Df df;
    const V3 d = Load3(s.dx, s.dy, s.dz);
    // t runs from 0 straight down to 1 straight up, blending white into (0.45, 0.65, 1). At the
    // horizon t = 0.5 and the colour is (0.725, 0.825, 1).
    const V t = hn::Mul(hn::Set(df, 0.5f), hn::Add(d.y, hn::Set(df, 1.0f)));
    const V below = hn::Sub(hn::Set(df, 1.0f), t);
    const V3 colour{hn::Add(below, hn::Mul(hn::Set(df, 0.45f), t)), hn::Add(below, hn::Mul(hn::Set(df, 0.65f), t)),
                    hn::Add(below, t)};
    Store3(Add3(Load3(s.rr, s.rg, s.rb), Mul3(Load3(s.tr, s.tg, s.tb), colour)), m, s.rr, s.rg, s.rb);
}

// emissive_step for the lanes of `m`: the emission counts unless a light
// sample already did.
void EmissiveStep(LaneState& s, M m, const V3& emission) {
    const M counted = hn::And(m, MaskOf(s.count_emission));
    Store3(Add3(Load3(s.rr, s.rg, s.rb), Mul3(Load3(s.tr, s.tg, s.tb), emission)), counted, s.rr, s.rg, s.rb);
}

// roulette() for the lanes of `m`; the lanes that survive.
M RouletteStep(LaneState& s, M m) {
    const Df df;
    VU rng = hn::Load(Du(), s.rng);
    const V3 throughput = Load3(s.tr, s.tg, s.tb);
    const V largest = FMax(FMax(throughput.x, throughput.y), throughput.z);
    const V lo = hn::Set(df, 0.05f);
    const V hi = hn::Set(df, 0.95f);
    // q is the chance to survive. The lower bound keeps the boost of a survivor to at most 1 /
    // 0.05 = 20, and the upper bound lets even a bright path end now and then.
    const V q = hn::IfThenElse(hn::Lt(largest, lo), lo, hn::IfThenElse(hn::Lt(hi, largest), hi, largest));  // std::clamp
    const V r = NextF32(rng, m);
    hn::Store(rng, Du(), s.rng);
    const M survived = hn::And(m, hn::Not(hn::Ge(r, q)));
    // Dividing by q makes up for the paths that ended, so the average stays the same: with q = 0.5
    // half the paths go on at twice the weight.
    Store3(Mul3(throughput, hn::Div(hn::Set(df, 1.0f), q)), survived, s.tr, s.tg, s.tb);
    return survived;
}

// clamp_sample() of the radiance in the lanes of `m`, in place.
void ClampSamples(LaneState& s, M m) {
    const Df df;
    const V3 radiance = Load3(s.rr, s.rg, s.rb);
    const V largest = FMax(FMax(radiance.x, radiance.y), radiance.z);
    const V limit = hn::Set(df, kSampleLimit);
    // One factor scales all three components, which keeps the hue: (24, 6, 3) with the limit 12
    // becomes (12, 3, 1.5). Black lanes divide by zero, but the mask keeps that result out of `s`.
    const M over = hn::And(m, hn::Gt(largest, limit));
    Store3(Mul3(radiance, hn::Div(limit, largest)), over, s.rr, s.rg, s.rb);
}

// trace_row's pixel start in the lanes of `m`: two draws, the camera ray
// through the jittered pixel, a fresh path.
void StartPixels(const PassRows& rows, LaneState& s, M m) {
    const Df df;
    const Di di;
    VU rng = hn::Load(Du(), s.rng);
    const V r1 = NextF32(rng, m);
    const V r2 = NextF32(rng, m);
    hn::Store(rng, Du(), s.rng);
    // Column 3 with r1 = 0.5 in a width of 10 gives u = 0.35, the middle of that pixel.
    const V u = hn::Div(hn::Add(hn::Load(df, s.column), r1), hn::Set(df, static_cast<float>(rows.width)));
    const V v = hn::Div(hn::Add(hn::Load(df, s.row_from_bottom), r2), hn::Set(df, static_cast<float>(rows.height)));
    const Camera& c = rows.camera;
    const V3 origin = Set3(c.origin);
    const V3 on_plane = Add3(Add3(Set3(c.lower_left), Mul3(Set3(c.horizontal), u)), Mul3(Set3(c.vertical), v));
    Store3(origin, m, s.ox, s.oy, s.oz);
    Store3(Normalize3(Sub3(on_plane, origin)), m, s.dx, s.dy, s.dz);
    const V3 white = Set3(v3(1.0f, 1.0f, 1.0f));
    Store3(white, m, s.tr, s.tg, s.tb);
    Store3(Set3(Vec3{}), m, s.rr, s.rg, s.rb);
    const auto mi = hn::RebindMask(di, m);
    // A camera ray has no light sample before it, so a light it hits directly must count.
    hn::Store(hn::IfThenElse(mi, hn::Set(di, -1), hn::Load(di, s.count_emission)), di, s.count_emission);
    hn::Store(hn::IfThenElseZero(hn::Not(mi), hn::Load(di, s.depth)), di, s.depth);
}

std::uint32_t Bits(M m) {
    // StoreMaskBits puts lane i in bit i and needs 8 writable bytes even for few lanes. The zeroed
    // buffer leaves the bits above the last lane clear.
    std::uint8_t bytes[8] = {};
    hn::StoreMaskBits(Df(), m, bytes);
    std::uint32_t bits = 0;
    std::memcpy(&bits, bytes, sizeof bits);
    return bits;
}

// Lane by lane: rows and pixel sums.
class Lanes {
public:
    Lanes(const PacketJob& job, std::size_t worker, LaneState& s) : job_(job), worker_(worker), s_(s) {}

    // Gives the lane the next untaken row; false when none is left.
    bool take_row(std::size_t lane) {
        const auto taken = job_.take_row(worker_);
        if (!taken) return false;
        const std::size_t row = *taken;
        const std::uint64_t y = job_.rows.share.image_row(row);
        // Two row numbers are in use: the local row finds the sums, while the image row y seeds
        // the generator and places the ray. Seeding by y makes the result independent of which
        // lane or worker takes the row.
        s_.local_row[lane] = row;
        s_.x[lane] = 0;
        s_.column[lane] = 0.0f;
        s_.rng[lane] = row_seed(job_.rows.pass, y);
        // Image rows count from the top but v grows upwards: with height 4, row 0 becomes 3.
        s_.row_from_bottom[lane] = static_cast<float>(job_.rows.height - 1 - y);
        return true;
    }

    // Adds the lane's (clamped) sample to its pixel and moves to its next
    // pixel, taking a new row when the row is done. False when the lane has
    // no work left.
    bool finish_pixel(std::size_t lane) {
        const std::size_t width = job_.rows.width;
        // A row belongs to one lane until it is done, so its sums are added to without a lock.
        job_.rows.sums[s_.local_row[lane] * width + s_.x[lane]] += v3(s_.rr[lane], s_.rg[lane], s_.rb[lane]);
        if (++s_.x[lane] == width) return take_row(lane);
        s_.column[lane] = static_cast<float>(s_.x[lane]);
        return true;
    }

private:
    const PacketJob& job_;
    std::size_t worker_;
    LaneState& s_;
};

// Each lane is first given a row, then the loop advances all live paths by one segment per turn:
// find the hits, run the step each material asks for, then roulette and the depth limit. Lanes
// whose path ended are clamped, added to their pixels and restarted while the others carry on.
// `live` counts the lanes that still have work, and the function returns when it reaches zero.
void TraceRows(const PacketJob& job, std::size_t worker) {
    const Df df;
    const Di di;
    const std::size_t n = hn::Lanes(df);
    const PacketScene& scene = job.packet;
    LaneState s{};
    Lanes lanes(job, worker, s);
    std::size_t live = 0;
    for (std::size_t lane = 0; lane < n; ++lane) {
        const bool taken = lanes.take_row(lane);
        // The flag is -1, all bits set, because it is read as a lane mask. With fewer rows than
        // lanes the spare lanes start dead and stay so.
        s.alive[lane] = taken ? -1 : 0;
        live += taken ? 1 : 0;
    }
    StartPixels(job.rows, s, MaskOf(s.alive));

    while (live != 0) {
        const HitLanes h = ClosestHit(scene, s);
        const auto is = [&](int k) { return hn::RebindMask(df, hn::Eq(h.kind, hn::Set(di, k))); };
        const M alive = MaskOf(s.alive);
        const M hit = hn::And(alive, hn::RebindMask(df, hn::Gt(h.object, hn::Set(di, -1))));
        const M miss = hn::And(alive, hn::Not(hit));
        const M checker = hn::And(hit, is(4));
        const M diffuse = hn::Or(hn::And(hit, is(0)), checker);
        const M emissive = hn::And(hit, is(3));
        // Diffuse and glass hits never end a path by themselves; metal and roulette add their
        // lanes to this mask below.
        M ending = hn::Or(miss, emissive);

        if (scene.scene->sky && !hn::AllFalse(df, miss)) SkyStep(s, miss);
        if (!hn::AllFalse(df, emissive)) EmissiveStep(s, emissive, h.emission);
        if (!hn::AllFalse(df, diffuse)) DiffuseStep(scene, s, diffuse, h, checker);
        const M metal = hn::And(hit, is(1));
        if (!hn::AllFalse(df, metal)) ending = hn::Or(ending, MetalStep(s, metal, h));
        const M glass = hn::And(hit, is(2));
        if (!hn::AllFalse(df, glass)) GlassStep(s, glass, h);

        VI depth = hn::Load(di, s.depth);
        // Depth is 0 on the camera ray's segment, so with kRouletteFromDepth 3 roulette first
        // applies after the fourth. Lanes already ending are left out and draw nothing.
        const M asks = hn::And(hn::And(alive, hn::Not(ending)),
                               hn::RebindMask(df, hn::Gt(depth, hn::Set(di, kRouletteFromDepth - 1))));
        if (!hn::AllFalse(df, asks)) ending = hn::Or(ending, hn::And(asks, hn::Not(RouletteStep(s, asks))));
        const M going = hn::And(alive, hn::Not(ending));
        depth = hn::IfThenElse(hn::RebindMask(di, going), hn::Add(depth, hn::Set(di, 1)), depth);
        // Depth has just been raised for the lanes going on, so a path stops after exactly
        // kMaxSegments segments.
        ending = hn::Or(ending, hn::And(going, hn::RebindMask(df, hn::Eq(depth, hn::Set(di, kMaxSegments)))));
        hn::Store(depth, di, s.depth);
        if (hn::AllFalse(df, ending)) continue;

        ClampSamples(s, ending);
        // Clearing the lowest set bit each turn visits just the ended lanes: 0110 gives lane 1,
        // then lane 2.
        for (std::uint32_t bits = Bits(ending); bits != 0; bits &= bits - 1) {
            const auto lane = static_cast<std::size_t>(std::countr_zero(bits));
            if (lanes.finish_pixel(lane)) continue;
            s.alive[lane] = 0;
            --live;
        }
        // This must follow finish_pixel, which sets the column, row and generator that the new
        // camera rays read. Lanes that found no row were just marked dead and are masked out.
        StartPixels(job.rows, s, hn::And(ending, MaskOf(s.alive)));
    }
}

}  // namespace HWY_NAMESPACE
}  // namespace corvane
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace corvane {

// Builds the table of the per-target TraceRows versions from which HWY_DYNAMIC_DISPATCH picks one
// for the running CPU.
HWY_EXPORT(TraceRows);

void trace_pass_packets(const PassRows& rows) {
    // Besides skipping empty work, this prevents a division by zero below and keeps row_count from
    // being 0, which would give std::clamp an upper bound under its lower one.
    if (rows.width == 0 || rows.sums.empty()) return;
    const PacketScene packet(rows.scene);
    const std::size_t row_count = rows.sums.size() / rows.width;
    const std::size_t workers = std::clamp<std::size_t>(pool::worker_count(), 1, row_count);
    std::vector<RowBlock> blocks(workers);
    for (std::size_t i = 0; i < workers; ++i) {
        // Consecutive blocks share their boundary, so no row is lost or doubled: 10 rows for 3
        // workers split into 0 to 3, 3 to 6 and 6 to 10, ends excluded. Relaxed order is enough as
        // no worker has started yet.
        blocks[i].next.store(row_count * i / workers, std::memory_order_relaxed);
        blocks[i].end = row_count * (i + 1) / workers;
    }
    const PacketJob job{rows, packet, blocks};
    // The job, its blocks and the packed scene live in this call's frame, so they must outlast
    // every worker's use of them.
    pool::run_tasks(
        workers,
        [](void* context, std::size_t worker) {
            HWY_DYNAMIC_DISPATCH(TraceRows)(*static_cast<const PacketJob*>(context), worker);
        },
        const_cast<PacketJob*>(&job));
}

}  // namespace corvane
#endif
