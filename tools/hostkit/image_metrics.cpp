/*
 * Reduces two images to error figures, walking their interleaved R, G, B values. Length and scale
 * come from the reference alone, so the caller must first bring both images to one size and
 * encoding, as run_compare does. The means are taken over channel values, the off-by-a-step share
 * over pixels.
 */
#include "hostkit/image_metrics.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace corvane::cli {

namespace {

// What 1.0 is in the encoding's values.
double full_scale(Encoding encoding) { return encoding == Encoding::eight_bit ? 255.0 : 1.0; }

// Keeps the relative error of values near black finite.
constexpr double kRelativeFloor = 0.01;

}  // namespace

Difference measure(const Image& image, const Image& reference) {
    const double scale = full_scale(reference.encoding);
    const std::size_t values = reference.rgb.size();
    double squares = 0.0;
    double relative = 0.0;
    double absolute = 0.0;
    double largest = 0.0;
    std::size_t pixels_off = 0;
    for (std::size_t pixel = 0; pixel < values / 3; ++pixel) {
        // Set once for the pixel, however many channels are off. In 8 bits the threshold is 255 /
        // 255 = 1, so codes 1 apart pass and 2 apart count.
        bool off = false;
        for (std::size_t i = pixel * 3; i < pixel * 3 + 3; ++i) {
            const double b = reference.rgb[i] / scale;
            const double d = std::abs(image.rgb[i] / scale - b);
            squares += d * d;
            // Over a black reference, d = 0.1 adds 0.01 / (0 + 0.01) = 1.
            relative += d * d / (b * b + kRelativeFloor);
            absolute += d;
            largest = std::max(largest, d);
            // In the encoding's own values, so that 8-bit codes compare exactly.
            off = off || std::abs(image.rgb[i] - reference.rgb[i]) > scale / 255.0;
        }
        pixels_off += off ? 1 : 0;
    }
    const double count = static_cast<double>(values);
    const double mse = squares / count;
    Difference d;
    // An mse of 0.01 gives 20 dB.
    d.psnr_db = mse == 0.0 ? std::numeric_limits<double>::infinity() : -10.0 * std::log10(mse);
    d.rmse = std::sqrt(mse);
    d.relative_mse = relative / count;
    d.mean_abs = absolute / count;
    d.max_abs = largest;
    d.off_by_more_than_one_step = static_cast<double>(pixels_off) / (count / 3.0);
    return d;
}

std::vector<double> largest_channel_differences(const Image& image, const Image& reference) {
    const double scale = full_scale(reference.encoding);
    std::vector<double> largest(reference.rgb.size() / 3, 0.0);
    for (std::size_t i = 0; i < reference.rgb.size(); ++i) {
        // Values 3, 4 and 5 fall to pixel 1. Rounding may differ slightly from max_abs, as measure
        // divides before subtracting; on_ramp clamps the ratio.
        largest[i / 3] = std::max(largest[i / 3], std::abs(static_cast<double>(image.rgb[i]) - reference.rgb[i]) / scale);
    }
    return largest;
}

}  // namespace corvane::cli
