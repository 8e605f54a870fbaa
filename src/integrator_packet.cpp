// The packet integrator's lanes, compiled once per SIMD target and chosen at
// run time. Every step of trace_row runs as a masked block over the lanes
// whose hit needs it, each lane drawing from its own generator in trace_row's
// order; only rows and pixel sums are handled lane by lane. Only exact IEEE
// operations: Mul, Add, Sub, Div, Sqrt, Floor and comparisons, never fused
// or estimated.
#undef HWY_TARGET_INCLUDE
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
#include "sincosf_lanes-inl.hpp"

HWY_BEFORE_NAMESPACE();
namespace corvane {
namespace HWY_NAMESPACE {

namespace hn = hwy::HWY_NAMESPACE;

using Df = hn::ScalableTag<float>;
using Di = hn::RebindToSigned<Df>;
using Du = hn::RebindToUnsigned<Df>;
using V = hn::Vec<Df>;
using VI = hn::Vec<Di>;
using VU = hn::Vec<Du>;
using M = hn::Mask<Df>;

constexpr std::size_t kMaxLanes = 16;

// Everything a lane carries, as arrays the vector code loads whole. Masks
// are -1 (set) or 0.
struct alignas(64) LaneState {
    alignas(64) float ox[kMaxLanes], oy[kMaxLanes], oz[kMaxLanes];
    alignas(64) float dx[kMaxLanes], dy[kMaxLanes], dz[kMaxLanes];
    alignas(64) float tr[kMaxLanes], tg[kMaxLanes], tb[kMaxLanes];  // throughput
    alignas(64) float rr[kMaxLanes], rg[kMaxLanes], rb[kMaxLanes];  // radiance
    alignas(64) std::uint32_t rng[kMaxLanes];
    alignas(64) std::int32_t count_emission[kMaxLanes];
    alignas(64) std::int32_t depth[kMaxLanes];
    alignas(64) std::int32_t alive[kMaxLanes];  // the lane has a pixel to finish
    // The closest hit of the current segment.
    alignas(64) float px[kMaxLanes], py[kMaxLanes], pz[kMaxLanes];
    alignas(64) float nx[kMaxLanes], ny[kMaxLanes], nz[kMaxLanes];
    alignas(64) std::int32_t object[kMaxLanes];  // -1: none
    alignas(64) std::int32_t front[kMaxLanes];
    alignas(64) float phi[kMaxLanes], sin_phi[kMaxLanes], cos_phi[kMaxLanes];
    // The pixel: its column as a float, its row's distance from the bottom.
    alignas(64) float column[kMaxLanes];
    alignas(64) float row_from_bottom[kMaxLanes];
    // Lane by lane only.
    std::size_t local_row[kMaxLanes];
    std::size_t x[kMaxLanes];
};

struct V3 {
    V x, y, z;
};

V3 Load3(const float* x, const float* y, const float* z) {
    const Df df;
    return {hn::Load(df, x), hn::Load(df, y), hn::Load(df, z)};
}
void Store3(const V3& v, M m, float* x, float* y, float* z) {
    const Df df;
    hn::Store(hn::IfThenElse(m, v.x, hn::Load(df, x)), df, x);
    hn::Store(hn::IfThenElse(m, v.y, hn::Load(df, y)), df, y);
    hn::Store(hn::IfThenElse(m, v.z, hn::Load(df, z)), df, z);
}
V3 Add3(const V3& a, const V3& b) { return {hn::Add(a.x, b.x), hn::Add(a.y, b.y), hn::Add(a.z, b.z)}; }
V3 Sub3(const V3& a, const V3& b) { return {hn::Sub(a.x, b.x), hn::Sub(a.y, b.y), hn::Sub(a.z, b.z)}; }
V3 Mul3(const V3& a, V s) { return {hn::Mul(a.x, s), hn::Mul(a.y, s), hn::Mul(a.z, s)}; }
V3 Mul3(const V3& a, const V3& b) { return {hn::Mul(a.x, b.x), hn::Mul(a.y, b.y), hn::Mul(a.z, b.z)}; }
V Dot3(const V3& a, const V3& b) {
    return hn::Add(hn::Add(hn::Mul(a.x, b.x), hn::Mul(a.y, b.y)), hn::Mul(a.z, b.z));
}
V3 Cross3(const V3& a, const V3& b) {
    return {hn::Sub(hn::Mul(a.y, b.z), hn::Mul(a.z, b.y)), hn::Sub(hn::Mul(a.z, b.x), hn::Mul(a.x, b.z)),
            hn::Sub(hn::Mul(a.x, b.y), hn::Mul(a.y, b.x))};
}
V3 Normalize3(const V3& a) {
    const Df df;
    return Mul3(a, hn::Div(hn::Set(df, 1.0f), hn::Sqrt(Dot3(a, a))));
}
V3 Set3(Vec3 v) {
    const Df df;
    return {hn::Set(df, v.x), hn::Set(df, v.y), hn::Set(df, v.z)};
}

M MaskOf(const std::int32_t* lanes) {
    const Di di;
    return hn::RebindMask(Df(), hn::Ne(hn::Load(di, lanes), hn::Zero(di)));
}
void StoreMask(M m, std::int32_t* lanes) {
    const Di di;
    hn::Store(hn::VecFromMask(di, hn::RebindMask(di, m)), di, lanes);
}

// count_emission = true in the lanes of `m`.
void SetCountEmission(LaneState& s, M m) {
    const Di di;
    hn::Store(hn::IfThenElse(hn::RebindMask(di, m), hn::Set(di, -1), hn::Load(di, s.count_emission)), di,
              s.count_emission);
}

// Rng::next_f32 in the lanes of `m`; the other lanes' generators stay put.
V NextF32(VU& state, M m) {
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

// Sphere::intersect per lane for (t_min, t_max): the hit mask and its t.
M SphereHit(const PacketObject& s, const V3& o, const V3& d, V t_min, V t_max, V& t) {
    const Df df;
    const V3 oc = Sub3(o, Set3(v3(s.cx, s.cy, s.cz)));
    const V b = Dot3(d, oc);
    const V r = hn::Set(df, s.radius);
    const V disc = hn::Add(hn::Mul(b, b), hn::Sub(hn::Mul(r, r), Dot3(oc, oc)));
    const M touched = hn::Ge(disc, hn::Zero(df));
    if (hn::AllFalse(df, touched)) return touched;  // most rays miss most spheres
    const V q = hn::Sqrt(disc);  // NaN where disc < 0: no candidate passes there
    const V near = hn::Sub(hn::Neg(b), q);
    const V far = hn::Sub(q, b);
    const M near_in = hn::And(hn::Lt(t_min, near), hn::Lt(near, t_max));
    const M far_in = hn::And(hn::Lt(t_min, far), hn::Lt(far, t_max));
    t = hn::IfThenElse(near_in, near, far);
    return hn::Or(near_in, far_in);
}

// Quad::intersect per lane for (t_min, t_max).
M QuadHit(const PacketObject& q, const V3& o, const V3& d, V t_min, V t_max, V& t) {
    const Df df;
    const V dn = q.axis == 0 ? d.x : q.axis == 1 ? d.y : d.z;
    const V on = q.axis == 0 ? o.x : q.axis == 1 ? o.y : o.z;
    t = hn::Div(hn::Sub(hn::Set(df, q.offset), on), dn);
    M hit = hn::Not(hn::Lt(hn::Abs(dn), hn::Set(df, 1e-8f)));
    hit = hn::And(hit, hn::Not(hn::Or(hn::Le(t, t_min), hn::Ge(t, t_max))));
    // The point's two in-plane coordinates, ascending axes.
    const V along_a = q.axis == 0 ? d.y : d.x;
    const V from_a = q.axis == 0 ? o.y : o.x;
    const V along_b = q.axis == 2 ? d.y : d.z;
    const V from_b = q.axis == 2 ? o.y : o.z;
    const V u = hn::Add(hn::Mul(along_a, t), from_a);
    const V w = hn::Add(hn::Mul(along_b, t), from_b);
    hit = hn::And(hit, hn::And(hn::Le(hn::Set(df, q.a_min), u), hn::Le(u, hn::Set(df, q.a_max))));
    return hn::And(hit, hn::And(hn::Le(hn::Set(df, q.b_min), w), hn::Le(w, hn::Set(df, q.b_max))));
}

M ShapeHit(const PacketObject& s, const V3& o, const V3& d, V t_min, V t_max, V& t) {
    return s.sphere ? SphereHit(s, o, d, t_min, t_max, t) : QuadHit(s, o, d, t_min, t_max, t);
}

// What each lane's hit object holds, for the material steps.
struct HitLanes {
    VI object;  // -1: none
    VI kind;
    V3 albedo, odd;  // diffuse, metal or a checker's even cells; a checker's odd cells
    V cell;          // a checker's cell size
    V fuzz;          // metal
    V ior;           // glass
    V3 emission;
};

// Scene::intersect for every lane's ray: the list scan with a shrinking
// bound, then the winner's point, normal, side and material.
HitLanes ClosestHit(const PacketScene& scene, LaneState& s) {
    const Df df;
    const Di di;
    const V3 o = Load3(s.ox, s.oy, s.oz);
    const V3 d = Load3(s.dx, s.dy, s.dz);
    const V t_min = hn::Set(df, kRayEpsilon);
    V closest = hn::Set(df, kNoLimit);
    VI best = hn::Set(di, -1);
    for (std::size_t j = 0; j < scene.objects.size(); ++j) {
        V t = closest;
        const M hit = ShapeHit(scene.objects[j], o, d, t_min, closest, t);
        closest = hn::IfThenElse(hit, t, closest);
        best = hn::IfThenElse(hn::RebindMask(di, hit), hn::Set(di, static_cast<std::int32_t>(j)), best);
    }

    // Object fields by selection rather than gathers, which are slow on
    // many processors: one pass over the objects some lane hit.
    const V3 p = Add3(Mul3(d, closest), o);
    const V zero = hn::Zero(df);
    HitLanes h{best, hn::Set(di, -1), {zero, zero, zero}, {zero, zero, zero}, hn::Set(df, 1.0f), zero, hn::Set(df, 1.0f),
               {zero, zero, zero}};
    V3 g{zero, zero, zero};
    for (std::size_t j = 0; j < scene.objects.size(); ++j) {
        const auto mi = hn::Eq(best, hn::Set(di, static_cast<std::int32_t>(j)));
        const M m = hn::RebindMask(df, mi);
        if (hn::AllFalse(df, m)) continue;
        const PacketObject& ob = scene.objects[j];
        const V3 gj = ob.sphere ? Mul3(Sub3(p, Set3(v3(ob.cx, ob.cy, ob.cz))), hn::Set(df, ob.inverse_radius))
                                : Set3(ob.quad_normal);
        g = {hn::IfThenElse(m, gj.x, g.x), hn::IfThenElse(m, gj.y, g.y), hn::IfThenElse(m, gj.z, g.z)};
        h.kind = hn::IfThenElse(mi, hn::Set(di, ob.kind), h.kind);
        const auto pick = [&](V3& field, Vec3 value) {
            const V3 v = Set3(value);
            field = {hn::IfThenElse(m, v.x, field.x), hn::IfThenElse(m, v.y, field.y), hn::IfThenElse(m, v.z, field.z)};
        };
        if (ob.kind == 0 || ob.kind == 1 || ob.kind == 4) pick(h.albedo, ob.albedo);
        if (ob.kind == 1) h.fuzz = hn::IfThenElse(m, hn::Set(df, ob.fuzz), h.fuzz);
        if (ob.kind == 2) h.ior = hn::IfThenElse(m, hn::Set(df, ob.ior), h.ior);
        if (ob.kind == 4) {
            pick(h.odd, ob.odd);
            h.cell = hn::IfThenElse(m, hn::Set(df, ob.cell), h.cell);
        }
        if (ob.kind == 3) pick(h.emission, ob.emission);
    }
    const M front = hn::Lt(Dot3(d, g), zero);
    hn::Store(p.x, df, s.px);
    hn::Store(p.y, df, s.py);
    hn::Store(p.z, df, s.pz);
    hn::Store(hn::IfThenElse(front, g.x, hn::Neg(g.x)), df, s.nx);
    hn::Store(hn::IfThenElse(front, g.y, hn::Neg(g.y)), df, s.ny);
    hn::Store(hn::IfThenElse(front, g.z, hn::Neg(g.z)), df, s.nz);
    StoreMask(front, s.front);
    hn::Store(best, di, s.object);
    return h;
}

// Scene::occluded for the lanes of `m`: whether any shape lies strictly
// inside (kRayEpsilon, t_max). Stops once every asking lane is blocked.
M Occluded(const PacketScene& scene, const V3& o, const V3& d, V t_max, M m) {
    const Df df;
    const V t_min = hn::Set(df, kRayEpsilon);
    M blocked = hn::Not(m);
    for (const PacketObject& shape : scene.objects) {
        V t = t_max;
        blocked = hn::Or(blocked, ShapeHit(shape, o, d, t_min, t_max, t));
        if (hn::AllTrue(df, blocked)) break;
    }
    return hn::And(blocked, m);
}

// Light::quad.point_at(u, v) per lane.
V3 LightPoint(const Quad& quad, V u, V v) {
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

// The diffuse step of trace_row for the lanes of `m`: the light sample with
// its shadow ray, then the cosine-weighted bounce.
void DiffuseStep(const PacketScene& scene, LaneState& s, M m, const HitLanes& h, M checker) {
    const Df df;
    const Di di;
    VU rng = hn::Load(Du(), s.rng);
    const V3 p = Load3(s.px, s.py, s.pz);
    const V3 n = Load3(s.nx, s.ny, s.nz);
    V3 throughput = Load3(s.tr, s.tg, s.tb);
    const V3 albedo = Albedo(h, p, checker);
    const V zero = hn::Zero(df);
    const V one = hn::Set(df, 1.0f);

    const auto& light = scene.scene->light;
    if (light) {
        const V r1 = NextF32(rng, m);
        const V r2 = NextF32(rng, m);
        const V3 pl = LightPoint(light->quad, r1, r2);
        const V3 w = Sub3(pl, p);
        const V dist2 = Dot3(w, w);
        const V3 l = Mul3(w, hn::Div(one, hn::Sqrt(dist2)));
        const V cos_s = Dot3(n, l);
        const V cos_l = Dot3(l, Set3(Quad::normal(light->quad.axis)));
        const M facing = hn::And(m, hn::And(hn::Not(hn::Le(cos_s, zero)), hn::Not(hn::Le(cos_l, zero))));

        const V3 o = Add3(p, Mul3(n, hn::Set(df, kRayEpsilon)));
        const V3 to_light = Sub3(pl, o);
        const V len = hn::Sqrt(Dot3(to_light, to_light));
        const V3 dir = Mul3(to_light, hn::Div(one, len));
        M lit = facing;
        if (!hn::AllFalse(df, facing)) {
            lit = hn::And(facing, hn::Not(Occluded(scene, o, dir, hn::Sub(len, hn::Set(df, kShadowGap)), facing)));
        }
        const V factor = hn::Div(hn::Mul(hn::Mul(cos_s, cos_l), hn::Set(df, scene.light_area)),
                                 hn::Mul(dist2, hn::Set(df, kPi)));
        const V3 direct{hn::IfThenElseZero(lit, hn::Mul(hn::Set(df, light->emission.x), factor)),
                        hn::IfThenElseZero(lit, hn::Mul(hn::Set(df, light->emission.y), factor)),
                        hn::IfThenElseZero(lit, hn::Mul(hn::Set(df, light->emission.z), factor))};
        const V3 radiance = Add3(Load3(s.rr, s.rg, s.rb), Mul3(Mul3(throughput, albedo), direct));
        Store3(radiance, m, s.rr, s.rg, s.rb);
    }
    throughput = Mul3(throughput, albedo);
    Store3(throughput, m, s.tr, s.tg, s.tb);

    // cosine_direction(n, r1, r2).
    const V r1 = NextF32(rng, m);
    const V r2 = NextF32(rng, m);
    hn::Store(rng, Du(), s.rng);
    const M steep = hn::Gt(hn::Abs(n.x), hn::Set(df, 0.9f));
    const V3 a{hn::IfThenElse(steep, zero, one), hn::IfThenElse(steep, one, zero), zero};
    const V3 u = Normalize3(Cross3(a, n));
    const V3 v = Cross3(n, u);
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

// std::fmin: a NaN operand gives way to the other.
V FMin(V a, V b) { return hn::IfThenElse(hn::IsNaN(a), b, hn::IfThenElse(hn::IsNaN(b), a, hn::Min(a, b))); }

V3 Reflect3(const V3& d, const V3& n) { return Sub3(d, Mul3(n, hn::Mul(hn::Set(Df(), 2.0f), Dot3(d, n)))); }

// metal_step for the lanes of `m`; the lanes whose ray is absorbed.
M MetalStep(LaneState& s, M m, const HitLanes& h) {
    const Df df;
    VU rng = hn::Load(Du(), s.rng);
    const V one = hn::Set(df, 1.0f);
    const V two = hn::Set(df, 2.0f);
    // random_in_unit_sphere: three draws per attempt, lanes retrying on their own.
    V3 fuzz = Set3(Vec3{});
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
    const M absorbed = hn::And(m, hn::Le(Dot3(r, n), hn::Zero(df)));
    const M goes_on = hn::And(m, hn::Not(absorbed));
    Store3(Mul3(Load3(s.tr, s.tg, s.tb), h.albedo), goes_on, s.tr, s.tg, s.tb);
    Store3(Add3(Load3(s.px, s.py, s.pz), Mul3(n, hn::Set(df, kRayEpsilon))), goes_on, s.ox, s.oy, s.oz);
    Store3(r, goes_on, s.dx, s.dy, s.dz);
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
    const V eta = hn::IfThenElse(MaskOf(s.front), hn::Div(one, h.ior), h.ior);
    const V cos_theta = FMin(hn::Neg(Dot3(d, n)), one);
    V3 dir = Reflect3(d, n);
    // refract(d, n, eta)
    const V c = Dot3(d, n);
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

// std::fmax: a NaN operand gives way to the other.
V FMax(V a, V b) { return hn::IfThenElse(hn::IsNaN(a), b, hn::IfThenElse(hn::IsNaN(b), a, hn::Max(a, b))); }

// roulette() for the lanes of `m`; the lanes that survive.
M RouletteStep(LaneState& s, M m) {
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

// clamp_sample() of the radiance in the lanes of `m`, in place.
void ClampSamples(LaneState& s, M m) {
    const Df df;
    const V3 radiance = Load3(s.rr, s.rg, s.rb);
    const V largest = FMax(FMax(radiance.x, radiance.y), radiance.z);
    const V limit = hn::Set(df, kSampleLimit);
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
    hn::Store(hn::IfThenElse(mi, hn::Set(di, -1), hn::Load(di, s.count_emission)), di, s.count_emission);
    hn::Store(hn::IfThenElseZero(hn::Not(mi), hn::Load(di, s.depth)), di, s.depth);
}

std::uint32_t Bits(M m) {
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
        s_.local_row[lane] = row;
        s_.x[lane] = 0;
        s_.column[lane] = 0.0f;
        s_.rng[lane] = row_seed(job_.rows.pass, y);
        s_.row_from_bottom[lane] = static_cast<float>(job_.rows.height - 1 - y);
        return true;
    }

    // Adds the lane's (clamped) sample to its pixel and moves to its next
    // pixel, taking a new row when the row is done. False when the lane has
    // no work left.
    bool finish_pixel(std::size_t lane) {
        const std::size_t width = job_.rows.width;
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
        M ending = hn::Or(miss, emissive);

        if (scene.scene->sky && !hn::AllFalse(df, miss)) SkyStep(s, miss);
        if (!hn::AllFalse(df, emissive)) EmissiveStep(s, emissive, h.emission);
        if (!hn::AllFalse(df, diffuse)) DiffuseStep(scene, s, diffuse, h, checker);
        const M metal = hn::And(hit, is(1));
        if (!hn::AllFalse(df, metal)) ending = hn::Or(ending, MetalStep(s, metal, h));
        const M glass = hn::And(hit, is(2));
        if (!hn::AllFalse(df, glass)) GlassStep(s, glass, h);

        VI depth = hn::Load(di, s.depth);
        const M asks = hn::And(hn::And(alive, hn::Not(ending)),
                               hn::RebindMask(df, hn::Gt(depth, hn::Set(di, kRouletteFromDepth - 1))));
        if (!hn::AllFalse(df, asks)) ending = hn::Or(ending, hn::And(asks, hn::Not(RouletteStep(s, asks))));
        const M going = hn::And(alive, hn::Not(ending));
        depth = hn::IfThenElse(hn::RebindMask(di, going), hn::Add(depth, hn::Set(di, 1)), depth);
        ending = hn::Or(ending, hn::And(going, hn::RebindMask(df, hn::Eq(depth, hn::Set(di, kMaxSegments)))));
        hn::Store(depth, di, s.depth);
        if (hn::AllFalse(df, ending)) continue;

        ClampSamples(s, ending);
        for (std::uint32_t bits = Bits(ending); bits != 0; bits &= bits - 1) {
            const auto lane = static_cast<std::size_t>(std::countr_zero(bits));
            if (lanes.finish_pixel(lane)) continue;
            s.alive[lane] = 0;
            --live;
        }
        StartPixels(job.rows, s, hn::And(ending, MaskOf(s.alive)));
    }
}

}  // namespace HWY_NAMESPACE
}  // namespace corvane
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace corvane {

HWY_EXPORT(TraceRows);

void trace_pass_packets(const PassRows& rows) {
    if (rows.width == 0 || rows.sums.empty()) return;
    const PacketScene packet(rows.scene);
    const std::size_t row_count = rows.sums.size() / rows.width;
    const std::size_t workers = std::clamp<std::size_t>(pool::worker_count(), 1, row_count);
    std::vector<RowBlock> blocks(workers);
    for (std::size_t i = 0; i < workers; ++i) {
        blocks[i].next.store(row_count * i / workers, std::memory_order_relaxed);
        blocks[i].end = row_count * (i + 1) / workers;
    }
    const PacketJob job{rows, packet, blocks};
    pool::run_tasks(
        workers,
        [](void* context, std::size_t worker) {
            HWY_DYNAMIC_DISPATCH(TraceRows)(*static_cast<const PacketJob*>(context), worker);
        },
        const_cast<PacketJob*>(&job));
}

}  // namespace corvane
#endif
