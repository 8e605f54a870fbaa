// Highway kernels, compiled once per SIMD target and dispatched at run time.
// Only exact IEEE operations (Mul, Add, Sub, Div, Sqrt): no fused
// multiply-add, no reciprocal estimate, so each lane matches the scalar test.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "lane_distances_highway.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include <limits>

#include "lane_distances.hpp"

HWY_BEFORE_NAMESPACE();
namespace corvane {
namespace HWY_NAMESPACE {

namespace hn = hwy::HWY_NAMESPACE;

void LaneDistances(const QuadLanes& q, std::size_t quads, const SphereLanes& s, std::size_t spheres,
                   const Ray& ray, float t_min, float t_max, float* quad_t, float* sphere_t) {
    // At most eight lanes: scenes hold a handful of shapes of a kind, and
    // 16-lane divisions and square roots cost more than they save here.
    const hn::CappedTag<float, 8> df;
    const hn::RebindToSigned<decltype(df)> di;
    const std::size_t lanes = hn::Lanes(df);  // 1, 4 or 8: divides kShapeCapacity

    const auto ox = hn::Set(df, ray.origin.x);
    const auto oy = hn::Set(df, ray.origin.y);
    const auto oz = hn::Set(df, ray.origin.z);
    const auto dx = hn::Set(df, ray.dir.x);
    const auto dy = hn::Set(df, ray.dir.y);
    const auto dz = hn::Set(df, ray.dir.z);
    const auto lo = hn::Set(df, t_min);
    const auto hi = hn::Set(df, t_max);
    const auto nan = hn::Set(df, std::numeric_limits<float>::quiet_NaN());

    for (std::size_t i = 0; i < quads; i += lanes) {
        const auto axis = hn::Load(di, q.axis + i);
        const auto on_x = hn::RebindMask(df, hn::Eq(axis, hn::Zero(di)));
        const auto on_z = hn::RebindMask(df, hn::Eq(axis, hn::Set(di, 2)));
        const auto dn = hn::IfThenElse(on_x, dx, hn::IfThenElse(on_z, dz, dy));
        const auto on = hn::IfThenElse(on_x, ox, hn::IfThenElse(on_z, oz, oy));
        const auto t = hn::Div(hn::Sub(hn::Load(df, q.offset + i), on), dn);
        const auto px = hn::Add(hn::Mul(dx, t), ox);
        const auto py = hn::Add(hn::Mul(dy, t), oy);
        const auto pz = hn::Add(hn::Mul(dz, t), oz);
        const auto u = hn::IfThenElse(on_x, py, px);  // first other axis
        const auto w = hn::IfThenElse(on_z, py, pz);  // second other axis
        auto hit = hn::Not(hn::Lt(hn::Abs(dn), hn::Set(df, 1e-8f)));
        hit = hn::And(hit, hn::And(hn::Gt(t, lo), hn::Lt(t, hi)));
        hit = hn::And(hit, hn::And(hn::Le(hn::Load(df, q.a_min + i), u), hn::Le(u, hn::Load(df, q.a_max + i))));
        hit = hn::And(hit, hn::And(hn::Le(hn::Load(df, q.b_min + i), w), hn::Le(w, hn::Load(df, q.b_max + i))));
        hn::Store(hn::IfThenElse(hit, t, nan), df, quad_t + i);
    }

    for (std::size_t i = 0; i < spheres; i += lanes) {
        const auto ocx = hn::Sub(ox, hn::Load(df, s.cx + i));
        const auto ocy = hn::Sub(oy, hn::Load(df, s.cy + i));
        const auto ocz = hn::Sub(oz, hn::Load(df, s.cz + i));
        const auto b = hn::Add(hn::Add(hn::Mul(dx, ocx), hn::Mul(dy, ocy)), hn::Mul(dz, ocz));
        const auto oc2 = hn::Add(hn::Add(hn::Mul(ocx, ocx), hn::Mul(ocy, ocy)), hn::Mul(ocz, ocz));
        const auto r = hn::Load(df, s.radius + i);
        const auto disc = hn::Add(hn::Mul(b, b), hn::Sub(hn::Mul(r, r), oc2));
        if (hn::AllFalse(df, hn::Ge(disc, hn::Zero(df)))) {  // most rays miss most spheres
            hn::Store(nan, df, sphere_t + i);
            continue;
        }
        const auto root = hn::Sqrt(disc);  // NaN when disc < 0: neither candidate passes
        const auto near = hn::Sub(hn::Neg(b), root);
        const auto far = hn::Sub(root, b);
        const auto near_in = hn::And(hn::Lt(lo, near), hn::Lt(near, hi));
        const auto far_in = hn::And(hn::Lt(lo, far), hn::Lt(far, hi));
        hn::Store(hn::IfThenElse(near_in, near, hn::IfThenElse(far_in, far, nan)), df, sphere_t + i);
    }
}

}  // namespace HWY_NAMESPACE
}  // namespace corvane
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace corvane {

HWY_EXPORT(LaneDistances);

void lane_distances(const QuadLanes& q, std::size_t quads, const SphereLanes& s, std::size_t spheres,
                    const Ray& ray, float t_min, float t_max, float* quad_t, float* sphere_t) {
    HWY_DYNAMIC_DISPATCH(LaneDistances)(q, quads, s, spheres, ray, t_min, t_max, quad_t, sphere_t);
}

}  // namespace corvane
#endif
