#include "film/display_bytes.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <sstream>
#include <stdexcept>

namespace corvane {

namespace {

// Positive floats order as their bit patterns, so the search runs on integers.
constexpr std::uint32_t kOne = 0x3F800000;
constexpr std::int32_t kInfinity = 0x7F800000;

// kFirstOf[b]: the bit pattern of the least average whose byte is b or more,
// found with the C library's powf over every float in [0, 1] and held to it
// there by FrameBytes.EqualPowfOnEveryFloatInZeroToOne. kFirstOf[256] ends
// the search: no pattern reaches it.
constexpr std::array<std::uint32_t, 257> kFirstOf = {
    0x00000000,
    0x35944E07, 0x374FD767, 0x381FDC1F, 0x38A79168, 0x3911A3B1, 0x39627823,
    0x39A3870A, 0x39E00900, 0x3A13870C, 0x3A3C6D56, 0x3A6AD675, 0x3A8F6F7D,
    0x3AAC50AD, 0x3ACC1B21, 0x3AEEDA6A, 0x3B0A4CB8, 0x3B1EB141, 0x3B349FB6,
    0x3B4C1CC2, 0x3B652CD9, 0x3B7FD440, 0x3B8E0B88, 0x3B9CFC9C, 0x3BACBF42,
    0x3BBD554E, 0x3BCEC087, 0x3BE102A2, 0x3BF41D49, 0x3C04090B, 0x3C0E714E,
    0x3C194830, 0x3C248E6E, 0x3C3044C1, 0x3C3C6BDC, 0x3C490470, 0x3C560F27,
    0x3C638CA9, 0x3C717D99, 0x3C7FE299, 0x3C875E23, 0x3C8F059B, 0x3C96E802,
    0x3C9F05A0, 0x3CA75EBE, 0x3CAFF3A4, 0x3CB8C496, 0x3CC1D1DA, 0x3CCB1BB2,
    0x3CD4A261, 0x3CDE6628, 0x3CE86747, 0x3CF2A5FC, 0x3CFD2286, 0x3D03EE91,
    0x3D096B06, 0x3D0F06BF, 0x3D14C1DA, 0x3D1A9C73, 0x3D2096A7, 0x3D26B092,
    0x3D2CEA4E, 0x3D3343F9, 0x3D39BDAB, 0x3D405781, 0x3D471194, 0x3D4DEBFD,
    0x3D54E6D6, 0x3D5C0239, 0x3D633E3E, 0x3D6A9AFE, 0x3D721892, 0x3D79B711,
    0x3D80BB4A, 0x3D84AB98, 0x3D88AC7F, 0x3D8CBE0B, 0x3D90E047, 0x3D95133D,
    0x3D9956FA, 0x3D9DAB88, 0x3DA210F3, 0x3DA68744, 0x3DAB0E87, 0x3DAFA6C6,
    0x3DB4500C, 0x3DB90A63, 0x3DBDD5D6, 0x3DC2B26E, 0x3DC7A036, 0x3DCC9F37,
    0x3DD1AF7D, 0x3DD6D110, 0x3DDC03FA, 0x3DE14844, 0x3DE69DFA, 0x3DEC0523,
    0x3DF17DCA, 0x3DF707F8, 0x3DFCA3B5, 0x3E012886, 0x3E040803, 0x3E06F055,
    0x3E09E181, 0x3E0CDB8C, 0x3E0FDE7A, 0x3E12EA4F, 0x3E15FF10, 0x3E191CC1,
    0x3E1C4367, 0x3E1F7305, 0x3E22AB9F, 0x3E25ED3B, 0x3E2937DC, 0x3E2C8B86,
    0x3E2FE83E, 0x3E334E07, 0x3E36BCE5, 0x3E3A34DD, 0x3E3DB5F2, 0x3E414029,
    0x3E44D385, 0x3E48700B, 0x3E4C15BD, 0x3E4FC4A1, 0x3E537CB9, 0x3E573E0A,
    0x3E5B0898, 0x3E5EDC66, 0x3E62B976, 0x3E669FCF, 0x3E6A8F74, 0x3E6E8867,
    0x3E728AAD, 0x3E769649, 0x3E7AAB3F, 0x3E7EC993, 0x3E8178A4, 0x3E839130,
    0x3E85AE71, 0x3E87D067, 0x3E89F715, 0x3E8C227B, 0x3E8E529D, 0x3E90877C,
    0x3E92C118, 0x3E94FF75, 0x3E974294, 0x3E998A75, 0x3E9BD71C, 0x3E9E288A,
    0x3EA07EC0, 0x3EA2D9BF, 0x3EA5398B, 0x3EA79E23, 0x3EAA078B, 0x3EAC75C2,
    0x3EAEE8CC, 0x3EB160A9, 0x3EB3DD5C, 0x3EB65EE5, 0x3EB8E546, 0x3EBB7082,
    0x3EBE0098, 0x3EC0958C, 0x3EC32F5E, 0x3EC5CE10, 0x3EC871A3, 0x3ECB1A19,
    0x3ECDC774, 0x3ED079B5, 0x3ED330DD, 0x3ED5ECEE, 0x3ED8ADEA, 0x3EDB73D1,
    0x3EDE3EA6, 0x3EE10E6A, 0x3EE3E31D, 0x3EE6BCC3, 0x3EE99B5B, 0x3EEC7EE8,
    0x3EEF676B, 0x3EF254E5, 0x3EF54758, 0x3EF83EC5, 0x3EFB3B2E, 0x3EFE3C94,
    0x3F00A17C, 0x3F02272E, 0x3F03AF60, 0x3F053A14, 0x3F06C749, 0x3F085701,
    0x3F09E93C, 0x3F0B7DFB, 0x3F0D153F, 0x3F0EAF08, 0x3F104B57, 0x3F11EA2C,
    0x3F138B89, 0x3F152F6D, 0x3F16D5DA, 0x3F187ED0, 0x3F1A2A50, 0x3F1BD85A,
    0x3F1D88F0, 0x3F1F3C11, 0x3F20F1BF, 0x3F22A9F9, 0x3F2464C2, 0x3F262218,
    0x3F27E1FE, 0x3F29A473, 0x3F2B6978, 0x3F2D310E, 0x3F2EFB35, 0x3F30C7EE,
    0x3F32973A, 0x3F346919, 0x3F363D8C, 0x3F381493, 0x3F39EE2F, 0x3F3BCA61,
    0x3F3DA92A, 0x3F3F8A89, 0x3F416E7F, 0x3F43550E, 0x3F453E35, 0x3F4729F5,
    0x3F49184F, 0x3F4B0943, 0x3F4CFCD3, 0x3F4EF2FE, 0x3F50EBC5, 0x3F52E728,
    0x3F54E529, 0x3F56E5C8, 0x3F58E905, 0x3F5AEEE1, 0x3F5CF75D, 0x3F5F0279,
    0x3F611035, 0x3F632093, 0x3F653392, 0x3F674934, 0x3F696179, 0x3F6B7C61,
    0x3F6D99ED, 0x3F6FBA1D, 0x3F71DCF3, 0x3F74026F, 0x3F762A90, 0x3F785558,
    0x3F7A82C8, 0x3F7CB2DF, 0x3F7EE59F,
    0xFFFFFFFF,
};

// The floats up to 1 in buckets of their top 16 bits (2^16 neighbours; 1
// alone in the last): the byte of a bucket's least float, and the bucket's
// floats reach at most one byte more, since a bucket spans under a 1/128
// relative step, which the curve turns into under 0.9 of a byte step
// (checked as the table is made).
constexpr std::size_t kBuckets = (kOne >> 16) + 1;

constexpr std::array<std::uint8_t, kBuckets> least_bytes() {
    std::array<std::uint8_t, kBuckets> least{};
    std::uint32_t byte = 0;
    for (std::uint32_t bucket = 0; bucket < kBuckets; ++bucket) {
        const std::uint32_t first = bucket << 16;
        while (kFirstOf[byte + 1] <= first) ++byte;
        if (byte + 2 < kFirstOf.size() && kFirstOf[byte + 2] <= (first | 0xFFFFu)) {
            throw "a bucket spans more than one byte step";  // stops the compilation
        }
        least[bucket] = static_cast<std::uint8_t>(byte);
    }
    return least;
}

constexpr std::array<std::uint8_t, kBuckets> kLeastByte = least_bytes();

// Without branches: a frame's values fall either side of 0 and 1 at random.
inline std::uint8_t byte_of(float average) {
    std::int32_t signed_bits;
    std::memcpy(&signed_bits, &average, sizeof signed_bits);
    // Negative, zero and NaN show 0; 1 and above, +inf, show 255.
    const std::uint32_t shown = ((signed_bits > 0) & (signed_bits <= kInfinity)) ? 0xFFFFFFFFu : 0u;
    const std::uint32_t bits = std::min(static_cast<std::uint32_t>(signed_bits), kOne) & shown;
    const std::uint32_t least = kLeastByte[bits >> 16];
    return static_cast<std::uint8_t>(least + (bits >= kFirstOf[least + 1] ? 1u : 0u));
}

}  // namespace

std::uint8_t display_byte(float average) { return byte_of(average); }

float exposure_scale(float stops) {
    if (!(std::fabs(stops) <= kMaxExposure)) {
        std::ostringstream problem;
        problem << "exposure " << stops << " is outside -" << kMaxExposure << " to " << kMaxExposure << " stops";
        throw std::invalid_argument(problem.str());
    }
    // 2^stops = 2^whole * e^(fraction ln 2): the power of two exactly, the
    // rest by e^x's Taylor series to x^17 / 17!, nested, whose remainder
    // for x < ln 2 lies far below a double's ulp. Every step rounds once
    // in double, so the float is correctly rounded but for the rarest ties.
    constexpr double kLn2 = 0x1.62e42fefa39efp-1;
    const double whole = std::floor(static_cast<double>(stops));
    const double x = (static_cast<double>(stops) - whole) * kLn2;
    double power = 1.0;
    for (int k = 17; k >= 1; --k) power = 1.0 + power * x / static_cast<double>(k);
    return static_cast<float>(std::ldexp(power, static_cast<int>(whole)));
}

float filmic_curve(float x) {
    // std::max and std::min pass NaN through; above 64 the curve is past 1.
    const double c = std::min(std::max(x, 0.0f), 64.0f);
    // In double: in float the rounded numerator and denominator turn the
    // quotient down by an ulp here and there, enough to lower a byte as the
    // value rises; a double's dips are too small to survive the rounding to float.
    return static_cast<float>((c * (2.51 * c + 0.03)) / (c * (2.43 * c + 0.59) + 0.14));
}

DisplayRule::DisplayRule(const Display& display)
    : scale_(exposure_scale(display.exposure)),
      filmic_(display.view == ViewTransform::filmic),
      plain_(display == Display{}) {}

std::uint8_t DisplayRule::byte(float average) const {
    const float exposed = average * scale_;
    return byte_of(filmic_ ? filmic_curve(exposed) : exposed);
}

void write_rgba8(std::span<const Vec3> sums, float scale, const DisplayRule& rule, std::uint8_t* rgba) {
    // The default display keeps its own loop: a frame after every pass, at
    // the table's cost alone.
    if (rule.plain_) {
        for (const Vec3& sum : sums) {
            rgba[0] = byte_of(sum.x * scale);
            rgba[1] = byte_of(sum.y * scale);
            rgba[2] = byte_of(sum.z * scale);
            rgba[3] = 255;
            rgba += 4;
        }
        return;
    }
    for (const Vec3& sum : sums) {
        rgba[0] = rule.byte(sum.x * scale);
        rgba[1] = rule.byte(sum.y * scale);
        rgba[2] = rule.byte(sum.z * scale);
        rgba[3] = 255;
        rgba += 4;
    }
}

}  // namespace corvane
