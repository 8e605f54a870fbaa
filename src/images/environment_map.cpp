#include "images/environment_map.hpp"

#include <cmath>
#include <stdexcept>
#include <string>
#include <utility>

#include "images/texture.hpp"  // kMaxTexels
#include "libm/atan2f_port.hpp"
#include "libm/libm_functions.hpp"

namespace corvane {

namespace {

constexpr float kPi = 0x1.921fb6p+1f;
constexpr float kTwoPi = 0x1.921fb6p+2f;
constexpr float kInvPi = 0x1.45f306p-2f;
constexpr float kInvTwoPi = 0x1.45f306p-3f;
constexpr float kTwoPiSquared = 0x1.3bd3ccp+4f;  // the (u, v) square's Jacobian to the sphere is 2 pi^2 sin(theta)
constexpr float kBelowOne = 0x1.fffffep-1f;
constexpr float kMaxFloat = 3.4028235e38f;

// t in [0, 1] to a cell of n, the last cell taking t = 1; NaN gives 0.
std::uint32_t cell(float t, std::uint32_t n) {
    const float s = t * static_cast<float>(n);
    if (!(s >= 0.0f)) return 0;
    if (s >= static_cast<float>(n)) return n - 1;
    const auto i = static_cast<std::uint32_t>(s);
    return i < n ? i : n - 1;  // n above 2^24 is not exact as a float
}

// A random number clamped into [0, 1).
float unit_interval(float r) {
    if (!(r > 0.0f)) return 0.0f;
    return r < 1.0f ? r : kBelowOne;
}

// The bin of a cumulative distribution cdf[0..n] (0 to 1) that r falls in:
// the first i with cdf[i + 1] > r, which never is a bin of zero width. By
// comparisons alone, and r's place within the bin, in [0, 1).
std::uint32_t find_bin(const float* cdf, std::uint32_t n, float r, float& offset) {
    std::uint32_t lo = 0;
    std::uint32_t hi = n - 1;
    while (lo < hi) {
        const std::uint32_t mid = lo + (hi - lo) / 2;
        if (cdf[mid + 1] > r) {
            hi = mid;
        } else {
            lo = mid + 1;
        }
    }
    const float f = (r - cdf[lo]) / (cdf[lo + 1] - cdf[lo]);
    offset = f < 1.0f ? f : kBelowOne;
    return lo;
}

// Partial sums of w[0..n) as a distribution from 0 to 1, summed in double in
// index order. A zero sum gives the uniform distribution.
void fill_cdf(const double* w, std::uint32_t n, double total, float* cdf) {
    double sum = 0.0;
    cdf[0] = 0.0f;
    for (std::uint32_t i = 1; i < n; ++i) {
        sum += w[i - 1];
        cdf[i] = total > 0.0 ? static_cast<float>(sum / total)
                             : static_cast<float>(static_cast<double>(i) / static_cast<double>(n));
    }
    cdf[n] = 1.0f;
}

}  // namespace

EnvironmentMap::EnvironmentMap(std::uint32_t width, std::uint32_t height, std::vector<Vec3> texels, float scale,
                               float rotation)
    : width_(width), height_(height), texels_(std::move(texels)), scale_(scale), rotation_(rotation) {
    const std::uint64_t count = std::uint64_t{width} * height;
    if (count == 0 || count > kMaxTexels) {
        throw std::invalid_argument("environment map: " + std::to_string(width) + "x" + std::to_string(height) +
                                    " texels (1 to " + std::to_string(kMaxTexels) + ")");
    }
    if (texels_.size() != count) {
        throw std::invalid_argument("environment map: " + std::to_string(texels_.size()) + " texels for " +
                                    std::to_string(width) + "x" + std::to_string(height));
    }
    if (!(scale >= 0.0f && scale <= kMaxFloat)) {
        throw std::invalid_argument("environment map: the scale must be a finite number of at least 0");
    }
    if (!(std::fabs(rotation) <= kMaxFloat)) {
        throw std::invalid_argument("environment map: the rotation must be a finite number");
    }
    const SinCos rot = libm_sincosf(rotation);
    rotation_sin_ = rot.sin;
    rotation_cos_ = rot.cos;

    // Each texel weighs its luminance times sin(theta) at its row's centre,
    // the share of the sphere its row covers.
    row_cdf_.resize(std::size_t{height} + 1);
    column_cdf_.resize((std::size_t{width} + 1) * height);
    std::vector<double> row_sums(height);
    std::vector<double> weights(width);
    double total = 0.0;
    for (std::uint32_t row = 0; row < height; ++row) {
        const float theta = (static_cast<float>(row) + 0.5f) / static_cast<float>(height) * kPi;
        const float sin_theta = libm_sincosf(theta).sin;
        double row_sum = 0.0;
        for (std::uint32_t column = 0; column < width; ++column) {
            const Vec3 c = texels_[std::size_t{row} * width + column];
            const float luminance = (0.2126f * c.x + 0.7152f * c.y) + 0.0722f * c.z;
            const bool usable = luminance > 0.0f && luminance <= kMaxFloat;
            weights[column] = usable ? static_cast<double>(luminance * sin_theta) : 0.0;
            row_sum += weights[column];
        }
        fill_cdf(weights.data(), width, row_sum, &column_cdf_[std::size_t{row} * (width + 1)]);
        row_sums[row] = row_sum;
        total += row_sum;
    }
    fill_cdf(row_sums.data(), height, total, row_cdf_.data());
    has_light_ = total > 0.0;
}

EnvironmentMap::Texel EnvironmentMap::locate(Vec3 dir) const {
    // Into the map's own frame: the rotation's inverse.
    const float x = rotation_cos_ * dir.x - rotation_sin_ * dir.z;
    const float y = dir.y;
    const float z = rotation_sin_ * dir.x + rotation_cos_ * dir.z;
    const float sin_theta = std::sqrt(x * x + z * z);
    const float u = portable_atan2f(x, -z) * kInvTwoPi + 0.5f;
    const float v = portable_atan2f(sin_theta, y) * kInvPi;
    return {cell(u, width_), cell(v, height_), sin_theta};
}

float EnvironmentMap::pdf_of(Texel t) const {
    if (!has_light_ || !(t.sin_theta > 0.0f)) return 0.0f;
    const float* columns = &column_cdf_[std::size_t{t.row} * (width_ + 1)];
    const float p_row = row_cdf_[t.row + 1] - row_cdf_[t.row];
    const float p_column = columns[t.column + 1] - columns[t.column];
    // Density over the unit square, then per solid angle.
    const float density = (p_row * p_column) * static_cast<float>(std::uint64_t{width_} * height_);
    return density / (kTwoPiSquared * t.sin_theta);
}

Vec3 EnvironmentMap::radiance(Vec3 dir) const {
    const Texel t = locate(dir);
    return texels_[std::size_t{t.row} * width_ + t.column] * scale_;
}

float EnvironmentMap::pdf(Vec3 dir) const { return pdf_of(locate(dir)); }

EnvironmentSample EnvironmentMap::sample(float r1, float r2) const {
    if (!has_light_) return {v3(0.0f, 1.0f, 0.0f), {}, 0.0f};
    float dv = 0.0f;
    float du = 0.0f;
    const std::uint32_t row = find_bin(row_cdf_.data(), height_, unit_interval(r1), dv);
    const float* columns = &column_cdf_[std::size_t{row} * (width_ + 1)];
    const std::uint32_t column = find_bin(columns, width_, unit_interval(r2), du);
    const float u = (static_cast<float>(column) + du) / static_cast<float>(width_);
    const float v = (static_cast<float>(row) + dv) / static_cast<float>(height_);
    const SinCos theta = libm_sincosf(v * kPi);
    const SinCos phi = libm_sincosf(u * kTwoPi - kPi);
    const float x = theta.sin * phi.sin;
    const float y = theta.cos;
    const float z = -(theta.sin * phi.cos);
    const Vec3 dir = v3(rotation_cos_ * x + rotation_sin_ * z, y, rotation_cos_ * z - rotation_sin_ * x);
    // The texel the direction lands in speaks for it, even where rounding
    // moved it across the edge of the one drawn.
    const Texel t = locate(dir);
    return {dir, texels_[std::size_t{t.row} * width_ + t.column] * scale_, pdf_of(t)};
}

}  // namespace corvane
