// The ported sincosf must give the running C library's bits: on every
// argument the direction sampler can produce, on the scalar and every SIMD
// path, and on a dense sweep of all floats for the camera's angles.
#include <gtest/gtest.h>

#include <math.h>  // sincosf

#include <cstdint>
#include <cstring>
#include <vector>

#include "libm/sincosf_port.hpp"

#include <hwy/targets.h>

#include "libm/sincosf_lanes.hpp"
#include "support/float_bits.hpp"

namespace corvane {
namespace {

std::uint32_t bits(float x) {
    std::uint32_t b = 0;
    std::memcpy(&b, &x, sizeof b);
    return b;
}

// NaNs of any payload count as equal; everything else bit for bit.
bool same(float a, float b) { return (a != a && b != b) || bits(a) == bits(b); }

// r2 * 6.2831855f for every r2 = k * 2^-24 the generator yields.
std::vector<float> sampler_arguments() {
    std::vector<float> phi(std::size_t{1} << 24);
    for (std::size_t k = 0; k < phi.size(); ++k) phi[k] = (static_cast<float>(k) * 5.9604645e-8f) * 6.2831855f;
    return phi;
}

struct Expected {
    std::vector<float> sin, cos;
};

Expected libm(const std::vector<float>& args) {
    Expected e{std::vector<float>(args.size()), std::vector<float>(args.size())};
    for (std::size_t i = 0; i < args.size(); ++i) ::sincosf(args[i], &e.sin[i], &e.cos[i]);
    return e;
}

TEST(Sincosf, PortMatchesTheCLibraryOnEverySamplerArgument) {
    const auto phi = sampler_arguments();
    const auto want = libm(phi);
    for (std::size_t i = 0; i < phi.size(); ++i) {
        const SinCos got = portable_sincosf(phi[i]);
        ASSERT_TRUE(same(got.sin, want.sin[i]) && same(got.cos, want.cos[i])) << "phi = " << phi[i];
    }
}

// Whether the port gives the C library's bits for `y`.
bool port_matches_libm(float y) {
    float s = 0.0f;
    float c = 0.0f;
    ::sincosf(y, &s, &c);
    const SinCos got = portable_sincosf(y);
    return same(got.sin, s) && same(got.cos, c);
}

// Every 97th bit pattern: all magnitudes, both signs, infinities and NaNs.
TEST(Sincosf, PortMatchesTheCLibraryAcrossAllFloats) {
    for (std::uint64_t b = 0; b <= 0xffffffffu; b += 97) {
        ASSERT_TRUE(port_matches_libm(from_bits(static_cast<std::uint32_t>(b)))) << "y bits = " << b;
    }
}

// The camera's yaw and pitch: every 13th float of magnitude up to 2 pi.
TEST(Sincosf, PortMatchesTheCLibraryOnDenseCameraAngles) {
    const std::uint32_t two_pi = bits(6.2831855f);
    for (std::uint32_t b = 0; b <= two_pi; b += 13) {
        for (const std::uint32_t sign : {0u, 0x80000000u}) {
            const float y = from_bits(b | sign);
            ASSERT_TRUE(port_matches_libm(y)) << "y = " << y;
        }
    }
}

TEST(Sincosf, LanesMatchTheCLibraryOnEverySamplerArgumentOnEverySimdTarget) {
    const auto phi = sampler_arguments();
    const auto want = libm(phi);
    std::vector<float> s(phi.size());
    std::vector<float> c(phi.size());
    for (const std::int64_t target : hwy::SupportedAndGeneratedTargets()) {
        SCOPED_TRACE(hwy::TargetName(target));
        hwy::SetSupportedTargetsForTest(target);
        sincosf_lanes(phi.data(), s.data(), c.data(), phi.size());
        for (std::size_t i = 0; i < phi.size(); ++i) {
            ASSERT_TRUE(same(s[i], want.sin[i]) && same(c[i], want.cos[i])) << "phi = " << phi[i];
        }
    }
    hwy::SetSupportedTargetsForTest(0);
}

}  // namespace
}  // namespace corvane
