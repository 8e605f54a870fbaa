// sheen_lobe.hpp's sheen on lanes: each lane does the scalar definition's
// operations in the same order and gives its bits.
//
// Included once per SIMD target from a file that includes foreach_target.h,
// or once for the static target (tests do, hence inline).
#if defined(CORVANE_SHEEN_LOBE_INL_HPP_) == defined(HWY_TARGET_TOGGLE)
#ifdef CORVANE_SHEEN_LOBE_INL_HPP_
#undef CORVANE_SHEEN_LOBE_INL_HPP_
#else
#define CORVANE_SHEEN_LOBE_INL_HPP_
#endif

#include <hwy/highway.h>

#include <cstddef>

#include "integrator/lanes-inl.hpp"
#include "integrator/materials/sheen_albedo_table.hpp"
#include "integrator/materials/sheen_lobe.hpp"
#include "libm/exp_log.hpp"

HWY_BEFORE_NAMESPACE();
namespace corvane {
namespace HWY_NAMESPACE {
namespace sheen_lanes {

inline V Splat(float x) { return hn::Set(Df(), x); }

inline V Largest(const V3& c) { return FMax(FMax(c.x, c.y), c.z); }

// cell_of: the table cell and the fraction across it.
struct Cell {
    VI index;
    V t;
};
inline Cell CellOf(V x) {
    const float last = static_cast<float>(kSheenAlbedoSize - 1);
    const V at = hn::Mul(FMin(FMax(x, hn::Zero(Df())), Splat(1.0f)), Splat(last));
    const VI index = hn::Min(hn::ConvertTo(Di(), at), hn::Set(Di(), kSheenAlbedoSize - 2));
    return {index, hn::Sub(at, hn::ConvertTo(Df(), index))};
}

inline V SheenAlbedo(V cosine, V roughness) {
    const Di di;
    const float* table = &kSheenAlbedo[0][0];
    const Cell c = CellOf(cosine);
    const Cell r = CellOf(roughness);
    const VI low = hn::Add(hn::Mul(r.index, hn::Set(di, kSheenAlbedoSize)), c.index);
    const VI high = hn::Add(low, hn::Set(di, kSheenAlbedoSize));
    const VI one = hn::Set(di, 1);
    const V l0 = hn::GatherIndex(Df(), table, low);
    const V l1 = hn::GatherIndex(Df(), table, hn::Add(low, one));
    const V h0 = hn::GatherIndex(Df(), table, high);
    const V h1 = hn::GatherIndex(Df(), table, hn::Add(high, one));
    const V a = hn::Add(l0, hn::Mul(hn::Sub(l1, l0), c.t));
    const V b = hn::Add(h0, hn::Mul(hn::Sub(h1, h0), c.t));
    return hn::Add(a, hn::Mul(hn::Sub(b, a), r.t));
}

inline V SheenCover(const V3& colour, V roughness, V n_wo, V n_wi) {
    const V tint = Largest(colour);
    const V one = Splat(1.0f);
    return FMin(hn::Sub(one, hn::Mul(tint, SheenAlbedo(n_wo, roughness))),
                hn::Sub(one, hn::Mul(tint, SheenAlbedo(n_wi, roughness))));
}

// portable_powf lane by lane: its bits are the scalar function's.
inline V PowLanes(V base, V exponent) {
    const Df df;
    alignas(64) float b[kMaxLanes];
    alignas(64) float e[kMaxLanes];
    hn::Store(base, df, b);
    hn::Store(exponent, df, e);
    for (std::size_t i = 0; i < hn::Lanes(df); ++i) b[i] = portable_powf(b[i], e[i]);
    return hn::Load(df, b);
}

inline V3 SheenFCos(const V3& colour, V roughness, V n_wo, V n_wi, V sin2_h) {
    const V alpha = FMax(hn::Mul(roughness, roughness), Splat(sheen_lobe::kMinSheenAlpha));
    const V inv_alpha = hn::Div(Splat(1.0f), alpha);
    const V power = PowLanes(sin2_h, hn::Mul(Splat(0.5f), inv_alpha));
    const V d = hn::Mul(hn::Mul(hn::Add(Splat(2.0f), inv_alpha), power), Splat(sheen_lobe::kInvTwoPi));
    const V vis = hn::Div(Splat(0.25f), hn::Sub(hn::Add(n_wi, n_wo), hn::Mul(n_wi, n_wo)));
    return Mul3(colour, hn::Mul(hn::Mul(d, vis), n_wi));
}

inline V SheenEstimate(const V3& colour, V roughness, V n_wo) {
    return hn::Mul(Largest(colour), SheenAlbedo(n_wo, roughness));
}

}  // namespace sheen_lanes
}  // namespace HWY_NAMESPACE
}  // namespace corvane
HWY_AFTER_NAMESPACE();

#endif
