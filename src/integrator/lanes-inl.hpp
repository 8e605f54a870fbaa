// The integrator's lane state and the lane-wise vector and mask operations it
// is written in: Vec3's arithmetic in the same order, with exact IEEE
// operations only (never fused, never estimated).
//
// Included once per SIMD target from a file that includes foreach_target.h,
// or once for the static target (tests do, hence inline).
#if defined(CORVANE_LANES_INL_HPP_) == defined(HWY_TARGET_TOGGLE)
#ifdef CORVANE_LANES_INL_HPP_
#undef CORVANE_LANES_INL_HPP_
#else
#define CORVANE_LANES_INL_HPP_
#endif

#include <hwy/highway.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "corvane/math.hpp"
#include "core/phase.hpp"
#include "integrator/materials/sampled.hpp"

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
    alignas(64) float nx[kMaxLanes], ny[kMaxLanes], nz[kMaxLanes];     // geometric, against the ray
    alignas(64) float snx[kMaxLanes], sny[kMaxLanes], snz[kMaxLanes];  // shading, on the same side
    alignas(64) std::int32_t object[kMaxLanes];  // -1: none
    alignas(64) std::int32_t front[kMaxLanes];
    alignas(64) float ar[kMaxLanes], ag[kMaxLanes], ab[kMaxLanes];  // a textured diffuse hit's albedo
    alignas(64) std::int32_t textured[kMaxLanes];
    // A sampled material's triangle hit: its numbers, with its colour in
    // ar, ag, ab.
    alignas(64) float parameters[kSampledParameters][kMaxLanes];
    alignas(64) float er[kMaxLanes], eg[kMaxLanes], eb[kMaxLanes];  // emission
    alignas(64) std::int32_t primitive[kMaxLanes];  // the hit's primitive order, in scenes that weigh bounces
    // The density the last bounce was sampled with where it was off a
    // sampled material, else 0: what its next hit's emission is
    // weighed by against the light sampling.
    alignas(64) float bounce_pdf[kMaxLanes];
    alignas(64) float phi[kMaxLanes], sin_phi[kMaxLanes], cos_phi[kMaxLanes];
    // What the first non-specular hit of the path saw, once `seen` is set,
    // and the length of the specular path before it.
    alignas(64) float fr[kMaxLanes], fg[kMaxLanes], fb[kMaxLanes];  // albedo
    alignas(64) float fnx[kMaxLanes], fny[kMaxLanes], fnz[kMaxLanes];   // shading normal
    alignas(64) float inverse_distance[kMaxLanes];
    alignas(64) float travelled[kMaxLanes];
    alignas(64) std::int32_t seen[kMaxLanes];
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

inline V3 Load3(const float* x, const float* y, const float* z) {
    const Df df;
    return {hn::Load(df, x), hn::Load(df, y), hn::Load(df, z)};
}
inline void Store3(const V3& v, M m, float* x, float* y, float* z) {
    const Df df;
    hn::Store(hn::IfThenElse(m, v.x, hn::Load(df, x)), df, x);
    hn::Store(hn::IfThenElse(m, v.y, hn::Load(df, y)), df, y);
    hn::Store(hn::IfThenElse(m, v.z, hn::Load(df, z)), df, z);
}
inline V3 Add3(const V3& a, const V3& b) { return {hn::Add(a.x, b.x), hn::Add(a.y, b.y), hn::Add(a.z, b.z)}; }
inline V3 Sub3(const V3& a, const V3& b) { return {hn::Sub(a.x, b.x), hn::Sub(a.y, b.y), hn::Sub(a.z, b.z)}; }
inline V3 Mul3(const V3& a, V s) { return {hn::Mul(a.x, s), hn::Mul(a.y, s), hn::Mul(a.z, s)}; }
inline V3 Mul3(const V3& a, const V3& b) { return {hn::Mul(a.x, b.x), hn::Mul(a.y, b.y), hn::Mul(a.z, b.z)}; }
inline V Dot3(const V3& a, const V3& b) {
    return hn::Add(hn::Add(hn::Mul(a.x, b.x), hn::Mul(a.y, b.y)), hn::Mul(a.z, b.z));
}
inline V3 Cross3(const V3& a, const V3& b) {
    return {hn::Sub(hn::Mul(a.y, b.z), hn::Mul(a.z, b.y)), hn::Sub(hn::Mul(a.z, b.x), hn::Mul(a.x, b.z)),
            hn::Sub(hn::Mul(a.x, b.y), hn::Mul(a.y, b.x))};
}
inline V3 Normalize3(const V3& a) {
    const Df df;
    return Mul3(a, hn::Div(hn::Set(df, 1.0f), hn::Sqrt(Dot3(a, a))));
}
inline V3 Set3(Vec3 v) {
    const Df df;
    return {hn::Set(df, v.x), hn::Set(df, v.y), hn::Set(df, v.z)};
}

inline M MaskOf(const std::int32_t* lanes) {
    const Di di;
    return hn::RebindMask(Df(), hn::Ne(hn::Load(di, lanes), hn::Zero(di)));
}
inline void StoreMask(M m, std::int32_t* lanes) {
    const Di di;
    hn::Store(hn::VecFromMask(di, hn::RebindMask(di, m)), di, lanes);
}

// The shading normal: the geometric one unless the scene has meshes with
// vertex normals, which alone keep a shading normal of their own.
inline V3 ShadingNormal(const LaneState& s, bool smooth) {
    return smooth ? Load3(s.snx, s.sny, s.snz) : Load3(s.nx, s.ny, s.nz);
}

// count_emission = true in the lanes of `m`.
inline void SetCountEmission(LaneState& s, M m) {
    const Di di;
    hn::Store(hn::IfThenElse(hn::RebindMask(di, m), hn::Set(di, -1), hn::Load(di, s.count_emission)), di,
              s.count_emission);
}

// A mask of any vector of up to 32 lanes as bits, lane 0 lowest.
template <class D>
HWY_INLINE std::uint32_t MaskBitsOf(D d, hn::Mask<D> m) {
    std::uint8_t bytes[8] = {};
    hn::StoreMaskBits(d, m, bytes);
    std::uint32_t bits = 0;
    std::memcpy(&bits, bytes, sizeof bits);
    return bits;
}

// The mask as bits, lane 0 lowest.
inline std::uint32_t Bits(M m) { return MaskBitsOf(Df(), m); }

// std::fmax: a NaN operand gives way to the other.
inline V FMax(V a, V b) { return hn::IfThenElse(hn::IsNaN(a), b, hn::IfThenElse(hn::IsNaN(b), a, hn::Max(a, b))); }

// std::fmin: a NaN operand gives way to the other.
inline V FMin(V a, V b) { return hn::IfThenElse(hn::IsNaN(a), b, hn::IfThenElse(hn::IsNaN(b), a, hn::Min(a, b))); }

}  // namespace HWY_NAMESPACE
}  // namespace corvane
HWY_AFTER_NAMESPACE();

#endif
