// How far an image is from a reference, in full-scale units: an 8-bit
// image's values over 255, a linear image's values as they are.
#pragma once

#include "formats/image.hpp"

namespace corvane::cli {

struct Difference {
    double psnr_db = 0.0;        // 10 log10(1 / mse); +inf for identical images
    double rmse = 0.0;           // root of the mean over pixels and R, G, B of (a - b)^2
    double relative_mse = 0.0;   // mean of (a - b)^2 / (b^2 + 0.01), b the reference's value
    double mean_abs = 0.0;       // mean of |a - b|
    double max_abs = 0.0;        // largest |a - b|
    double off_by_more_than_one_step = 0.0;  // share of pixels with a channel off by more than 1/255
};

// `image` against `reference`, both of one size and one encoding.
Difference measure(const Image& image, const Image& reference);

// Each pixel's largest channel difference |a - b|, in full-scale units:
// what the difference image shows.
std::vector<double> largest_channel_differences(const Image& image, const Image& reference);

}  // namespace corvane::cli
