// The metallic-roughness material as the BSDF step reads it: its lobes at
// each lane's hit, and the glTF BRDF's eval and sample on lanes.
//
// Included once per SIMD target from a file that includes foreach_target.h.
#if defined(CORVANE_PBR_MATERIAL_INL_HPP_) == defined(HWY_TARGET_TOGGLE)
#ifdef CORVANE_PBR_MATERIAL_INL_HPP_
#undef CORVANE_PBR_MATERIAL_INL_HPP_
#else
#define CORVANE_PBR_MATERIAL_INL_HPP_
#endif

#include <hwy/highway.h>

#include "integrator/lanes-inl.hpp"
#include "core/kinds.hpp"
#include "integrator/materials/pbr_bsdf-inl.hpp"
#include "integrator/materials/pbr_layers-inl.hpp"
#include "integrator/materials/pbr_material.hpp"
#include "integrator/scene_queries-inl.hpp"

HWY_BEFORE_NAMESPACE();
namespace corvane {
namespace HWY_NAMESPACE {

struct PbrMaterial {
    static constexpr MaterialKind kKind = MaterialKind::pbr;
    using Lobes = PbrLobesLanes;
    static Lobes LobesAt(const HitLanes& h) {
        const V* f0 = &h.parameters[kSpecularF0Parameter];
        const V* coat_normal = &h.parameters[kClearcoatNormalParameter];
        const V* sheen = &h.parameters[kSheenColorParameter];
        return {h.albedo,
                h.parameters[kMetallicParameter],
                h.parameters[kRoughnessParameter],
                {f0[0], f0[1], f0[2]},
                h.parameters[kSpecularParameter],
                h.parameters[kClearcoatParameter],
                h.parameters[kClearcoatRoughnessParameter],
                {coat_normal[0], coat_normal[1], coat_normal[2]},
                {sheen[0], sheen[1], sheen[2]},
                h.parameters[kSheenRoughnessParameter]};
    }
    static BsdfValueLanes Eval(const Lobes& m, const V3& n, const V3& wo, const V3& wi) {
        return PbrLayeredEval(m, n, wo, wi);
    }
    static BsdfSampleLanes Sample(const Lobes& m, const V3& n, const V3& wo, V u_lobe, V u1, V u2, LaneState& s) {
        return PbrLayeredSample(m, n, wo, u_lobe, u1, u2, s.phi, s.sin_phi, s.cos_phi);
    }
};

}  // namespace HWY_NAMESPACE
}  // namespace corvane
HWY_AFTER_NAMESPACE();

#endif
