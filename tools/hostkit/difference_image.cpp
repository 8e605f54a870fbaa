#include "hostkit/difference_image.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace corvane::cli {

namespace {

using Colour = std::array<double, 3>;

// Evenly spaced from no difference to the largest: a dark, cold image reads
// as close, and the few hot pixels stand out.
constexpr std::array<Colour, 5> kRamp = {{
    {0, 0, 0},      // black
    {0, 0, 255},    // blue
    {0, 255, 0},    // green
    {255, 255, 0},  // yellow
    {255, 0, 0},    // red
}};

Colour on_ramp(double t) {
    const double position = std::clamp(t, 0.0, 1.0) * (kRamp.size() - 1);
    const std::size_t below = std::min(static_cast<std::size_t>(position), kRamp.size() - 2);
    const double along = position - static_cast<double>(below);
    Colour colour{};
    for (std::size_t c = 0; c < 3; ++c) colour[c] = kRamp[below][c] + (kRamp[below + 1][c] - kRamp[below][c]) * along;
    return colour;
}

}  // namespace

std::vector<std::uint8_t> false_colour(const std::vector<double>& differences, double largest) {
    std::vector<std::uint8_t> rgba;
    rgba.reserve(differences.size() * 4);
    for (const double d : differences) {
        const Colour colour = on_ramp(largest > 0.0 ? d / largest : 0.0);
        for (const double channel : colour) rgba.push_back(static_cast<std::uint8_t>(std::lround(channel)));
        rgba.push_back(255);
    }
    return rgba;
}

}  // namespace corvane::cli
