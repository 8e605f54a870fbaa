// Closest-hit and shadow queries for a packet of rays, one ray per lane:
// the spheres and quads scanned on lanes in list order, then each lane's
// ray down the BVH of triangles. Each lane gets exactly Scene::intersect's
// and Scene::occluded's answer, which are the readable definition (tests
// compare every query a trace makes with them).
//
// Included once per SIMD target from a file that includes foreach_target.h.
#if defined(CORVANE_SCENE_QUERIES_INL_HPP_) == defined(HWY_TARGET_TOGGLE)
#ifdef CORVANE_SCENE_QUERIES_INL_HPP_
#undef CORVANE_SCENE_QUERIES_INL_HPP_
#else
#define CORVANE_SCENE_QUERIES_INL_HPP_
#endif

#include <hwy/highway.h>

#include <bit>
#include <cstddef>
#include <cstdint>

#include "corvane/scene.hpp"
#include "accel/flat_scene.hpp"
#include "integrator/integrator.hpp"
#include "integrator/lanes-inl.hpp"
#include "integrator/one_lane-inl.hpp"

HWY_BEFORE_NAMESPACE();
namespace corvane {
namespace HWY_NAMESPACE {

// Sphere::intersect per lane for (t_min, t_max): the hit mask and its t.
// Inlined: they run for every object in every segment, and a call passing
// vectors through memory would cost more than the test.
HWY_INLINE M SphereHit(const FlatObject& s, const V3& o, const V3& d, V t_min, V t_max, V& t) {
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
HWY_INLINE M QuadHit(const FlatObject& q, const V3& o, const V3& d, V t_min, V t_max, V& t) {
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

HWY_INLINE M ShapeHit(const FlatObject& s, const V3& o, const V3& d, V t_min, V t_max, V& t) {
    return s.shape == FlatObject::kSphere ? SphereHit(s, o, d, t_min, t_max, t) : QuadHit(s, o, d, t_min, t_max, t);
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
    M front_only;  // emits from the front alone
    V parameters[kSampledParameters];  // a sampled material's numbers
    std::size_t parameters_used;       // those set, from the first: the rest are never read
    VI primitive;  // the hit's primitive order, in scenes that weigh bounces
};

// The lanes of `m` whose ray reaches the box around every triangle within
// [kRayEpsilon, t_max]: stretch_in and the root test on lanes, the same
// operations (minimum and maximum may differ in the sign of a zero, which
// no comparison sees). Every box of the tree lies inside this one, so a
// lane left out is one the tree's own root would refuse, and most rays in
// a scene where a mesh is small are settled here, together.
M ReachesTriangles(const Box& box, const V3& o, const V3& d, V t_max, M m, V3& inverse) {
    const Df df;
    const V tiny = hn::Set(df, kTinyDirection);
    const V one = hn::Set(df, 1.0f);
    const auto inverse_of = [&](V x) { return hn::Div(one, hn::IfThenElse(hn::Lt(hn::Abs(x), tiny), hn::CopySign(tiny, x), x)); };
    inverse = {inverse_of(d.x), inverse_of(d.y), inverse_of(d.z)};
    const auto slab = [&](float lo, float hi, V from, V inv, V& near, V& far) {
        const V t0 = hn::Mul(hn::Sub(hn::Set(df, lo), from), inv);
        const V t1 = hn::Mul(hn::Sub(hn::Set(df, hi), from), inv);
        near = hn::Min(t0, t1);
        far = hn::Max(t0, t1);
    };
    V nx, fx, ny, fy, nz, fz;
    slab(box.lo.x, box.hi.x, o.x, inverse.x, nx, fx);
    slab(box.lo.y, box.hi.y, o.y, inverse.y, ny, fy);
    slab(box.lo.z, box.hi.z, o.z, inverse.z, nz, fz);
    const V scale = hn::Set(df, 0x1p-16f);
    V near = hn::Max(hn::Max(nx, ny), nz);
    V far = hn::Min(hn::Min(fx, fy), fz);
    near = hn::Sub(near, hn::Mul(hn::Abs(near), scale));
    far = hn::Add(far, hn::Mul(hn::Abs(far), scale));
    const M reached = hn::And(hn::Le(near, far), hn::And(hn::Le(near, t_max), hn::Ge(far, hn::Set(df, kRayEpsilon))));
    return hn::And(m, reached);
}

// `each(k)` for every sampled-material number the scene's materials use:
// the first kCommonParameters with a fixed bound the compiler unrolls.
template <class Each>
HWY_INLINE void ForEachParameter(const FlatScene& scene, const Each& each) {
    if (scene.parameters_used == 0) return;
    for (std::size_t k = 0; k < kCommonParameters; ++k) each(k);
    for (std::size_t k = kCommonParameters; k < scene.parameters_used; ++k) each(k);
}

// The lanes of `m` whose ray meets a triangle before the lane scan's hit
// take that hit: t, object, and into the lane state their normals and
// textured albedo (s.textured set where there is one).
CORVANE_PHASE M TriangleHits(const FlatScene& scene, LaneState& s, M m, const V3& inverse, V& closest, VI& best) {
    const Df df;
    const Di di;
    alignas(64) float inv[3][kMaxLanes];
    hn::Store(inverse.x, df, inv[0]);
    hn::Store(inverse.y, df, inv[1]);
    hn::Store(inverse.z, df, inv[2]);
    alignas(64) float t[kMaxLanes];
    alignas(64) std::int32_t object[kMaxLanes];
    alignas(64) std::int32_t taken[kMaxLanes];
    hn::Store(closest, df, t);
    hn::Store(best, di, object);
    hn::Store(hn::Zero(di), di, taken);
    for (std::uint32_t bits = Bits(m); bits != 0; bits &= bits - 1) {
        const auto i = static_cast<std::size_t>(std::countr_zero(bits));
        const Ray ray{v3(s.ox[i], s.oy[i], s.oz[i]), v3(s.dx[i], s.dy[i], s.dz[i])};
        const auto hit = closest_triangle(scene, ray_frame(ray, v3(inv[0][i], inv[1][i], inv[2][i])), t[i], object[i]);
        if (!hit) continue;
        t[i] = hit->t;
        object[i] = hit->object;
        taken[i] = -1;
        s.nx[i] = hit->normal.x;
        s.ny[i] = hit->normal.y;
        s.nz[i] = hit->normal.z;
        s.snx[i] = hit->shading.x;
        s.sny[i] = hit->shading.y;
        s.snz[i] = hit->shading.z;
        s.textured[i] = hit->textured ? -1 : 0;
        s.ar[i] = hit->albedo.x;
        s.ag[i] = hit->albedo.y;
        s.ab[i] = hit->albedo.z;
        ForEachParameter(scene, [&](std::size_t k) { s.parameters[k][i] = hit->parameters[k]; });
        s.er[i] = hit->emission.x;
        s.eg[i] = hit->emission.y;
        s.eb[i] = hit->emission.z;
        s.primitive[i] = static_cast<std::int32_t>(hit->primitive);
    }
    closest = hn::Load(df, t);
    best = hn::Load(di, object);
    return MaskOf(taken);
}

// Scene::intersect for every lane's ray: the list scan with a shrinking
// bound, then the winner's point, normal, side and material.
CORVANE_PHASE HitLanes ClosestHit(const FlatScene& scene, LaneState& s) {
    const Df df;
    const Di di;
    const V3 o = Load3(s.ox, s.oy, s.oz);
    const V3 d = Load3(s.dx, s.dy, s.dz);
    const V t_min = hn::Set(df, kRayEpsilon);
    V closest = hn::Set(df, kNoLimit);
    VI best = hn::Set(di, -1);
    for (const FlatObject& object : scene.analytic) {
        V t = closest;
        const M hit = ShapeHit(object, o, d, t_min, closest, t);
        closest = hn::IfThenElse(hit, t, closest);
        best = hn::IfThenElse(hn::RebindMask(di, hit), hn::Set(di, object.index), best);
    }
    M on_triangle = hn::FirstN(df, 0);
    if (!scene.bvh.empty()) {
        StoreMask(on_triangle, s.textured);
        V3 inverse;
        const M reaching = ReachesTriangles(scene.bvh.bounds(), o, d, closest, MaskOf(s.alive), inverse);
        if (!hn::AllFalse(df, reaching)) on_triangle = TriangleHits(scene, s, reaching, inverse, closest, best);
    }

    // Object fields by selection rather than gathers, which are slow on
    // many processors: one pass over the objects some lane hit.
    const V3 p = Add3(Mul3(d, closest), o);
    const V zero = hn::Zero(df);
    // Field by field: a sampled material's numbers past those the scene's
    // materials use are never read, and stay unset.
    HitLanes h;
    h.object = best;
    h.kind = hn::Set(di, -1);
    h.albedo = h.odd = h.emission = {zero, zero, zero};
    h.cell = h.ior = hn::Set(df, 1.0f);
    h.fuzz = zero;
    h.front_only = hn::FirstN(df, 0);
    ForEachParameter(scene, [&](std::size_t k) { h.parameters[k] = zero; });
    h.parameters_used = scene.parameters_used;
    h.primitive = hn::Set(di, -1);
    V3 g{zero, zero, zero};
    for (std::size_t j = 0; j < scene.objects.size(); ++j) {
        const auto mi = hn::Eq(best, hn::Set(di, static_cast<std::int32_t>(j)));
        const M m = hn::RebindMask(df, mi);
        if (hn::AllFalse(df, m)) continue;
        const FlatObject& ob = scene.objects[j];
        if (ob.shape != FlatObject::kTriangles) {
            const V3 gj = ob.shape == FlatObject::kSphere
                              ? Mul3(Sub3(p, Set3(v3(ob.cx, ob.cy, ob.cz))), hn::Set(df, ob.inverse_radius))
                              : Set3(ob.quad_normal);
            g = {hn::IfThenElse(m, gj.x, g.x), hn::IfThenElse(m, gj.y, g.y), hn::IfThenElse(m, gj.z, g.z)};
        } else if (ob.front_only) {
            h.front_only = hn::Or(h.front_only, m);
        }
        h.kind = hn::IfThenElse(mi, hn::Set(di, ob.kind), h.kind);
        const auto pick = [&](V3& field, Vec3 value) {
            const V3 v = Set3(value);
            field = {hn::IfThenElse(m, v.x, field.x), hn::IfThenElse(m, v.y, field.y), hn::IfThenElse(m, v.z, field.z)};
        };
        switch (static_cast<MaterialKind>(ob.kind)) {
        case MaterialKind::diffuse: pick(h.albedo, ob.albedo); break;
        case MaterialKind::metal:
            pick(h.albedo, ob.albedo);
            h.fuzz = hn::IfThenElse(m, hn::Set(df, ob.fuzz), h.fuzz);
            break;
        case MaterialKind::glass: h.ior = hn::IfThenElse(m, hn::Set(df, ob.ior), h.ior); break;
        case MaterialKind::emissive: pick(h.emission, ob.emission); break;
        case MaterialKind::checker:
            pick(h.albedo, ob.albedo);
            pick(h.odd, ob.odd);
            h.cell = hn::IfThenElse(m, hn::Set(df, ob.cell), h.cell);
            break;
        default:  // sampled: the same fields for every kind
            pick(h.albedo, ob.albedo);
            pick(h.emission, ob.emission);
            ForEachParameter(scene, [&](std::size_t k) {
                h.parameters[k] = hn::IfThenElse(m, hn::Set(df, ob.parameters[k]), h.parameters[k]);
            });
            break;
        }
    }
    // Where an analytic hit's primitive is, for weighing what a sampled bounce met.
    if (scene.mis) {
        for (const FlatObject& ob : scene.analytic) {
            const auto mi = hn::Eq(best, hn::Set(di, ob.index));
            const auto first = static_cast<std::int32_t>(scene.first_order[static_cast<std::size_t>(ob.index)]);
            h.primitive = hn::IfThenElse(mi, hn::Set(di, first), h.primitive);
        }
    }
    // Textured albedos came lane by lane, with the triangle hits.
    const M textured = scene.bvh.empty() ? on_triangle : hn::And(on_triangle, MaskOf(s.textured));
    if (!scene.bvh.empty()) StoreMask(textured, s.textured);
    if (!hn::AllFalse(df, textured)) {
        const V3 a = Load3(s.ar, s.ag, s.ab);
        h.albedo = {hn::IfThenElse(textured, a.x, h.albedo.x), hn::IfThenElse(textured, a.y, h.albedo.y),
                    hn::IfThenElse(textured, a.z, h.albedo.z)};
        if (scene.mis) {
            const V3 e = Load3(s.er, s.eg, s.eb);
            h.emission = {hn::IfThenElse(textured, e.x, h.emission.x), hn::IfThenElse(textured, e.y, h.emission.y),
                          hn::IfThenElse(textured, e.z, h.emission.z)};
            ForEachParameter(scene, [&](std::size_t k) {
                h.parameters[k] = hn::IfThenElse(textured, hn::Load(df, s.parameters[k]), h.parameters[k]);
            });
        }
    }
    if (scene.mis && !hn::AllFalse(df, on_triangle)) {
        h.primitive = hn::IfThenElse(hn::RebindMask(di, on_triangle), hn::Load(di, s.primitive), h.primitive);
    }
    // Triangles' normals came lane by lane; the shading normal is the
    // geometric one but on meshes with vertex normals.
    V3 shading = g;
    if (!hn::AllFalse(df, on_triangle)) {
        const V3 gt = Load3(s.nx, s.ny, s.nz);
        g = {hn::IfThenElse(on_triangle, gt.x, g.x), hn::IfThenElse(on_triangle, gt.y, g.y),
             hn::IfThenElse(on_triangle, gt.z, g.z)};
        const V3 st = Load3(s.snx, s.sny, s.snz);
        shading = {hn::IfThenElse(on_triangle, st.x, g.x), hn::IfThenElse(on_triangle, st.y, g.y),
                   hn::IfThenElse(on_triangle, st.z, g.z)};
    }
    const M front = hn::Lt(Dot3(d, g), zero);
    hn::Store(p.x, df, s.px);
    hn::Store(p.y, df, s.py);
    hn::Store(p.z, df, s.pz);
    hn::Store(hn::IfThenElse(front, g.x, hn::Neg(g.x)), df, s.nx);
    hn::Store(hn::IfThenElse(front, g.y, hn::Neg(g.y)), df, s.ny);
    hn::Store(hn::IfThenElse(front, g.z, hn::Neg(g.z)), df, s.nz);
    // The shading normal on the side the geometric one is turned to; the
    // steps read it only in scenes with vertex normals.
    if (scene.smooth) {
        const M keep = hn::Xor(hn::Lt(Dot3(shading, g), zero), front);
        hn::Store(hn::IfThenElse(keep, shading.x, hn::Neg(shading.x)), df, s.snx);
        hn::Store(hn::IfThenElse(keep, shading.y, hn::Neg(shading.y)), df, s.sny);
        hn::Store(hn::IfThenElse(keep, shading.z, hn::Neg(shading.z)), df, s.snz);
    }
    StoreMask(front, s.front);
    hn::Store(best, di, s.object);
    return h;
}

// Scene::occluded for the lanes of `m`: whether any shape lies strictly
// inside (kRayEpsilon, t_max). Every object is tested: waiting for every
// lane to be blocked is not worth a test per object, as some lane almost
// always sees the light.
CORVANE_PHASE M Occluded(const FlatScene& scene, const V3& o, const V3& d, V t_max, M m) {
    const Df df;
    const V t_min = hn::Set(df, kRayEpsilon);
    M blocked = hn::FirstN(df, 0);
    for (const FlatObject& object : scene.analytic) {
        V t = t_max;
        blocked = hn::Or(blocked, ShapeHit(object, o, d, t_min, t_max, t));
    }
    V3 inverse;
    const M reaching =
        scene.bvh.empty() ? hn::FirstN(df, 0) : ReachesTriangles(scene.bvh.bounds(), o, d, t_max, hn::AndNot(blocked, m), inverse);
    if (!hn::AllFalse(df, reaching)) {
        alignas(64) float lanes[10][kMaxLanes];
        const V values[10] = {o.x, o.y, o.z, d.x, d.y, d.z, t_max, inverse.x, inverse.y, inverse.z};
        for (std::size_t k = 0; k < 10; ++k) hn::Store(values[k], df, lanes[k]);
        alignas(64) std::int32_t hit[kMaxLanes] = {};
        for (std::uint32_t bits = Bits(reaching); bits != 0; bits &= bits - 1) {
            const auto i = static_cast<std::size_t>(std::countr_zero(bits));
            const Ray ray{v3(lanes[0][i], lanes[1][i], lanes[2][i]), v3(lanes[3][i], lanes[4][i], lanes[5][i])};
            const RayFrame frame = ray_frame(ray, v3(lanes[7][i], lanes[8][i], lanes[9][i]));
            hit[i] = AnyTriangle(scene, frame, kRayEpsilon, lanes[6][i]) ? -1 : 0;
        }
        blocked = hn::Or(blocked, MaskOf(hit));
    }
    return hn::And(blocked, m);
}

// Records the closest hits ClosestHit left in the lanes of `m` (tests only).
void LogHits(QueryLog& log, const LaneState& s, M m, bool smooth) {
    for (std::uint32_t bits = Bits(m); bits != 0; bits &= bits - 1) {
        const auto i = static_cast<std::size_t>(std::countr_zero(bits));
        const Ray ray{v3(s.ox[i], s.oy[i], s.oz[i]), v3(s.dx[i], s.dy[i], s.dz[i])};
        const Vec3 normal = v3(s.nx[i], s.ny[i], s.nz[i]);
        log.hits.push_back({ray, s.object[i], v3(s.px[i], s.py[i], s.pz[i]), normal, s.front[i] != 0,
                            smooth ? v3(s.snx[i], s.sny[i], s.snz[i]) : normal, s.textured[i] != 0,
                            v3(s.ar[i], s.ag[i], s.ab[i])});
    }
}

// Records the shadow queries of the lanes of `m` and their answers (tests only).
void LogShadows(QueryLog& log, const V3& o, const V3& d, V t_max, M m, M blocked) {
    const Df df;
    alignas(64) float lanes[7][kMaxLanes];
    const V values[7] = {o.x, o.y, o.z, d.x, d.y, d.z, t_max};
    for (std::size_t k = 0; k < 7; ++k) hn::Store(values[k], df, lanes[k]);
    const std::uint32_t blocked_bits = Bits(blocked);
    for (std::uint32_t bits = Bits(m); bits != 0; bits &= bits - 1) {
        const auto i = static_cast<std::size_t>(std::countr_zero(bits));
        const Ray ray{v3(lanes[0][i], lanes[1][i], lanes[2][i]), v3(lanes[3][i], lanes[4][i], lanes[5][i])};
        log.shadows.push_back({ray, lanes[6][i], ((blocked_bits >> i) & 1u) != 0});
    }
}

}  // namespace HWY_NAMESPACE
}  // namespace corvane
HWY_AFTER_NAMESPACE();

#endif
