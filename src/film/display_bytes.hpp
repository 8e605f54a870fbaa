// The bytes a frame shows, from exact tables: for every float the byte that
// displayed_value's powf gives, at the cost of a lookup and a comparison, and
// the same in every build whatever its C library's powf.
#pragma once

#include <cstdint>
#include <span>

#include "corvane/film.hpp"
#include "corvane/math.hpp"

namespace corvane {

// The average clamped to [0, 1], raised to 1/2.2, times 255 and rounded half
// up; NaN gives 0.
std::uint8_t display_byte(float average);

// 2^stops, the float nearest to it within an ulp, from exact operations in
// double in a fixed order: the same float in every build, whatever its C
// library's exp2f. Throws std::invalid_argument for stops outside
// [-kMaxExposure, kMaxExposure] or NaN.
float exposure_scale(float stops);

// The filmic view's curve on one channel's value, in double rounded once
// to float: x (2.51 x + 0.03) / (x (2.43 x + 0.59) + 0.14), for x clamped
// to [0, 64] (above 7.3 it is past 1 already); NaN stays NaN.
float filmic_curve(float x);

// A Display ready to make bytes: the byte of an average is display_byte of
// it times 2^exposure, through the view's curve.
class DisplayRule {
public:
    // Throws std::invalid_argument for an exposure out of range.
    explicit DisplayRule(const Display& display);
    std::uint8_t byte(float average) const;

private:
    friend void write_rgba8(std::span<const Vec3>, float, const DisplayRule&, std::uint8_t*);
    float scale_ = 1.0f;
    bool filmic_ = false;
    bool plain_ = true;  // the default display: display_byte alone
};

// Four bytes per sum: the rule's byte of channel * scale for x, y and z, then 255.
void write_rgba8(std::span<const Vec3> sums, float scale, const DisplayRule& rule, std::uint8_t* rgba);

}  // namespace corvane
