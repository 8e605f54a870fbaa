#include "images/texture.hpp"

#include <cmath>
#include <cstdint>

namespace corvane {

// Generated once (mpmath, 200 bits, then rounded to float; plain double
// arithmetic gives the same 256 floats, which tests/images/texture_test.cpp checks):
//   s = c / 255; v = s / 12.92 if s <= 0.04045 else ((s + 0.055) / 1.055) ** 2.4
const float kSrgbToLinear[256] = {
    0x0p+0f, 0x1.3e4568p-12f, 0x1.3e4568p-11f, 0x1.dd681cp-11f,
    0x1.3e4568p-10f, 0x1.8dd6c2p-10f, 0x1.dd681cp-10f, 0x1.167cbap-9f,
    0x1.3e4568p-9f, 0x1.660e14p-9f, 0x1.8dd6c2p-9f, 0x1.b6a31cp-9f,
    0x1.e1e31ep-9f, 0x1.07c38cp-8f, 0x1.1fcc2cp-8f, 0x1.390ffap-8f,
    0x1.53936cp-8f, 0x1.6f5adep-8f, 0x1.8c6a94p-8f, 0x1.aac6cp-8f,
    0x1.ca7382p-8f, 0x1.eb74e2p-8f, 0x1.06e76cp-7f, 0x1.18c2a6p-7f,
    0x1.2b4e0ap-7f, 0x1.3e8b7cp-7f, 0x1.527cd6p-7f, 0x1.6723eep-7f,
    0x1.7c8292p-7f, 0x1.929a88p-7f, 0x1.a96d92p-7f, 0x1.c0fd68p-7f,
    0x1.d94bbep-7f, 0x1.f25a44p-7f, 0x1.061552p-6f, 0x1.135f3ep-6f,
    0x1.210bb8p-6f, 0x1.2f1b8cp-6f, 0x1.3d8f84p-6f, 0x1.4c6866p-6f,
    0x1.5ba6fap-6f, 0x1.6b4c04p-6f, 0x1.7b5842p-6f, 0x1.8bcc74p-6f,
    0x1.9ca958p-6f, 0x1.adefaap-6f, 0x1.bfa02p-6f, 0x1.d1bb74p-6f,
    0x1.e4425ap-6f, 0x1.f73586p-6f, 0x1.054ad4p-5f, 0x1.0f31bap-5f,
    0x1.194fccp-5f, 0x1.23a55ep-5f, 0x1.2e32c8p-5f, 0x1.38f86p-5f,
    0x1.43f678p-5f, 0x1.4f2d64p-5f, 0x1.5a9d76p-5f, 0x1.664702p-5f,
    0x1.722a56p-5f, 0x1.7e47c8p-5f, 0x1.8a9fa4p-5f, 0x1.97323ap-5f,
    0x1.a3ffd8p-5f, 0x1.b108dp-5f, 0x1.be4d6cp-5f, 0x1.cbcdfap-5f,
    0x1.d98ac6p-5f, 0x1.e7841cp-5f, 0x1.f5ba48p-5f, 0x1.0216cap-4f,
    0x1.096f26p-4f, 0x1.10e65cp-4f, 0x1.187c9p-4f, 0x1.2031e8p-4f,
    0x1.280688p-4f, 0x1.2ffa92p-4f, 0x1.380e2ap-4f, 0x1.404174p-4f,
    0x1.489494p-4f, 0x1.5107acp-4f, 0x1.599adep-4f, 0x1.624e4ep-4f,
    0x1.6b221ep-4f, 0x1.74167p-4f, 0x1.7d2b66p-4f, 0x1.86612p-4f,
    0x1.8fb7cp-4f, 0x1.992f68p-4f, 0x1.a2c83ap-4f, 0x1.ac8256p-4f,
    0x1.b65ddcp-4f, 0x1.c05aecp-4f, 0x1.ca79a8p-4f, 0x1.d4ba3p-4f,
    0x1.df1ca2p-4f, 0x1.e9a12p-4f, 0x1.f447cap-4f, 0x1.ff10bcp-4f,
    0x1.04fe0cp-3f, 0x1.0a84fep-3f, 0x1.101d44p-3f, 0x1.15c6eep-3f,
    0x1.1b8208p-3f, 0x1.214ea6p-3f, 0x1.272cd4p-3f, 0x1.2d1ca2p-3f,
    0x1.331e1ep-3f, 0x1.393158p-3f, 0x1.3f566p-3f, 0x1.458d42p-3f,
    0x1.4bd60ep-3f, 0x1.5230d4p-3f, 0x1.589dap-3f, 0x1.5f1c84p-3f,
    0x1.65ad8ap-3f, 0x1.6c50c4p-3f, 0x1.73063ep-3f, 0x1.79ce06p-3f,
    0x1.80a82ep-3f, 0x1.8794cp-3f, 0x1.8e93ccp-3f, 0x1.95a55ep-3f,
    0x1.9cc986p-3f, 0x1.a40052p-3f, 0x1.ab49cep-3f, 0x1.b2a60ap-3f,
    0x1.ba1512p-3f, 0x1.c196f4p-3f, 0x1.c92bbep-3f, 0x1.d0d37cp-3f,
    0x1.d88e3ep-3f, 0x1.e05c0ep-3f, 0x1.e83cfcp-3f, 0x1.f03116p-3f,
    0x1.f83866p-3f, 0x1.00297ep-2f, 0x1.044072p-2f, 0x1.086116p-2f,
    0x1.0c8b7p-2f, 0x1.10bf86p-2f, 0x1.14fd6p-2f, 0x1.194502p-2f,
    0x1.1d9676p-2f, 0x1.21f1bep-2f, 0x1.2656e4p-2f, 0x1.2ac5ecp-2f,
    0x1.2f3edep-2f, 0x1.33c1cp-2f, 0x1.384e98p-2f, 0x1.3ce56cp-2f,
    0x1.418642p-2f, 0x1.46312p-2f, 0x1.4ae60ep-2f, 0x1.4fa51p-2f,
    0x1.546e2cp-2f, 0x1.59416cp-2f, 0x1.5e1edp-2f, 0x1.630664p-2f,
    0x1.67f82ap-2f, 0x1.6cf428p-2f, 0x1.71fa68p-2f, 0x1.770aecp-2f,
    0x1.7c25bcp-2f, 0x1.814adcp-2f, 0x1.867a54p-2f, 0x1.8bb428p-2f,
    0x1.90f86p-2f, 0x1.9647p-2f, 0x1.9ba01p-2f, 0x1.a10394p-2f,
    0x1.a67192p-2f, 0x1.abea1p-2f, 0x1.b16d14p-2f, 0x1.b6faa4p-2f,
    0x1.bc92c6p-2f, 0x1.c2357ep-2f, 0x1.c7e2d2p-2f, 0x1.cd9acap-2f,
    0x1.d35d6ap-2f, 0x1.d92ab6p-2f, 0x1.df02b8p-2f, 0x1.e4e57p-2f,
    0x1.ead2e8p-2f, 0x1.f0cb26p-2f, 0x1.f6ce2cp-2f, 0x1.fcdcp-2f,
    0x1.017a56p-1f, 0x1.048c18p-1f, 0x1.07a34ap-1f, 0x1.0abfeep-1f,
    0x1.0de208p-1f, 0x1.11099ap-1f, 0x1.1436a8p-1f, 0x1.176932p-1f,
    0x1.1aa13ep-1f, 0x1.1ddecap-1f, 0x1.2121dep-1f, 0x1.246a7ap-1f,
    0x1.27b8ap-1f, 0x1.2b0c54p-1f, 0x1.2e6598p-1f, 0x1.31c46ep-1f,
    0x1.3528dcp-1f, 0x1.3892ep-1f, 0x1.3c028p-1f, 0x1.3f77bcp-1f,
    0x1.42f29ap-1f, 0x1.467318p-1f, 0x1.49f93ep-1f, 0x1.4d850ap-1f,
    0x1.511682p-1f, 0x1.54ada4p-1f, 0x1.584a78p-1f, 0x1.5becfep-1f,
    0x1.5f9538p-1f, 0x1.634328p-1f, 0x1.66f6d4p-1f, 0x1.6ab03ap-1f,
    0x1.6e6f6p-1f, 0x1.723448p-1f, 0x1.75fef4p-1f, 0x1.79cf64p-1f,
    0x1.7da59ep-1f, 0x1.8181a4p-1f, 0x1.856378p-1f, 0x1.894b1cp-1f,
    0x1.8d3892p-1f, 0x1.912bdep-1f, 0x1.9525p-1f, 0x1.9923fep-1f,
    0x1.9d28d8p-1f, 0x1.a13392p-1f, 0x1.a5442cp-1f, 0x1.a95aacp-1f,
    0x1.ad771p-1f, 0x1.b1995ep-1f, 0x1.b5c198p-1f, 0x1.b9efbep-1f,
    0x1.be23d4p-1f, 0x1.c25ddep-1f, 0x1.c69ddcp-1f, 0x1.cae3d2p-1f,
    0x1.cf2fcp-1f, 0x1.d381aap-1f, 0x1.d7d994p-1f, 0x1.dc377ep-1f,
    0x1.e09b6ap-1f, 0x1.e5055cp-1f, 0x1.e97556p-1f, 0x1.edeb5cp-1f,
    0x1.f2676cp-1f, 0x1.f6e98cp-1f, 0x1.fb71bcp-1f, 0x1p+0f,
};

namespace {

// Index i wrapped into [0, n) for the lookup's wrap mode.
std::int64_t wrap_index(std::int64_t i, std::int64_t n, Wrap wrap) {
    switch (wrap) {
    case Wrap::clamp: return i < 0 ? 0 : (i >= n ? n - 1 : i);
    case Wrap::mirror: {
        const std::int64_t period = 2 * n;
        i %= period;
        if (i < 0) i += period;
        return i < n ? i : period - 1 - i;
    }
    case Wrap::repeat: break;
    }
    i %= n;
    return i < 0 ? i + n : i;
}

// The coordinate brought into one period (repeat [0, 1], mirror [0, 2]) or
// onto the image (clamp) before it is scaled to texels, so that the texel
// index stays small whatever the coordinate. Exact for repeat and mirror:
// t and the whole multiple removed are within a factor of two of each other
// or the result is t itself.
float reduce(float t, Wrap wrap) {
    switch (wrap) {
    case Wrap::clamp: return t < 0.0f ? 0.0f : (t > 1.0f ? 1.0f : t);
    case Wrap::mirror: return t - 2.0f * std::floor(t * 0.5f);
    case Wrap::repeat: break;
    }
    return t - std::floor(t);
}

// The four texels around (u, v) as indices into a texture's texels, and
// the weights between them: the one lookup that colour and coverage share.
struct Footprint {
    std::size_t bottom_left, bottom_right, top_left, top_right;
    float fx, fy;
};

// NaN and infinities fail this test: such a lookup reads texel 0.
bool finite_coordinates(float u, float v) { return std::fabs(u) <= 3.4028235e38f && std::fabs(v) <= 3.4028235e38f; }

// For finite (u, v).
Footprint footprint(const Texture& t, float u, float v) {
    const auto w = static_cast<std::int64_t>(t.width);
    const auto h = static_cast<std::int64_t>(t.height);
    // Texel units with centres on whole numbers; y counts rows from the bottom.
    const float x = reduce(u, t.wrap.u) * static_cast<float>(t.width) - 0.5f;
    const float y = reduce(v, t.wrap.v) * static_cast<float>(t.height) - 0.5f;
    const float x0 = std::floor(x);
    const float y0 = std::floor(y);
    const auto i0 = static_cast<std::int64_t>(x0);
    const auto j0 = static_cast<std::int64_t>(y0);
    const std::int64_t c0 = wrap_index(i0, w, t.wrap.u);
    const std::int64_t c1 = wrap_index(i0 + 1, w, t.wrap.u);
    const std::int64_t r0 = h - 1 - wrap_index(j0, h, t.wrap.v);  // stored rows run from the top
    const std::int64_t r1 = h - 1 - wrap_index(j0 + 1, h, t.wrap.v);
    const auto at = [&](std::int64_t c, std::int64_t r) { return static_cast<std::size_t>(r * w + c); };
    return {at(c0, r0), at(c1, r0), at(c0, r1), at(c1, r1), x - x0, y - y0};
}

// a + (b - a) f: where neighbours are equal the result is exactly theirs.
template <class T>
T lerp(T a, T b, float f) {
    return a + (b - a) * f;
}

template <class T>
T blend(const std::vector<T>& values, const Footprint& f) {
    const T bottom = lerp(values[f.bottom_left], values[f.bottom_right], f.fx);
    const T top = lerp(values[f.top_left], values[f.top_right], f.fx);
    return lerp(bottom, top, f.fy);
}

}  // namespace

Vec3 Texture::sample(float u, float v) const {
    if (texels.empty()) return {};
    if (!finite_coordinates(u, v)) return texels[0];
    return blend(texels, footprint(*this, u, v));
}

float Texture::alpha_at(float u, float v) const {
    if (alpha.empty()) return 1.0f;
    if (!finite_coordinates(u, v)) return alpha[0];
    return blend(alpha, footprint(*this, u, v));
}

}  // namespace corvane
