// The glTF BRDF: the sampler draws exactly by the density eval reports (a
// chi-square goodness-of-fit), its weights are eval's f_cos / pdf, the BRDF
// is reciprocal, a white metal never reflects more than it receives, and
// every SIMD target gives the scalar definition's bits.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "integrator/pbr_bsdf_test.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include <algorithm>
#include <cstddef>

#include "integrator/materials/pbr_bsdf-inl.hpp"
#include "integrator/materials/dielectric_lobe.hpp"
#include "integrator/materials/pbr_layers-inl.hpp"
#include "integrator/materials/pbr_bsdf.hpp"

// Defined once, though foreach_target.h includes this file once per target.
#ifndef CORVANE_PBR_BSDF_TEST_CASES_
#define CORVANE_PBR_BSDF_TEST_CASES_
namespace corvane {

// Both functions' arguments, and what they gave.
struct BsdfCase {
    PbrLobes m;
    Vec3 n, wo, wi;
    float u_lobe, u1, u2;
};
struct BsdfResult {
    BsdfValue value;
    BsdfSample sample;
};

}  // namespace corvane
#endif

HWY_BEFORE_NAMESPACE();
namespace corvane {
namespace HWY_NAMESPACE {

constexpr std::size_t kFields = 33;
constexpr std::size_t kOutputs = 11;

inline V3 LoadField3(const float (*fields)[kMaxLanes], std::size_t first) {
    return Load3(fields[first], fields[first + 1], fields[first + 2]);
}

inline void StoreField3(const V3& v, float (*fields)[kMaxLanes], std::size_t first) {
    const Df df;
    hn::Store(v.x, df, fields[first]);
    hn::Store(v.y, df, fields[first + 1]);
    hn::Store(v.z, df, fields[first + 2]);
}

// PbrEval and PbrSample over the cases, a vector of them at a time (the last
// vector padded with the last case).
void EvalAndSampleOnLanes(const BsdfCase* cases, BsdfResult* results, std::size_t count) {
    const Df df;
    const std::size_t lanes = hn::Lanes(df);
    alignas(64) float in[kFields][kMaxLanes];
    alignas(64) float out[kOutputs][kMaxLanes];
    alignas(64) float angles[3][kMaxLanes];
    for (std::size_t first = 0; first < count; first += lanes) {
        for (std::size_t i = 0; i < lanes; ++i) {
            const BsdfCase& c = cases[std::min(first + i, count - 1)];
            const float fields[kFields] = {c.m.base_color.x, c.m.base_color.y, c.m.base_color.z, c.m.metallic,
                                           c.m.roughness,    c.n.x,            c.n.y,            c.n.z,
                                           c.wo.x,           c.wo.y,           c.wo.z,           c.wi.x,
                                           c.wi.y,           c.wi.z,           c.u_lobe,         c.u1,
                                           c.u2,             c.m.specular_f0.x, c.m.specular_f0.y, c.m.specular_f0.z,
                                           c.m.specular,     c.m.transmission, c.m.eta,          c.m.thin ? 1.0f : 0.0f,
                                           c.m.clearcoat,    c.m.clearcoat_roughness,
                                           c.m.clearcoat_normal.x, c.m.clearcoat_normal.y, c.m.clearcoat_normal.z,
                                           c.m.sheen_color.x, c.m.sheen_color.y, c.m.sheen_color.z,
                                           c.m.sheen_roughness};
            for (std::size_t k = 0; k < kFields; ++k) in[k][i] = fields[k];
        }
        const PbrLobesLanes m{LoadField3(in, 0),    hn::Load(df, in[3]),  hn::Load(df, in[4]),
                              LoadField3(in, 17),   hn::Load(df, in[20]), hn::Load(df, in[21]),
                              hn::Load(df, in[22]), hn::Gt(hn::Load(df, in[23]), hn::Zero(df)),
                              hn::Load(df, in[24]), hn::Load(df, in[25]), LoadField3(in, 26),
                              LoadField3(in, 29),   hn::Load(df, in[32])};
        const V3 n = LoadField3(in, 5);
        const V3 wo = LoadField3(in, 8);
        const BsdfValueLanes value = PbrLayeredEval(m, n, wo, LoadField3(in, 11));
        const BsdfSampleLanes sample = PbrLayeredSample(m, n, wo, hn::Load(df, in[14]), hn::Load(df, in[15]),
                                                 hn::Load(df, in[16]), angles[0], angles[1], angles[2]);
        StoreField3(value.f_cos, out, 0);
        hn::Store(value.pdf, df, out[3]);
        StoreField3(sample.wi, out, 4);
        StoreField3(sample.weight, out, 7);
        hn::Store(sample.pdf, df, out[10]);
        for (std::size_t i = 0; i < lanes && first + i < count; ++i) {
            results[first + i] = {{v3(out[0][i], out[1][i], out[2][i]), out[3][i]},
                                  {v3(out[4][i], out[5][i], out[6][i]), v3(out[7][i], out[8][i], out[9][i]),
                                   out[10][i], false}};
        }
    }
}

}  // namespace HWY_NAMESPACE
}  // namespace corvane
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
#include <gtest/gtest.h>

#include <hwy/targets.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "integrator/sampling.hpp"

namespace corvane {

HWY_EXPORT(EvalAndSampleOnLanes);

namespace {

constexpr double kPi = 3.14159265358979323846;

// The tests' own orthonormal basis about a unit normal (not the sampler's).
struct Basis {
    Vec3 t, b, n;

    explicit Basis(Vec3 normal) : n(normal) {
        const Vec3 a = std::fabs(n.z) < 0.9f ? v3(0.0f, 0.0f, 1.0f) : v3(1.0f, 0.0f, 0.0f);
        t = normalize(cross(a, n));
        b = cross(n, t);
    }
    Vec3 world(double x, double y, double z) const {
        return t * static_cast<float>(x) + b * static_cast<float>(y) + n * static_cast<float>(z);
    }
    Vec3 local(Vec3 d) const { return v3(dot(d, t), dot(d, b), dot(d, n)); }
};

// A unit direction at polar cosine `c` and azimuth `phi` about unit n.
Vec3 about(Vec3 n, double c, double phi) {
    const double s = std::sqrt(std::max(0.0, 1.0 - c * c));
    return normalize(Basis(n).world(s * std::cos(phi), s * std::sin(phi), c));
}

Vec3 zenith_direction(double c, double phi) { return about(v3(0.0f, 0.0f, 1.0f), c, phi); }

std::uint32_t bits(float x) {
    std::uint32_t b = 0;
    std::memcpy(&b, &x, sizeof b);
    return b;
}

// Bit for bit, any NaN matching any NaN.
bool same(float a, float b) { return (a != a && b != b) || bits(a) == bits(b); }
bool same(Vec3 a, Vec3 b) { return same(a.x, b.x) && same(a.y, b.y) && same(a.z, b.z); }
bool same(const BsdfResult& a, const BsdfResult& b) {
    return same(a.value.f_cos, b.value.f_cos) && same(a.value.pdf, b.value.pdf) && same(a.sample.wi, b.sample.wi) &&
           same(a.sample.weight, b.sample.weight) && same(a.sample.pdf, b.sample.pdf);
}

bool finite(Vec3 v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

BsdfResult scalar(const BsdfCase& c) {
    return {pbr_eval(c.m, c.n, c.wo, c.wi), pbr_sample(c.m, c.n, c.wo, c.u_lobe, c.u1, c.u2)};
}

// The dielectric layer's F0 and weight: the default, none at all (ior 1,
// specular 0), a tinted partial one, and one that reflects everything.
struct Layer {
    Vec3 f0;
    float specular;
};
constexpr Layer kLayers[] = {{v3(0.04f, 0.04f, 0.04f), 1.0f},
                             {v3(0.0f, 0.0f, 0.0f), 0.0f},
                             {v3(0.2f, 0.9f, 0.05f), 0.6f},
                             {v3(1.0f, 1.0f, 1.0f), 1.0f}};

PbrLobes lobes(Vec3 colour, float metallic, float roughness, const Layer& layer) {
    return {colour, metallic, roughness, layer.f0, layer.specular};
}

// The base's transmitting share and what lies behind it: none, a thin wall,
// a solid entered (glass's 1.5), a solid left with part of the base diffuse.
struct Base {
    float transmission;
    float eta;
    bool thin;
};
constexpr Base kBases[] = {{0.0f, 1.5f, true}, {1.0f, 1.5f, true}, {1.0f, 1.5f, false}, {0.5f, 1.0f / 1.5f, false}};

PbrLobes with_base(PbrLobes m, const Base& base) {
    m.transmission = base.transmission;
    m.eta = base.eta;
    m.thin = base.thin;
    return m;
}

bool transmits(const PbrLobes& m) { return m.transmission > 0.0f; }

// A clear coat and a sheen over the base: none, a smooth full coat, a rough
// partial one, a sheen, and both.
struct Layering {
    float clearcoat = 0.0f, clearcoat_roughness = 0.0f;
    Vec3 sheen_color{};
    float sheen_roughness = 0.0f;
};
constexpr Layering kLayerings[] = {{},
                                   {1.0f, 0.1f, {}, 0.0f},  // 0.1: alpha 0.01, a near mirror
                                   {0.5f, 0.6f, {}, 0.0f},
                                   {0.0f, 0.0f, {0.9f, 0.6f, 0.3f}, 0.5f},
                                   {0.8f, 0.2f, {1.0f, 1.0f, 1.0f}, 0.9f}};

PbrLobes layered(PbrLobes m, const Layering& l) {
    m.clearcoat = l.clearcoat;
    m.clearcoat_roughness = l.clearcoat_roughness;
    m.sheen_color = l.sheen_color;
    m.sheen_roughness = l.sheen_roughness;
    return m;
}

// Any material: random colour, metal, roughness and layer.
PbrLobes random_lobes(Rng& rng, float roughness) {
    const float r = rng.next_f32();
    const float g = rng.next_f32();
    const float b = rng.next_f32();
    const float metallic = rng.next_f32();
    const float f0 = rng.next_f32();
    const float tint = rng.next_f32();
    const float specular = rng.next_f32();
    const PbrLobes base = lobes(v3(r, g, b), metallic, roughness, {v3(f0, f0 * tint, tint), specular});
    const float coat = rng.next_f32();
    const float coat_roughness = rng.next_f32();
    const float sheen = rng.next_f32();
    const float sheen_roughness = rng.next_f32();
    // A coat, a sheen, both or neither, a quarter of the time each.
    const float weight = coat < 0.5f ? 0.0f : 2.0f * coat - 1.0f;
    const Vec3 tint_of_sheen = sheen < 0.5f ? Vec3{} : v3(sheen, tint, f0);
    return layered(base, {weight, coat_roughness, tint_of_sheen, sheen_roughness});
}

// Every corner of the domain: normals on and off the axes (both tangent
// frames), directions head-on, grazing, at and around the below-surface
// cut-off and below, roughness 0 to 1, black to white, dielectric to metal,
// every layer, draws at both ends of the generator's range and between.
std::vector<BsdfCase> dense_cases() {
    const Vec3 normals[] = {v3(0.0f, 0.0f, 1.0f), v3(1.0f, 0.0f, 0.0f), v3(0.0f, -1.0f, 0.0f),
                            normalize(v3(0.3f, 0.9f, -0.2f)), normalize(v3(-0.95f, 0.2f, 0.1f))};
    const double cosines[] = {1.0, 0.9, 0.5, 0.1, 1e-2, 1e-3, 2e-6, 1e-6, 5e-7, 0.0, -1e-3, -0.4};
    const double azimuths[] = {0.0, kPi, 1.3};
    const float roughnesses[] = {0.0f, 0.005f, 0.1f, 0.5f, 1.0f};
    const float metals[] = {0.0f, 0.5f, 1.0f};
    const Vec3 colours[] = {v3(1.0f, 1.0f, 1.0f), v3(0.0f, 0.0f, 0.0f), v3(0.9f, 0.4f, 0.1f)};
    const float last = 0.99999994f;  // the generator's largest draw
    const float fixed[][3] = {{0.0f, 0.0f, 0.0f}, {last, last, last}, {0.5f, 5.9604645e-8f, 0.25f}, {0.05f, last, 0.0f}};
    Rng rng{row_seed(3, 5)};
    std::vector<BsdfCase> cases;
    std::size_t k = 0;
    for (const Vec3 n : normals)
        for (const double co : cosines)
            for (const double ci : cosines)
                for (const double phi : azimuths)
                    for (const float roughness : roughnesses)
                        for (const float metallic : metals)
                            for (const Vec3 colour : colours) {
                                float u[3] = {fixed[k % 4][0], fixed[k % 4][1], fixed[k % 4][2]};
                                if (k % 5 == 4) {
                                    for (float& draw : u) draw = rng.next_f32();
                                }
                                ++k;
                                const Layer& layer = kLayers[(k / 5) % 4];
                                const Base& base = kBases[(k / 3) % 4];
                                const Layering& layering = kLayerings[(k / 3) % 5];
                                cases.push_back({with_base(layered(lobes(colour, metallic, roughness, layer), layering), base),
                                                 n, about(n, co, 0.4), about(n, ci, phi), u[0], u[1], u[2]});
                            }
    return cases;
}

TEST(PbrBsdf, ScalarValuesStayFiniteAndBelowTheSurfaceGiveOnlyTransmission) {
    for (const BsdfCase& c : dense_cases()) {
        const BsdfResult r = scalar(c);
        ASSERT_TRUE(finite(r.value.f_cos) && std::isfinite(r.value.pdf) && finite(r.sample.weight) &&
                    finite(r.sample.wi) && std::isfinite(r.sample.pdf))
            << "roughness " << c.m.roughness << ", cos wo " << dot(c.n, c.wo) << ", cos wi " << dot(c.n, c.wi);
        const bool through = transmits(c.m) && dot(c.n, c.wo) > pbr_bsdf::kMinCosine && dot(c.n, c.wi) < -pbr_bsdf::kMinCosine;
        const bool below = !(dot(c.n, c.wo) > pbr_bsdf::kMinCosine && dot(c.n, c.wi) > pbr_bsdf::kMinCosine);
        if (through) {
            EXPECT_GE(r.value.pdf, 0.0f);
        } else if (below) {
            EXPECT_EQ(r.value.pdf, 0.0f);
            EXPECT_EQ(r.value.f_cos, Vec3{});
        } else {
            EXPECT_GT(r.value.pdf, 0.0f);
        }
        if (r.sample.pdf == 0.0f) {
            EXPECT_EQ(r.sample.weight, Vec3{});
            EXPECT_EQ(r.sample.wi, Vec3{});
        } else if (transmits(c.m)) {
            EXPECT_GT(std::fabs(dot(c.n, r.sample.wi)), pbr_bsdf::kMinCosine);
            EXPECT_NEAR(length(r.sample.wi), 1.0f, 1e-6f);
        } else {
            EXPECT_GT(dot(c.n, r.sample.wi), pbr_bsdf::kMinCosine);
            EXPECT_NEAR(length(r.sample.wi), 1.0f, 1e-6f);
        }
        EXPECT_FALSE(r.sample.delta) << "the smoothest lobe is still not a delta";
    }
}

TEST(PbrBsdf, LanesGiveTheScalarBitsOnEverySimdTarget) {
    const std::vector<BsdfCase> cases = dense_cases();
    std::vector<BsdfResult> want(cases.size());
    std::size_t drawn = 0;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        want[i] = scalar(cases[i]);
        drawn += want[i].sample.pdf > 0.0f;
    }
    ASSERT_GT(drawn, cases.size() / 4) << "the table draws directions too";
    std::vector<BsdfResult> got(cases.size());
    for (const std::int64_t target : hwy::SupportedAndGeneratedTargets()) {
        SCOPED_TRACE(hwy::TargetName(target));
        hwy::SetSupportedTargetsForTest(target);
        HWY_DYNAMIC_DISPATCH(EvalAndSampleOnLanes)(cases.data(), got.data(), cases.size());
        for (std::size_t i = 0; i < cases.size(); ++i) {
            const BsdfCase& c = cases[i];
            ASSERT_TRUE(same(got[i], want[i]))
                << "case " << i << ": roughness " << c.m.roughness << ", metallic " << c.m.metallic << ", cos wo "
                << dot(c.n, c.wo) << ", cos wi " << dot(c.n, c.wi) << ", draws " << c.u_lobe << " " << c.u1 << " "
                << c.u2;
        }
    }
    hwy::SetSupportedTargetsForTest(0);
}

TEST(PbrBsdf, SampleWeightIsEvalsValueOverItsPdf) {
    Rng rng{row_seed(11, 4)};
    int drawn = 0;
    for (int i = 0; i < 20000; ++i) {
        const Vec3 n = normalize(v3(rng.next_f32() - 0.5f, rng.next_f32() - 0.5f, rng.next_f32() - 0.5f));
        const Vec3 wo = about(n, rng.next_f32(), 6.0 * rng.next_f32());
        const PbrLobes m = with_base(random_lobes(rng, rng.next_f32()), kBases[i % 4]);
        const float u_lobe = rng.next_f32();
        const float u1 = rng.next_f32();
        const float u2 = rng.next_f32();
        const BsdfSample s = pbr_sample(m, n, wo, u_lobe, u1, u2);
        if (s.pdf == 0.0f) continue;
        ++drawn;
        const BsdfValue v = pbr_eval(m, n, wo, s.wi);
        ASSERT_EQ(s.pdf, v.pdf);
        ASSERT_EQ(s.weight, v3(v.f_cos.x / v.pdf, v.f_cos.y / v.pdf, v.f_cos.z / v.pdf));
    }
    EXPECT_GT(drawn, 15000);
}

TEST(PbrBsdf, IsReciprocal) {
    Rng rng{row_seed(2, 9)};
    const Vec3 n = normalize(v3(0.2f, -0.7f, 0.4f));
    for (int i = 0; i < 20000; ++i) {
        const float roughness = i % 7 == 0 ? 0.0f : rng.next_f32();
        const PbrLobes m = random_lobes(rng, roughness);
        const Vec3 a = about(n, rng.next_f32(), 6.3 * rng.next_f32());
        const Vec3 b = about(n, rng.next_f32(), 6.3 * rng.next_f32());
        const float cos_a = dot(n, a);
        const float cos_b = dot(n, b);
        if (!(cos_a > pbr_bsdf::kMinCosine && cos_b > pbr_bsdf::kMinCosine)) continue;
        // f(a, b) cos_b cos_a against f(b, a) cos_a cos_b.
        const Vec3 ab = pbr_eval(m, n, a, b).f_cos * cos_a;
        const Vec3 ba = pbr_eval(m, n, b, a).f_cos * cos_b;
        for (int k = 0; k < 3; ++k) ASSERT_NEAR(ab.get(k), ba.get(k), 1e-6f * std::fabs(ab.get(k))) << i;
    }
}

// Q(a, x), the regularised upper incomplete gamma function (Numerical
// Recipes' series and continued fraction): a chi-square statistic's p-value
// is Q(dof / 2, statistic / 2).
double upper_gamma(double a, double x) {
    if (x <= 0.0) return 1.0;
    const double prefix = std::exp(-x + a * std::log(x) - std::lgamma(a));
    if (x < a + 1.0) {
        double term = 1.0 / a;
        double sum = term;
        for (int k = 1; k < 100000 && std::fabs(term) > std::fabs(sum) * 1e-15; ++k) {
            term *= x / (a + k);
            sum += term;
        }
        return 1.0 - sum * prefix;
    }
    const double tiny = 1e-300;
    double b = x + 1.0 - a;
    double c = 1.0 / tiny;
    double d = 1.0 / b;
    double h = d;
    for (int k = 1; k < 100000; ++k) {
        const double an = -k * (k - a);
        b += 2.0;
        d = an * d + b;
        d = std::fabs(d) < tiny ? tiny : d;
        c = b + an / c;
        c = std::fabs(c) < tiny ? tiny : c;
        d = 1.0 / d;
        const double delta = d * c;
        h *= delta;
        if (std::fabs(delta - 1.0) < 1e-15) break;
    }
    return h * prefix;
}

TEST(PbrBsdf, ChiSquarePValues) {
    EXPECT_NEAR(upper_gamma(1.0, 2.0), std::exp(-2.0), 1e-12);  // dof 2: exp(-x/2)
    EXPECT_NEAR(upper_gamma(0.5, 1.92072941 / 2.0), 0.16586, 1e-4);
    // The tables' 99th percentiles of 100 and 1000 degrees of freedom.
    EXPECT_NEAR(upper_gamma(50.0, 135.807 / 2.0), 0.01, 1e-4);
    EXPECT_NEAR(upper_gamma(500.0, 1106.969 / 2.0), 0.01, 1e-4);
}

// The chi-square test's bins: polar cosine about the normal and azimuth in
// the tests' basis, plus one bin for the draws that give no direction.
constexpr int kCosineBins = 32;
constexpr int kAzimuthBins = 64;
constexpr int kBins = 2 * kCosineBins * kAzimuthBins + 1;  // above, then below

// The integral of a pdf over the bin [c0, c1] x [phi0, phi1], by 4x4-point
// Gauss-Legendre in (t, phi) with c = 1 - t^2 (so that a lobe about the
// normal stays resolved), refined where halving the cells changes it.
struct BinIntegrator {
    const PbrLobes& m;
    const Basis& basis;
    Vec3 wo;
    double side = 1.0;  // -1: the bins below the surface, by |cosine|

    double density(double t, double phi) const {
        const double s = t * std::sqrt(2.0 - t * t);
        const Vec3 wi = basis.world(s * std::cos(phi), s * std::sin(phi), side * (1.0 - t * t));
        return pbr_eval(m, basis.n, wo, wi).pdf * 2.0 * t;  // dc = 2t dt
    }

    double rule(double t0, double t1, double p0, double p1) const {
        static const double nodes[4] = {-0.8611363115940526, -0.3399810435848563, 0.3399810435848563,
                                        0.8611363115940526};
        static const double weights[4] = {0.3478548451374538, 0.6521451548625461, 0.6521451548625461,
                                          0.3478548451374538};
        const double ht = 0.5 * (t1 - t0);
        const double hp = 0.5 * (p1 - p0);
        double sum = 0.0;
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j)
                sum += weights[i] * weights[j] * density(t0 + ht * (1.0 + nodes[i]), p0 + hp * (1.0 + nodes[j]));
        return sum * ht * hp;
    }

    double refine(double t0, double t1, double p0, double p1, double whole, int depth) const {
        const double tm = 0.5 * (t0 + t1);
        const double pm = 0.5 * (p0 + p1);
        const double parts[4] = {rule(t0, tm, p0, pm), rule(tm, t1, p0, pm), rule(t0, tm, pm, p1),
                                 rule(tm, t1, pm, p1)};
        const double sum = (parts[0] + parts[1]) + (parts[2] + parts[3]);
        if (depth == 0 || std::fabs(sum - whole) < 1e-9 + 1e-5 * sum) return sum;
        return refine(t0, tm, p0, pm, parts[0], depth - 1) + refine(tm, t1, p0, pm, parts[1], depth - 1) +
               refine(t0, tm, pm, p1, parts[2], depth - 1) + refine(tm, t1, pm, p1, parts[3], depth - 1);
    }

    double over_bin(double c0, double c1, double p0, double p1) const {
        const double t0 = std::sqrt(1.0 - c1);
        const double t1 = std::sqrt(1.0 - c0);
        return refine(t0, t1, p0, p1, rule(t0, t1, p0, p1), 6);
    }
};

int bin_of(const BsdfSample& s, const Basis& basis) {
    if (s.pdf == 0.0f) return kBins - 1;
    const Vec3 wi = basis.local(s.wi);
    const double phi = std::atan2(static_cast<double>(wi.y), static_cast<double>(wi.x));
    const int ci = std::min(static_cast<int>(std::fabs(wi.z) * kCosineBins), kCosineBins - 1);
    const int pi = std::min(static_cast<int>((phi + kPi) / (2.0 * kPi) * kAzimuthBins), kAzimuthBins - 1);
    return (wi.z < 0.0f ? kCosineBins * kAzimuthBins : 0) + ci * kAzimuthBins + pi;
}

struct ChiSquare {
    double statistic = 0.0;
    int dof = -1;
    bool impossible_draw = false;  // a draw where the density is zero
};

// Pearson's statistic, bins expecting fewer than 5 draws pooled into one.
ChiSquare chi_square(const std::vector<double>& expected, const std::vector<double>& observed) {
    ChiSquare r;
    double pooled_expected = 0.0;
    double pooled_observed = 0.0;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        if (expected[i] <= 0.0 && observed[i] > 0.0) r.impossible_draw = true;
        if (expected[i] < 5.0) {
            pooled_expected += expected[i];
            pooled_observed += observed[i];
            continue;
        }
        const double diff = observed[i] - expected[i];
        r.statistic += diff * diff / expected[i];
        ++r.dof;
    }
    if (pooled_expected >= 5.0) {
        const double diff = pooled_observed - pooled_expected;
        r.statistic += diff * diff / pooled_expected;
        ++r.dof;
    } else if (pooled_observed > 5.0 + 5.0 * pooled_expected) {
        r.impossible_draw = true;
    }
    return r;
}

// The chi-square statistic of `draws` directions drawn for (m, n, wo)
// against the expectations integrated from eval's pdf.
ChiSquare chi_square_of_draws(const PbrLobes& m, const Basis& basis, Vec3 wo, int draws, std::uint32_t seed) {
    std::vector<double> expected(kBins, 0.0);
    double total = 0.0;
    for (const int half : {0, 1}) {
        // An opaque material has nothing below to integrate.
        if (half == 1 && !transmits(m)) break;
        const BinIntegrator integrate{m, basis, wo, half == 0 ? 1.0 : -1.0};
        for (int ci = 0; ci < kCosineBins; ++ci)
            for (int pi = 0; pi < kAzimuthBins; ++pi) {
                const double p = integrate.over_bin(
                    static_cast<double>(ci) / kCosineBins, static_cast<double>(ci + 1) / kCosineBins,
                    -kPi + 2.0 * kPi * pi / kAzimuthBins, -kPi + 2.0 * kPi * (pi + 1) / kAzimuthBins);
                expected[half * kCosineBins * kAzimuthBins + ci * kAzimuthBins + pi] = p * draws;
                total += p;
            }
    }
    EXPECT_LE(total, 1.0 + 1e-4) << "the density over the sphere";
    expected[kBins - 1] = std::max(0.0, 1.0 - total) * draws;
    std::vector<double> observed(kBins, 0.0);
    Rng rng{row_seed(17, seed)};
    for (int i = 0; i < draws; ++i) {
        const float u_lobe = rng.next_f32();
        const float u1 = rng.next_f32();
        const float u2 = rng.next_f32();
        observed[bin_of(pbr_sample(m, basis.n, wo, u_lobe, u1, u2), basis)] += 1.0;
    }
    return chi_square(expected, observed);
}

// The sampler's draws for m, seen from `degrees` off n at `azimuth`, fit
// eval's pdf at the significance `per_case`.
void expect_draws_fit_the_pdf(const PbrLobes& m, Vec3 n, double degrees, double azimuth, std::uint32_t seed,
                              double per_case) {
    const Basis basis(n);
    const Vec3 wo = about(n, std::cos(degrees * kPi / 180.0), azimuth);
    const ChiSquare x = chi_square_of_draws(m, basis, wo, 400000, seed);
    EXPECT_FALSE(x.impossible_draw);
    ASSERT_GT(x.dof, 0);
    const double p_value = upper_gamma(0.5 * x.dof, 0.5 * x.statistic);
    EXPECT_GT(p_value, per_case) << "chi-square " << x.statistic << " on " << x.dof << " dof";
}

TEST(PbrBsdf, SamplesFollowEvalsPdfChiSquare) {
    struct View {
        Vec3 n;
        double degrees;  // wo from the normal
        double azimuth;
    };
    // Both of the sampler's tangent frames: about z, and about a normal
    // with |n.x| > 0.9.
    const View views[] = {{v3(0.0f, 0.0f, 1.0f), 0.0, 0.0},
                          {v3(0.0f, 0.0f, 1.0f), 30.0, 0.0},
                          {v3(0.0f, 0.0f, 1.0f), 60.0, 0.0},
                          {v3(0.0f, 0.0f, 1.0f), 85.0, 0.0},
                          {normalize(v3(-0.95f, 0.2f, 0.1f)), 60.0, 0.7}};
    const float roughnesses[] = {0.1f, 0.3f, 0.6f, 1.0f};  // 0.1: alpha 0.01, a near mirror
    const float metals[] = {0.0f, 0.5f, 1.0f};
    // Every view, roughness and metal with the default layer; the other
    // layers (which move the share of each lobe) on a dielectric and a mix.
    struct Case {
        View view;
        float roughness, metallic;
        Layer layer;
        Layering layering{};
    };
    std::vector<Case> table;
    for (const View& view : views)
        for (const float roughness : roughnesses) {
            for (const float metallic : metals) table.push_back({view, roughness, metallic, kLayers[0]});
            if (roughness == 0.1f || roughness == 0.6f) {
                for (const Layer& layer : {kLayers[1], kLayers[2], kLayers[3]}) {
                    for (const float metallic : {0.0f, 0.5f}) table.push_back({view, roughness, metallic, layer});
                }
                // The coat's and the sheen's lobes join the mixture.
                for (std::size_t l = 1; l < std::size(kLayerings); ++l) {
                    table.push_back({view, roughness, 0.0f, kLayers[0], kLayerings[l]});
                }
            }
        }
    const double significance = 0.01;
    const double per_case = 1.0 - std::pow(1.0 - significance, 1.0 / static_cast<double>(table.size()));  // Sidak
    std::uint32_t seed = 0;
    for (const auto& [view, roughness, metallic, layer, layering] : table) {
        SCOPED_TRACE(testing::Message() << "n " << view.n.x << " " << view.n.y << " " << view.n.z << ", "
                                        << view.degrees << " degrees, roughness " << roughness
                                        << ", metallic " << metallic << ", F0 " << layer.f0.x << " "
                                        << layer.f0.y << " " << layer.f0.z << ", specular " << layer.specular
                                        << ", clearcoat " << layering.clearcoat << " rough "
                                        << layering.clearcoat_roughness << ", sheen " << layering.sheen_color.x
                                        << " rough " << layering.sheen_roughness);
        const PbrLobes m = layered(lobes(v3(0.8f, 0.5f, 0.3f), metallic, roughness, layer), layering);
        expect_draws_fit_the_pdf(m, view.n, view.degrees, view.azimuth, ++seed, per_case);
    }
}

// Directional albedo, the integral of f_cos over wi, as the mean of the
// sampler's weights (a draw with no direction weighs 0), with its standard
// error; a transmitted weight counts `below` times (a solid's eta^2 undoes
// the radiance's squeeze across its surface: energy, not radiance).
struct Albedo {
    double mean = 0.0;
    double error = 0.0;
};

Albedo directional_albedo(const PbrLobes& m, double degrees, int draws, double below = 1.0) {
    const double theta = degrees * kPi / 180.0;
    const Vec3 wo = zenith_direction(std::cos(theta), 0.0);
    Rng rng{row_seed(23, static_cast<std::uint64_t>(degrees))};
    double sum = 0.0;
    double squares = 0.0;
    for (int i = 0; i < draws; ++i) {
        const float u_lobe = rng.next_f32();
        const float u1 = rng.next_f32();
        const float u2 = rng.next_f32();
        const BsdfSample s = pbr_sample(m, v3(0.0f, 0.0f, 1.0f), wo, u_lobe, u1, u2);
        const double w = s.weight.y * (s.wi.z < 0.0f ? below : 1.0);
        sum += w;
        squares += w * w;
    }
    const double mean = sum / draws;
    return {mean, std::sqrt(std::max(0.0, squares / draws - mean * mean) / draws)};
}

// A white surface in a white world: a white metal returns at most what
// reaches it, at every roughness and incidence. So does the white
// dielectric head-on; towards grazing incidence glTF's mix of a
// (1 - F(v.h))-darkened base and F(v.h) specular returns more (up to 1.85 at
// 89 degrees on a smooth surface), which is the model's own and is printed
// with the rest. The table printed is docs/materials.md's.
TEST(PbrBsdf, WhiteFurnace) {
    const float roughnesses[] = {0.0f, 0.1f, 0.25f, 0.5f, 0.75f, 1.0f};
    const double incidences[] = {0.0, 30.0, 60.0, 75.0, 85.0, 89.0};
    const int draws = 200000;
    for (const float metallic : {1.0f, 0.0f}) {
        std::printf("metallic %.0f, base colour 1: directional albedo at incidence", metallic);
        for (const double degrees : incidences) std::printf(" %4.0f", degrees);
        std::printf(" degrees\n");
        for (const float roughness : roughnesses) {
            std::printf("  roughness %.2f:", roughness);
            for (const double degrees : incidences) {
                const Albedo a = directional_albedo({v3(1.0f, 1.0f, 1.0f), metallic, roughness}, degrees, draws);
                std::printf(" %.3f", a.mean);
                if (metallic == 1.0f || degrees == 0.0) {
                    EXPECT_LE(a.mean, 1.0 + 4.0 * a.error)
                        << "metallic " << metallic << ", roughness " << roughness << ", " << degrees << " degrees";
                }
            }
            std::printf("\n");
        }
    }
}

// A white metal (which the furnace above bounds) under a coat or a sheen
// returns at most what reaches it: each layer takes from those below what
// it reflects itself. The sheen's Ashikhmin visibility keeps more than it
// is given towards grazing at small roughness, so its rows stop at 0.3.
TEST(PbrBsdf, WhiteFurnaceUnderCoatAndSheen) {
    const Layering layerings[] = {{1.0f, 0.0f, {}, 0.0f},
                                  {1.0f, 0.5f, {}, 0.0f},
                                  {0.0f, 0.0f, {1.0f, 1.0f, 1.0f}, 0.3f},
                                  {0.0f, 0.0f, {1.0f, 1.0f, 1.0f}, 1.0f},
                                  {1.0f, 0.2f, {1.0f, 1.0f, 1.0f}, 0.6f}};
    for (const Layering& l : layerings) {
        for (const float roughness : {0.2f, 0.7f}) {
            for (const double degrees : {0.0, 45.0, 75.0, 85.0}) {
                const PbrLobes m = layered({v3(1.0f, 1.0f, 1.0f), 1.0f, roughness}, l);
                const Albedo a = directional_albedo(m, degrees, 200000);
                EXPECT_LE(a.mean, 1.0 + 4.0 * a.error)
                    << "clearcoat " << l.clearcoat << " rough " << l.clearcoat_roughness << ", sheen rough "
                    << l.sheen_roughness << ", base roughness " << roughness << ", " << degrees << " degrees";
            }
        }
    }
}

// A coat of 0 and a black sheen are no layer at all, whatever their
// roughness: every value and draw has the bits of the material without them.
TEST(PbrBsdf, NoCoatNorSheenGivesTheBaseBits) {
    Rng rng{row_seed(31, 2)};
    for (int i = 0; i < 5000; ++i) {
        const Vec3 n = normalize(v3(rng.next_f32() - 0.5f, rng.next_f32() - 0.5f, rng.next_f32() - 0.5f));
        const Vec3 wo = about(n, rng.next_f32(), 6.3 * rng.next_f32());
        const Vec3 wi = about(n, rng.next_f32(), 6.3 * rng.next_f32());
        PbrLobes base = random_lobes(rng, rng.next_f32());
        base = layered(base, {});
        const PbrLobes idle = layered(base, {0.0f, rng.next_f32(), {}, rng.next_f32()});
        const float u[3] = {rng.next_f32(), rng.next_f32(), rng.next_f32()};
        const BsdfResult want = scalar({base, n, wo, wi, u[0], u[1], u[2]});
        ASSERT_TRUE(same(scalar({idle, n, wo, wi, u[0], u[1], u[2]}), want)) << i;
    }
}

// glTF's layer weighed to nothing leaves the base as it was: the value is
// exactly the Lambertian base's, and the sampler's weights average to the
// base colour (the specular lobe is still drawn from, and weighs nothing).
TEST(PbrBsdf, NoLayerLeavesTheDiffuseBaseAlone) {
    const Layer none = kLayers[1];
    const Vec3 base = v3(0.8f, 0.5f, 0.3f);
    for (const float roughness : {0.05f, 0.5f, 1.0f}) {
        const PbrLobes m = lobes(base, 0.0f, roughness, none);
        Rng rng{row_seed(29, static_cast<std::uint32_t>(roughness * 100.0f))};
        for (int i = 0; i < 1000; ++i) {
            const Vec3 wo = zenith_direction(rng.next_f32(), 6.3 * rng.next_f32());
            const Vec3 wi = zenith_direction(rng.next_f32(), 6.3 * rng.next_f32());
            const float n_wi = wi.z;
            if (!(wo.z > pbr_bsdf::kMinCosine && n_wi > pbr_bsdf::kMinCosine)) continue;
            ASSERT_EQ(pbr_eval(m, v3(0.0f, 0.0f, 1.0f), wo, wi).f_cos, (base * pbr_bsdf::kInvPi) * n_wi);
        }
        for (const double degrees : {0.0, 60.0, 85.0}) {
            const Albedo a = directional_albedo(m, degrees, 100000);
            EXPECT_NEAR(a.mean, base.y, 4.0 * a.error + 1e-6) << "roughness " << roughness << ", " << degrees;
        }
    }
}

// A stronger layer takes from the base what it reflects: a dielectric's
// albedo over a black base grows with F0 and the weight, and over a white
// base the full layer (F0 1) returns what arrives, all of it as reflection.
TEST(PbrBsdf, LayerReflectsByItsF0AndWeight) {
    const Vec3 black = v3(0.0f, 0.0f, 0.0f);
    double previous = -1.0;
    for (const Layer& layer : {Layer{v3(0.04f, 0.04f, 0.04f), 0.5f}, kLayers[0], Layer{v3(0.2f, 0.2f, 0.2f), 1.0f}}) {
        const Albedo a = directional_albedo(lobes(black, 0.0f, 0.3f, layer), 0.0, 100000);
        EXPECT_GT(a.mean, previous + 4.0 * a.error) << "F0 " << layer.f0.y << ", weight " << layer.specular;
        previous = a.mean;
    }
    const Albedo mirror = directional_albedo(lobes(v3(1.0f, 1.0f, 1.0f), 0.0f, 0.0f, kLayers[3]), 30.0, 100000);
    EXPECT_NEAR(mirror.mean, 1.0, 4.0 * mirror.error + 1e-3);
}

// The transmitting base draws by its density on both sides of the surface:
// thin walls, a solid entered and one left (where total reflection leaves
// some microfacets nothing to let through), partly diffuse.
TEST(PbrBsdf, TransmissionSamplesFollowEvalsPdfChiSquare) {
    struct View {
        Vec3 n;
        double degrees;
        double azimuth;
    };
    const View views[] = {{v3(0.0f, 0.0f, 1.0f), 0.0, 0.0},
                          {v3(0.0f, 0.0f, 1.0f), 45.0, 0.0},
                          {v3(0.0f, 0.0f, 1.0f), 75.0, 0.0},
                          {normalize(v3(-0.95f, 0.2f, 0.1f)), 60.0, 0.7}};
    const float roughnesses[] = {0.2f, 0.5f, 1.0f};
    struct Case {
        View view;
        float roughness;
        Base base;
    };
    std::vector<Case> table;
    for (const View& view : views)
        for (const float roughness : roughnesses)
            for (const Base& base : {kBases[1], kBases[2], kBases[3]}) table.push_back({view, roughness, base});
    const double significance = 0.01;
    const double per_case = 1.0 - std::pow(1.0 - significance, 1.0 / static_cast<double>(table.size()));  // Sidak
    std::uint32_t seed = 100;
    for (const auto& [view, roughness, base] : table) {
        SCOPED_TRACE(testing::Message() << "n " << view.n.x << " " << view.n.y << " " << view.n.z << ", "
                                        << view.degrees << " degrees, roughness " << roughness << ", transmission "
                                        << base.transmission << ", eta " << base.eta << (base.thin ? ", thin" : ""));
        const PbrLobes m = with_base(lobes(v3(0.9f, 0.8f, 0.7f), 0.0f, roughness, kLayers[0]), base);
        expect_draws_fit_the_pdf(m, view.n, view.degrees, view.azimuth, ++seed, per_case);
    }
}

// Walter's BTDF is reciprocal up to the squeeze of solid angle:
// f(wo, wi) / eta_o^2 = f(wi, wo) / eta_i^2, with the ratio turned over for
// the way back; a thin wall's is reciprocal as it stands.
TEST(PbrBsdf, TransmissionIsReciprocalWithItsEtaSquared) {
    Rng rng{row_seed(31, 2)};
    const Vec3 n = normalize(v3(0.3f, 0.8f, -0.5f));
    const Vec3 down = v3(-n.x, -n.y, -n.z);
    int compared = 0;
    for (int i = 0; i < 20000; ++i) {
        const float etas[] = {1.5f, 1.0f / 1.5f, 1.33f};
        const float eta = etas[i % 3];
        const float roughness = 0.05f + 0.95f * rng.next_f32();
        const float a2 = (roughness * roughness) * (roughness * roughness);
        const Vec3 wo = about(n, rng.next_f32(), 6.3 * rng.next_f32());
        const Vec3 wi = about(down, rng.next_f32(), 6.3 * rng.next_f32());
        const float n_wo = dot(n, wo);
        const float n_wi = dot(n, wi);
        if (!(n_wo > 1e-3f && n_wi < -1e-3f)) continue;
        const Transmission there = rough_refraction(n, wo, wi, n_wo, n_wi, a2, eta);
        const Transmission back = rough_refraction(down, wi, wo, -n_wi, -n_wo, a2, 1.0f / eta);
        ASSERT_EQ(there.pdf > 0.0f, back.pdf > 0.0f) << i << ": one microfacet joins both ways or neither";
        if (there.pdf > 0.0f) {
            ++compared;
            const double f_there = there.btdf_cos / -n_wi;
            const double f_back = back.btdf_cos / n_wo;
            ASSERT_NEAR(f_there * eta * eta, f_back, 1e-3 * f_back) << i;
        }
        const double thin_there = thin_transmission(n, wo, wi, n_wo, n_wi, a2).btdf_cos / -n_wi;
        const double thin_back = thin_transmission(down, wi, wo, -n_wi, -n_wo, a2).btdf_cos / n_wo;
        ASSERT_NEAR(thin_there, thin_back, 1e-5 * thin_back) << i;
    }
    EXPECT_GT(compared, 2000);
}

// What goes into a clear rough dielectric (white base, no diffuse part)
// comes out, less GGX's known
// single-scattering loss (light that would scatter again between the
// microfacets): a thin wall loses exactly what a white metal of its
// roughness does (its transmission is the reflection mirrored), a smooth
// solid nothing, a rough one never gains and keeps at least 60 % of what
// that metal keeps (leaving a solid, light that total reflection traps
// between its microfacets is lost too). The table printed is
// docs/materials.md's.
TEST(PbrBsdf, ClearDielectricFurnace) {
    const float roughnesses[] = {0.0f, 0.25f, 0.5f, 0.75f, 1.0f};
    const double incidences[] = {0.0, 30.0, 60.0, 75.0, 85.0};
    const int draws = 200000;
    for (const Base& base : {kBases[1], kBases[2], Base{1.0f, 1.0f / 1.5f, false}}) {
        std::printf("%s, eta %.3f: energy kept at incidence", base.thin ? "thin wall" : "solid", base.eta);
        for (const double degrees : incidences) std::printf(" %4.0f", degrees);
        std::printf(" degrees\n");
        for (const float roughness : roughnesses) {
            std::printf("  roughness %.2f:", roughness);
            const PbrLobes m = with_base(lobes(v3(1.0f, 1.0f, 1.0f), 0.0f, roughness, kLayers[0]), base);
            for (const double degrees : incidences) {
                const Albedo a = directional_albedo(m, degrees, draws, base.thin ? 1.0 : base.eta * base.eta);
                const Albedo metal = directional_albedo({v3(1.0f, 1.0f, 1.0f), 1.0f, roughness}, degrees, draws);
                std::printf(" %.3f", a.mean);
                SCOPED_TRACE(testing::Message() << "eta " << base.eta << ", roughness " << roughness << ", " << degrees);
                EXPECT_LE(a.mean, 1.0 + 4.0 * a.error + 1e-3);
                if (base.thin) {
                    EXPECT_NEAR(a.mean, metal.mean, 4.0 * std::hypot(a.error, metal.error) + 1e-3);
                } else if (roughness == 0.0f) {
                    EXPECT_NEAR(a.mean, 1.0, 4.0 * a.error + 2e-3);
                } else {
                    EXPECT_GE(a.mean, 0.6 * metal.mean);
                }
            }
            std::printf("\n");
        }
    }
}

}  // namespace
}  // namespace corvane
#endif
