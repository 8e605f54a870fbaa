// The sampled materials on lanes, one line each in SampledMaterials, and
// the one place the integrator's loop meets them: each kind's lanes go
// through the BSDF step with that material's lobes, eval and sample.
//
// Included once per SIMD target from a file that includes foreach_target.h.
#if defined(CORVANE_SAMPLED_INL_HPP_) == defined(HWY_TARGET_TOGGLE)
#ifdef CORVANE_SAMPLED_INL_HPP_
#undef CORVANE_SAMPLED_INL_HPP_
#else
#define CORVANE_SAMPLED_INL_HPP_
#endif

#include <hwy/highway.h>

#include "accel/flat_scene.hpp"
#include "core/kinds.hpp"
#include "integrator/bsdf_step-inl.hpp"
#include "integrator/lanes-inl.hpp"
#include "integrator/materials/pbr_material-inl.hpp"
#include "integrator/scene_queries-inl.hpp"

HWY_BEFORE_NAMESPACE();
namespace corvane {
namespace HWY_NAMESPACE {

template <class... Materials>
struct MaterialList {};

using SampledMaterials = MaterialList<PbrMaterial>;

// The lanes of `hit` whose material is `Material` take its step; returns
// the lanes whose path ends.
template <class Material>
CORVANE_PHASE M SampledStep(const FlatScene& scene, LaneState& s, M hit, const HitLanes& h, QueryLog* log) {
    const Df df;
    const Di di;
    const M m = hn::And(hit, hn::RebindMask(df, hn::Eq(h.kind, hn::Set(di, lane_kind(Material::kKind)))));
    if (hn::AllFalse(df, m)) return m;
    return BsdfStep<Material>(scene, s, m, h, log);
}

template <class... Materials>
CORVANE_PHASE M SampledSteps(MaterialList<Materials...>, const FlatScene& scene, LaneState& s, M hit,
                             const HitLanes& h, QueryLog* log) {
    M ending = hn::FirstN(Df(), 0);
    ((ending = hn::Or(ending, SampledStep<Materials>(scene, s, hit, h, log))), ...);
    return ending;
}

// The lanes of `hit` whose material is sampled through its BSDF.
inline M SampledLanes(M hit, const HitLanes& h) {
    const Di di;
    return hn::And(hit, hn::RebindMask(Df(), hn::Gt(h.kind, hn::Set(di, lane_kind(kLastBuiltInMaterial)))));
}

}  // namespace HWY_NAMESPACE
}  // namespace corvane
HWY_AFTER_NAMESPACE();

#endif
