// The denoiser's row kernels on Highway's lanes: a row in full vectors, its
// last pixels one lane at a time through the same code. Every lane does the
// same exact IEEE operations in the same order, never fused (the build
// forbids contraction), so a pixel's value does not depend on the target,
// its lane or its neighbours' lanes.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "denoise/denoise_rows.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include <array>
#include <cstddef>

#include "denoise/denoise_rows.hpp"

// Defined once, though foreach_target.h includes this file once per target.
#ifndef CORVANE_DENOISE_ROWS_ONCE_
#define CORVANE_DENOISE_ROWS_ONCE_
namespace corvane {

// A tap of the 3x3 B-spline (1/4, 1/2, 1/4 in each direction): its offset
// in steps and its weight. Sums run in this order.
struct Tap {
    int dx;
    int dy;
    float h;
};
inline constexpr std::array<Tap, 9> kTaps = {{{-1, -1, 0.0625f}, {0, -1, 0.125f}, {1, -1, 0.0625f},
                                              {-1, 0, 0.125f}, {0, 0, 0.25f}, {1, 0, 0.125f},
                                              {-1, 1, 0.0625f}, {0, 1, 0.125f}, {1, 1, 0.0625f}}};

// One row of a set of planes: plane c of pixel x at base[c * stride + x],
// and a pixel dx, dy away `dy * pitch + dx` floats further.
struct Row {
    const float* base;
    std::ptrdiff_t stride;
    std::ptrdiff_t pitch;

    Row(const Planes& p, std::size_t y)
        : base(p.data() + p.at(0, 0, static_cast<std::ptrdiff_t>(y))), stride(static_cast<std::ptrdiff_t>(p.stride())),
          pitch(static_cast<std::ptrdiff_t>(p.pitch())) {}
    const float* plane(std::size_t c) const { return base + static_cast<std::ptrdiff_t>(c) * stride; }
    std::ptrdiff_t offset(int dx, int dy) const { return static_cast<std::ptrdiff_t>(dy) * pitch + dx; }
};

}  // namespace corvane
#endif

HWY_BEFORE_NAMESPACE();
namespace corvane {
namespace HWY_NAMESPACE {

namespace hn = hwy::HWY_NAMESPACE;

// The centre pixels' guides, loaded once for all their taps.
template <class D>
struct Centre {
    hn::Vec<D> a0, a1, a2, n0, n1, n2, z, slope_x, slope_y, depth_scale;
};

// The depth tolerance is a share of the centre's inverse depth: a step
// from a box to the wall behind it is a share of the distance, near or far.
template <class D>
HWY_INLINE Centre<D> LoadCentre(D d, const Row& g, std::ptrdiff_t x, const Weights& k) {
    const hn::Vec<D> z = hn::LoadU(d, g.plane(kInverseDepth) + x);
    const hn::Vec<D> tolerance = hn::Mul(z, hn::Set(d, k.depth));
    return {hn::LoadU(d, g.plane(kAlbedo) + x),
            hn::LoadU(d, g.plane(kAlbedo + 1) + x),
            hn::LoadU(d, g.plane(kAlbedo + 2) + x),
            hn::LoadU(d, g.plane(kNormal) + x),
            hn::LoadU(d, g.plane(kNormal + 1) + x),
            hn::LoadU(d, g.plane(kNormal + 2) + x),
            z,
            hn::LoadU(d, g.plane(kSlopeX) + x),
            hn::LoadU(d, g.plane(kSlopeY) + x),
            hn::Div(hn::Set(d, 1.0f), hn::Add(hn::Mul(tolerance, tolerance), hn::Set(d, kTiny)))};
}

template <class D>
HWY_INLINE hn::Vec<D> SquaredDistance(hn::Vec<D> a0, hn::Vec<D> a1, hn::Vec<D> a2, hn::Vec<D> b0, hn::Vec<D> b1,
                                      hn::Vec<D> b2) {
    const hn::Vec<D> d0 = hn::Sub(b0, a0);
    const hn::Vec<D> d1 = hn::Sub(b1, a1);
    const hn::Vec<D> d2 = hn::Sub(b2, a2);
    return hn::Add(hn::Add(hn::Mul(d0, d0), hn::Mul(d1, d1)), hn::Mul(d2, d2));
}

// How unlike the tap at q (offset ox, oy pixels) is to the centre by its
// features: albedo and normal distances, and how far its inverse depth is
// off the centre's plane, each over its tolerance, squared and summed.
template <class D>
HWY_INLINE hn::Vec<D> FeatureDistance(D d, const Centre<D>& c, const Row& g, std::ptrdiff_t q, float ox, float oy,
                                      const Weights& k) {
    const hn::Vec<D> albedo =
        SquaredDistance<D>(c.a0, c.a1, c.a2, hn::LoadU(d, g.plane(kAlbedo) + q), hn::LoadU(d, g.plane(kAlbedo + 1) + q),
                           hn::LoadU(d, g.plane(kAlbedo + 2) + q));
    const hn::Vec<D> normal =
        SquaredDistance<D>(c.n0, c.n1, c.n2, hn::LoadU(d, g.plane(kNormal) + q), hn::LoadU(d, g.plane(kNormal + 1) + q),
                           hn::LoadU(d, g.plane(kNormal + 2) + q));
    const hn::Vec<D> planar = hn::Add(hn::Add(c.z, hn::Mul(c.slope_x, hn::Set(d, ox))), hn::Mul(c.slope_y, hn::Set(d, oy)));
    const hn::Vec<D> dz = hn::Sub(hn::LoadU(d, g.plane(kInverseDepth) + q), planar);
    return hn::Add(hn::Add(hn::Mul(albedo, hn::Set(d, k.albedo)), hn::Mul(normal, hn::Set(d, k.normal))),
                   hn::Mul(hn::Mul(dz, dz), c.depth_scale));
}

// 1 for alike pixels, falling smoothly to exactly 0 at distance 1 and past
// it: (max(0, 1 - distance))^2, rational, so no exp to differ by a ulp.
template <class D>
HWY_INLINE hn::Vec<D> EdgeWeight(D d, hn::Vec<D> distance) {
    const hn::Vec<D> t = hn::Max(hn::Zero(d), hn::Sub(hn::Set(d, 1.0f), distance));
    return hn::Mul(t, t);
}

// An à-trous level's pixels x.. of one row (as many as d has lanes).
template <class D>
HWY_INLINE void LevelPixels(D d, const FilterJob& j, const Row& g, const Row& in, float* out, std::ptrdiff_t x) {
    using V = hn::Vec<D>;
    const Centre<D> centre = LoadCentre(d, g, x, j.weights);
    const float* c0 = in.plane(kColour);
    const float* c1 = in.plane(kColour + 1);
    const float* c2 = in.plane(kColour + 2);
    const float* var = in.plane(kVariance);
    const V r = hn::LoadU(d, c0 + x), gr = hn::LoadU(d, c1 + x), b = hn::LoadU(d, c2 + x);
    // The centre's noise sets how far a tap's colour may be.
    const V colour_scale = hn::Div(hn::Set(d, j.weights.colour), hn::Add(hn::LoadU(d, var + x), hn::Set(d, kTiny)));
    V sr = hn::Zero(d), sg = hn::Zero(d), sb = hn::Zero(d), sw = hn::Zero(d), sv = hn::Zero(d);
    for (const Tap& t : kTaps) {
        const std::ptrdiff_t q = x + in.offset(t.dx, t.dy) * j.step;
        const std::ptrdiff_t qg = x + g.offset(t.dx, t.dy) * j.step;
        const V qr = hn::LoadU(d, c0 + q), qgr = hn::LoadU(d, c1 + q), qb = hn::LoadU(d, c2 + q);
        const V colour = hn::Mul(SquaredDistance<D>(r, gr, b, qr, qgr, qb), colour_scale);
        const V features = FeatureDistance(d, centre, g, qg, static_cast<float>(t.dx * j.step),
                                           static_cast<float>(t.dy * j.step), j.weights);
        const V w = hn::Mul(hn::Set(d, t.h), EdgeWeight(d, hn::Add(features, colour)));
        sr = hn::Add(sr, hn::Mul(w, qr));
        sg = hn::Add(sg, hn::Mul(w, qgr));
        sb = hn::Add(sb, hn::Mul(w, qb));
        sw = hn::Add(sw, w);
        sv = hn::Add(sv, hn::Mul(hn::Mul(w, w), hn::LoadU(d, var + q)));
    }
    // The centre's own weight is its tap's, so sw is never 0.
    const std::ptrdiff_t stride = in.stride;
    hn::StoreU(hn::Div(sr, sw), d, out + kColour * stride + x);
    hn::StoreU(hn::Div(sg, sw), d, out + (kColour + 1) * stride + x);
    hn::StoreU(hn::Div(sb, sw), d, out + (kColour + 2) * stride + x);
    hn::StoreU(hn::Div(sv, hn::Mul(sw, sw)), d, out + kVariance * stride + x);
}

// The variance box's pixels x.. of one row; their colour as it is.
template <class D>
HWY_INLINE void VariancePixels(D d, const FilterJob& j, const Row& g, const Row& in, float* out, std::ptrdiff_t x) {
    using V = hn::Vec<D>;
    const Centre<D> centre = LoadCentre(d, g, x, j.weights);
    const float* var = in.plane(kVariance);
    V sw = hn::Zero(d), sv = hn::Zero(d);
    for (int dy = -j.radius; dy <= j.radius; ++dy) {
        for (int dx = -j.radius; dx <= j.radius; ++dx) {
            const V features = FeatureDistance(d, centre, g, x + g.offset(dx, dy), static_cast<float>(dx),
                                               static_cast<float>(dy), j.weights);
            const V w = EdgeWeight(d, features);
            sw = hn::Add(sw, w);
            sv = hn::Add(sv, hn::Mul(w, hn::LoadU(d, var + x + in.offset(dx, dy))));
        }
    }
    const std::ptrdiff_t stride = in.stride;
    for (std::size_t c = kColour; c < kColour + 3; ++c) {
        hn::StoreU(hn::LoadU(d, in.plane(c) + x), d, out + static_cast<std::ptrdiff_t>(c) * stride + x);
    }
    hn::StoreU(hn::Div(sv, sw), d, out + kVariance * stride + x);
}

template <class D>
HWY_INLINE void Pixels(D d, const FilterJob& j, const Row& g, const Row& in, float* out, std::ptrdiff_t x) {
    if (j.radius > 0) {
        VariancePixels(d, j, g, in, out, x);
    } else {
        LevelPixels(d, j, g, in, out, x);
    }
}

// Each row in full vectors, then its remaining pixels one lane at a time.
void FilterRows(const FilterJob& j, std::size_t first, std::size_t end) {
    const hn::ScalableTag<float> d;
    const hn::CappedTag<float, 1> one;
    const std::size_t lanes = hn::Lanes(d);
    for (std::size_t y = first; y < end; ++y) {
        const Row g(j.guides, y);
        const Row in(j.in, y);
        float* out = j.out.data() + j.out.at(0, 0, static_cast<std::ptrdiff_t>(y));
        std::size_t x = 0;
        for (; x + lanes <= j.grid.width; x += lanes) Pixels(d, j, g, in, out, static_cast<std::ptrdiff_t>(x));
        for (; x < j.grid.width; ++x) Pixels(one, j, g, in, out, static_cast<std::ptrdiff_t>(x));
    }
}

}  // namespace HWY_NAMESPACE
}  // namespace corvane
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace corvane {

HWY_EXPORT(FilterRows);

void filter_rows(const FilterJob& job, std::size_t first, std::size_t end) {
    HWY_DYNAMIC_DISPATCH(FilterRows)(job, first, end);
}

}  // namespace corvane
#endif
