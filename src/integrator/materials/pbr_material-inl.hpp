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

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "integrator/lanes-inl.hpp"
#include "core/kinds.hpp"
#include "integrator/materials/pbr_bsdf-inl.hpp"
#include "integrator/materials/pbr_layers-inl.hpp"
#include "integrator/materials/pbr_material.hpp"
#include "integrator/scene_queries-inl.hpp"
#include "libm/exp_log.hpp"

HWY_BEFORE_NAMESPACE();
namespace corvane {
namespace HWY_NAMESPACE {

// Beer-Lambert over the segment from the ray's origin to a hit on a
// solid's back (the path was inside it), lane by lane in the lanes of `m`:
// exp(-sigma t) per channel by the portable exponential, so that every
// build absorbs alike; 1 in the other lanes.
inline V3 AbsorbedInside(const HitLanes& h, const LaneState& s, M m) {
    const Df df;
    const V zero = hn::Zero(df);
    const V* sigma = &h.parameters[kAttenuationParameter];
    const M absorbs = hn::Or(hn::Or(hn::Gt(sigma[0], zero), hn::Gt(sigma[1], zero)), hn::Gt(sigma[2], zero));
    const M inside = hn::And(hn::AndNot(MaskOf(s.front), m), absorbs);
    alignas(64) float kept[3][kMaxLanes];
    for (auto& channel : kept) hn::Store(hn::Set(df, 1.0f), df, channel);
    if (hn::AllFalse(df, inside)) return Load3(kept[0], kept[1], kept[2]);
    alignas(64) float coefficient[3][kMaxLanes];
    for (std::size_t c = 0; c < 3; ++c) hn::Store(sigma[c], df, coefficient[c]);
    for (std::uint32_t bits = Bits(inside); bits != 0; bits &= bits - 1) {
        const auto i = static_cast<std::size_t>(std::countr_zero(bits));
        const Vec3 segment = v3(s.px[i] - s.ox[i], s.py[i] - s.oy[i], s.pz[i] - s.oz[i]);
        const float t = std::sqrt(dot(segment, segment));
        for (std::size_t c = 0; c < 3; ++c) kept[c][i] = portable_expf(-(coefficient[c][i] * t));
    }
    return Load3(kept[0], kept[1], kept[2]);
}

struct PbrMaterial {
    static constexpr MaterialKind kKind = MaterialKind::pbr;
    using Lobes = PbrLobesLanes;
    // A solid's index ratio is ior entering it (the front) and 1 / ior
    // leaving it.
    static Lobes LobesAt(const HitLanes& h, const LaneState& s) {
        Lobes lobes = CoreLobes(h);
        // In a scene of core materials alone the hits carry the first six
        // numbers; the layers' read as absent.
        if (h.parameters_used <= kCommonParameters) return lobes;
        const V ior = h.parameters[kIorParameter];
        lobes.transmission = h.parameters[kTransmissionParameter];
        lobes.eta = hn::IfThenElse(MaskOf(s.front), ior, hn::Div(hn::Set(Df(), 1.0f), ior));
        lobes.thin = hn::Lt(h.parameters[kAttenuationParameter], hn::Zero(Df()));
        lobes.clearcoat = h.parameters[kClearcoatParameter];
        lobes.clearcoat_roughness = h.parameters[kClearcoatRoughnessParameter];
        const V* coat_normal = &h.parameters[kClearcoatNormalParameter];
        lobes.clearcoat_normal = {coat_normal[0], coat_normal[1], coat_normal[2]};
        const V* sheen = &h.parameters[kSheenColorParameter];
        lobes.sheen_color = {sheen[0], sheen[1], sheen[2]};
        lobes.sheen_roughness = h.parameters[kSheenRoughnessParameter];
        return lobes;
    }
    // The core material's lobes: no transmission, coat nor sheen.
    static Lobes CoreLobes(const HitLanes& h) {
        const V zero = hn::Zero(Df());
        const V* f0 = &h.parameters[kSpecularF0Parameter];
        return {h.albedo,
                h.parameters[kMetallicParameter],
                h.parameters[kRoughnessParameter],
                {f0[0], f0[1], f0[2]},
                h.parameters[kSpecularParameter],
                zero,
                hn::Set(Df(), 1.5f),
                hn::FirstN(Df(), hn::Lanes(Df())),
                zero,
                zero,
                {zero, zero, zero},
                {zero, zero, zero},
                zero};
    }
    // What a solid's inside absorbed along the segment that met its back:
    // exp(-sigma t) per channel, 1 elsewhere.
    static V3 Absorbed(const HitLanes& h, const LaneState& s, M m) {
        if (h.parameters_used <= kAttenuationParameter) return Set3(v3(1.0f, 1.0f, 1.0f));
        return AbsorbedInside(h, s, m);
    }
    static M Transmits(const Lobes& m) { return hn::Gt(m.transmission, hn::Zero(Df())); }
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
