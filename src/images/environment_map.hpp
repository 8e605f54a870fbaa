// Environment maps: an equirectangular HDR image around the scene, looked
// up by direction and sampled in proportion to its brightness.
//
// Layout: +y is the top row, -y the bottom row; longitude is
// atan2(x, -z), so -z looks at the image's horizontal centre, +x at three
// quarters of its width and -x at one quarter (seen from inside, the image
// is not mirrored). Columns run with longitude from -pi at the left edge.
// A rotation turns the map about +y, right-handed: with a quarter turn
// what was seen towards +x is seen towards -z.
//
// Lookups take the nearest texel: radiance is constant over each texel, just
// as the sampling density is, so a texel's samples all weigh the same.
//
// Everything on the render path (radiance, sample, pdf) is plain IEEE float
// arithmetic in a fixed order, with the ported atan2f and sincosf, so that
// every build gives the same bits.
#pragma once

#include <cstdint>
#include <vector>

#include "corvane/math.hpp"

namespace corvane {

struct EnvironmentSample {
    Vec3 dir;       // unit length, world space
    Vec3 radiance;  // radiance(dir)
    float pdf = 0.0f;  // pdf(dir), per unit solid angle; 0 means "no sample": skip it
};

class EnvironmentMap {
public:
    // `texels` holds width * height linear RGB values, row 0 the top (+y).
    // `rotation` is in radians about +y. Throws std::invalid_argument for an
    // empty or mismatched image, more than kMaxTexels texels, a scale that is
    // negative or not finite, or a rotation that is not finite. Texels may
    // hold any float; those whose luminance is not a positive finite number
    // are never sampled.
    EnvironmentMap(std::uint32_t width, std::uint32_t height, std::vector<Vec3> texels, float scale = 1.0f,
                   float rotation = 0.0f);

    std::uint32_t width() const { return width_; }
    std::uint32_t height() const { return height_; }
    const std::vector<Vec3>& texels() const { return texels_; }
    float scale() const { return scale_; }
    float rotation() const { return rotation_; }

    // The scaled radiance arriving from direction `dir` (need not be exactly
    // unit length; NaN directions read texel 0).
    Vec3 radiance(Vec3 dir) const;

    // A direction drawn with density proportional to luminance times the
    // texel's solid angle, from two numbers in [0, 1) (values outside are
    // clamped, NaN reads as 0). The pdf and radiance returned are exactly
    // pdf(dir) and radiance(dir). A map with no light gives pdf 0.
    EnvironmentSample sample(float r1, float r2) const;

    // The density sample() draws `dir` with, per unit solid angle.
    float pdf(Vec3 dir) const;

    // Equal sources give equal maps: the sampling tables follow from them.
    friend bool operator==(const EnvironmentMap& a, const EnvironmentMap& b) {
        return a.width_ == b.width_ && a.height_ == b.height_ && a.texels_ == b.texels_ && a.scale_ == b.scale_ &&
               a.rotation_ == b.rotation_;
    }

private:
    struct Texel {
        std::uint32_t column = 0;
        std::uint32_t row = 0;
        float sin_theta = 0.0f;
    };
    Texel locate(Vec3 dir) const;
    float pdf_of(Texel t) const;

    std::uint32_t width_ = 0;
    std::uint32_t height_ = 0;
    std::vector<Vec3> texels_;
    float scale_ = 1.0f;
    float rotation_ = 0.0f;
    float rotation_sin_ = 0.0f;
    float rotation_cos_ = 1.0f;
    // Cumulative distributions, each from 0 to 1: over rows (height + 1
    // entries), and over the columns of each row ((width + 1) per row).
    std::vector<float> row_cdf_;
    std::vector<float> column_cdf_;
    bool has_light_ = false;
};

}  // namespace corvane
