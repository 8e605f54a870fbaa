// Highway kernels, compiled once per SIMD target and dispatched at run time.
// Only exact IEEE operations (Mul, Add, Sub, Div, Sqrt, Min): no fused
// multiply-add and no reciprocal estimate, so each lane matches the scalar test.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "shape_lanes_highway.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include <cstdint>
#include <limits>

#include "shape_lanes.hpp"
#include "nearest_lane.hpp"

HWY_BEFORE_NAMESPACE();
namespace corvane {
namespace HWY_NAMESPACE {

namespace hn = hwy::HWY_NAMESPACE;

// At most eight lanes: scenes hold a handful of shapes of a kind, and
// 16-lane divisions and square roots cost more than they save.
using Df = hn::CappedTag<float, 8>;
using Di = hn::RebindToSigned<Df>;
using V = hn::Vec<Df>;
using M = hn::Mask<Df>;

struct RayLanes {
    V ox, oy, oz, dx, dy, dz, t_min, t_max;

    RayLanes(Df df, const Ray& ray, float lo, float hi)
        : ox(hn::Set(df, ray.origin.x)), oy(hn::Set(df, ray.origin.y)), oz(hn::Set(df, ray.origin.z)),
          dx(hn::Set(df, ray.dir.x)), dy(hn::Set(df, ray.dir.y)), dz(hn::Set(df, ray.dir.z)),
          t_min(hn::Set(df, lo)), t_max(hn::Set(df, hi)) {}
};

// Quad::intersect per lane: the hit mask and t.
M QuadHits(Df df, const ShapeLanes::Quads& q, std::size_t i, const RayLanes& r, V& t) {
    const Di di;
    const auto axis = hn::Load(di, q.axis + i);
    const auto on_x = hn::RebindMask(df, hn::Eq(axis, hn::Zero(di)));
    const auto on_z = hn::RebindMask(df, hn::Eq(axis, hn::Set(di, 2)));
    const auto dn = hn::IfThenElse(on_x, r.dx, hn::IfThenElse(on_z, r.dz, r.dy));
    const auto on = hn::IfThenElse(on_x, r.ox, hn::IfThenElse(on_z, r.oz, r.oy));
    t = hn::Div(hn::Sub(hn::Load(df, q.offset + i), on), dn);
    const auto px = hn::Add(hn::Mul(r.dx, t), r.ox);
    const auto py = hn::Add(hn::Mul(r.dy, t), r.oy);
    const auto pz = hn::Add(hn::Mul(r.dz, t), r.oz);
    const auto u = hn::IfThenElse(on_x, py, px);  // first other axis
    const auto w = hn::IfThenElse(on_z, py, pz);  // second other axis
    auto hit = hn::Not(hn::Lt(hn::Abs(dn), hn::Set(df, 1e-8f)));
    hit = hn::And(hit, hn::And(hn::Gt(t, r.t_min), hn::Lt(t, r.t_max)));
    hit = hn::And(hit, hn::And(hn::Le(hn::Load(df, q.a_min + i), u), hn::Le(u, hn::Load(df, q.a_max + i))));
    return hn::And(hit, hn::And(hn::Le(hn::Load(df, q.b_min + i), w), hn::Le(w, hn::Load(df, q.b_max + i))));
}

// Sphere::intersect per lane: the hit mask and t (the near root if it is
// inside the interval, else the far one).
M SphereHits(Df df, const ShapeLanes::Spheres& s, std::size_t i, const RayLanes& r, V& t) {
    const auto ocx = hn::Sub(r.ox, hn::Load(df, s.cx + i));
    const auto ocy = hn::Sub(r.oy, hn::Load(df, s.cy + i));
    const auto ocz = hn::Sub(r.oz, hn::Load(df, s.cz + i));
    const auto b = hn::Add(hn::Add(hn::Mul(r.dx, ocx), hn::Mul(r.dy, ocy)), hn::Mul(r.dz, ocz));
    const auto oc2 = hn::Add(hn::Add(hn::Mul(ocx, ocx), hn::Mul(ocy, ocy)), hn::Mul(ocz, ocz));
    const auto radius = hn::Load(df, s.radius + i);
    const auto disc = hn::Add(hn::Mul(b, b), hn::Sub(hn::Mul(radius, radius), oc2));
    const auto touched = hn::Ge(disc, hn::Zero(df));
    if (hn::AllFalse(df, touched)) {  // most rays miss most spheres: skip the square root
        t = disc;
        return touched;
    }
    const auto root = hn::Sqrt(disc);  // NaN where disc < 0: neither candidate passes there
    const auto near = hn::Sub(hn::Neg(b), root);
    const auto far = hn::Sub(root, b);
    const auto near_in = hn::And(hn::Lt(r.t_min, near), hn::Lt(near, r.t_max));
    const auto far_in = hn::And(hn::Lt(r.t_min, far), hn::Lt(far, r.t_max));
    t = hn::IfThenElse(near_in, near, far);
    return hn::Or(near_in, far_in);
}

LaneHit LaneNearest(const ShapeLanes& lanes, const Ray& ray, float t_min, float t_max) {
    const Df df;
    const std::size_t n = hn::Lanes(df);  // 1, 4 or 8: divides kShapeCapacity
    const RayLanes r(df, ray, t_min, t_max);
    const auto none = hn::Set(df, std::numeric_limits<float>::quiet_NaN());

    alignas(64) float quad_t[kShapeCapacity];
    alignas(64) float sphere_t[kShapeCapacity];
    for (std::size_t i = 0; i < lanes.quad_count; i += n) {
        V t;
        hn::Store(hn::IfThenElse(QuadHits(df, lanes.quads, i, r, t), t, none), df, quad_t + i);
    }
    for (std::size_t i = 0; i < lanes.sphere_count; i += n) {
        V t;
        hn::Store(hn::IfThenElse(SphereHits(df, lanes.spheres, i, r, t), t, none), df, sphere_t + i);
    }
    return nearest_of(lanes, quad_t, sphere_t);
}

bool LaneAnyHit(const ShapeLanes& lanes, const Ray& ray, float t_min, float t_max) {
    const Df df;
    const std::size_t n = hn::Lanes(df);
    const RayLanes r(df, ray, t_min, t_max);
    V t;
    for (std::size_t i = 0; i < lanes.quad_count; i += n) {
        if (!hn::AllFalse(df, QuadHits(df, lanes.quads, i, r, t))) return true;
    }
    for (std::size_t i = 0; i < lanes.sphere_count; i += n) {
        if (!hn::AllFalse(df, SphereHits(df, lanes.spheres, i, r, t))) return true;
    }
    return false;
}

}  // namespace HWY_NAMESPACE
}  // namespace corvane
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace corvane {

HWY_EXPORT(LaneNearest);
HWY_EXPORT(LaneAnyHit);

LaneHit lane_nearest(const ShapeLanes& lanes, const Ray& ray, float t_min, float t_max) {
    return HWY_DYNAMIC_DISPATCH(LaneNearest)(lanes, ray, t_min, t_max);
}

bool lane_any_hit(const ShapeLanes& lanes, const Ray& ray, float t_min, float t_max) {
    return HWY_DYNAMIC_DISPATCH(LaneAnyHit)(lanes, ray, t_min, t_max);
}

}  // namespace corvane
#endif
