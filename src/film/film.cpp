// The film: sums and passes, and their conversions: running average ->
// clamp -> gamma 1/2.2 -> byte, and the unclamped linear average for HDR
// outputs.
#include "corvane/film.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>

#include "denoise/denoise.hpp"
#include "film/display_bytes.hpp"
#include "film/frame_values.hpp"
#include "parallel/pool.hpp"

namespace corvane {

namespace {

// width * rows of the share, refused for an empty image or one whose sums
// could not even be sized.
std::size_t pixel_count(std::uint64_t width, std::uint64_t height, RowShare share) {
    if (width == 0 || height == 0) throw std::invalid_argument(kEmptyImageMessage);
    if (share.stride == 0) throw std::invalid_argument("a row share's stride must be at least 1");
    constexpr std::uint64_t limit = std::numeric_limits<std::ptrdiff_t>::max() / sizeof(FeatureSums);
    const std::uint64_t rows = share.rows_of(height);
    if (rows > limit / width) {
        throw std::invalid_argument("image size " + std::to_string(width) + "x" + std::to_string(height) +
                                    " is too large");
    }
    return static_cast<std::size_t>(width * rows);
}

// The displayed value of an average in [0, 1] from a table of 4,097 exact
// values, interpolated: the noise estimate reads every pixel after every
// pass, where powf would cost as much as a pass, and an estimate needs no
// more than a hundredth of a step.
class DisplayCurve {
public:
    DisplayCurve() {
        for (std::size_t i = 0; i < kSteps + 1; ++i) {
            values_[i] = displayed_value(static_cast<float>(i), 1.0f / static_cast<float>(kSteps));
        }
    }
    float operator()(float average) const {
        const float x = std::clamp(average, 0.0f, 1.0f) * static_cast<float>(kSteps);  // NaN: 0
        const float cell = std::min(std::floor(x), static_cast<float>(kSteps - 1));
        const auto i = static_cast<std::size_t>(std::max(cell, 0.0f));
        return values_[i] + (values_[i + 1] - values_[i]) * (x - cell);
    }

private:
    static constexpr std::size_t kSteps = 4096;
    std::array<float, kSteps + 1> values_{};
};

// The even and odd halves of a pixel's passes: each an independent average,
// whose difference estimates the whole average's error. The weight turns the
// squared difference into the variance of the whole average:
// n_even * n_odd / n^2, a quarter for even n.
struct Halves {
    float even_scale = 0.0f;
    float odd_scale = 0.0f;
    float weight = 0.0f;
    double even_passes = 0.0;
    double odd_passes = 0.0;

    // The halves of the passes [0, passes) of which `feature_passes`, the
    // last ones, were split, the ones before all counting as even.
    Halves(std::uint32_t passes, std::uint32_t feature_passes) {
        const std::uint32_t first = passes - feature_passes;
        const std::uint32_t odd = passes / 2 - first / 2;  // odd indices in [first, passes)
        const std::uint32_t even = passes - odd;
        if (odd == 0 || even == 0) return;
        even_scale = 1.0f / static_cast<float>(even);
        odd_scale = 1.0f / static_cast<float>(odd);
        even_passes = even;
        odd_passes = odd;
        const double n = passes;
        weight = static_cast<float>(static_cast<double>(even) * odd / (n * n));
    }
    bool known() const { return weight != 0.0f; }

    // What turns each half's squared distance from the whole average into
    // the whole average's variance: n_even / n_odd and n_odd / n_even. Where
    // the display's curve is straight the two agree; where it bends (near
    // black, at the clip to white) the larger is taken, since a bright
    // sample that one half alone holds clips there and would hide most of
    // its error from the halves' own difference.
    struct Spread {
        double even = 0.0;
        double odd = 0.0;
    };
    Spread spread() const { return {even_passes / odd_passes, odd_passes / even_passes}; }
};

// What a film that keeps no features answers a reader of them.
void require_features(bool kept, const char* reader) {
    if (kept) return;
    throw std::logic_error(std::string("cannot give the ") + reader +
                           ": the render kept no features (ask for them before its passes: keep_features)");
}

}  // namespace

void Film::keep_features(bool keep) {
    if (keep == keeps_features_) return;
    std::vector<FeatureSums>(keep ? sums_.size() : 0).swap(features_);
    feature_passes_ = 0;
    keeps_features_ = keep;
}

Film::Film(std::uint64_t width, std::uint64_t height, RowShare share)
    : sums_(pixel_count(width, height, share)),
      width_(width),
      height_(height),
      share_(share) {}

std::vector<std::uint8_t> Film::to_rgba8(const Display& display) const {
    const DisplayRule rule(display);
    const float scale = average_scale(passes_);
    std::vector<std::uint8_t> frame(sums_.size() * 4);
    // Pieces of whole rows apart on the workers: each byte depends on its own
    // pixel only.
    constexpr std::size_t kPixelsPerTask = 16384;
    const std::size_t piece = std::max<std::size_t>(width_, kPixelsPerTask / width_ * width_);
    pool::for_each_chunk(sums(), piece, [&](std::size_t index, std::span<const Vec3> some) {
        write_rgba8(some, scale, rule, frame.data() + index * piece * 4);
    });
    return frame;
}

std::vector<float> Film::linear() const {
    const float scale = average_scale(passes_);
    std::vector<float> values;
    values.reserve(sums_.size() * 3);
    for (const Vec3& sum : sums_) {
        values.push_back(sum.x * scale);
        values.push_back(sum.y * scale);
        values.push_back(sum.z * scale);
    }
    return values;
}

std::vector<float> Film::denoised() const {
    require_features(keeps_features_, "denoised image");
    const std::uint64_t rows = width_ == 0 ? 0 : sums_.size() / width_;
    const std::vector<float> colour = linear();
    const std::vector<float> albedos = albedo();
    const std::vector<float> normals = normal();
    const std::vector<float> depths = depth();
    const std::vector<float> variances = variance();
    return denoise({width_, rows, colour, albedos, normals, depths, variances, passes_});
}

std::vector<std::uint8_t> rgba8_of(std::span<const float> linear, const Display& display) {
    const DisplayRule rule(display);
    std::vector<std::uint8_t> frame;
    frame.reserve(linear.size() / 3 * 4);
    for (std::size_t i = 0; i + 2 < linear.size(); i += 3) {
        frame.push_back(rule.byte(linear[i]));
        frame.push_back(rule.byte(linear[i + 1]));
        frame.push_back(rule.byte(linear[i + 2]));
        frame.push_back(255);
    }
    return frame;
}

namespace {

// A Vec3 feature of every pixel, averaged over the passes the sums hold.
std::vector<float> average_of(std::span<const FeatureSums> features, Vec3 FeatureSums::*feature,
                              std::uint32_t passes) {
    const float scale = average_scale(passes);
    std::vector<float> values;
    values.reserve(features.size() * 3);
    for (const FeatureSums& f : features) {
        const Vec3& sum = f.*feature;
        values.push_back(sum.x * scale);
        values.push_back(sum.y * scale);
        values.push_back(sum.z * scale);
    }
    return values;
}

}  // namespace

std::vector<float> Film::albedo() const {
    require_features(keeps_features_, "albedo");
    return average_of(features_, &FeatureSums::albedo, feature_passes_);
}

std::vector<float> Film::normal() const {
    require_features(keeps_features_, "normals");
    return average_of(features_, &FeatureSums::normal, feature_passes_);
}

std::vector<float> Film::depth() const {
    require_features(keeps_features_, "depth");
    std::vector<float> values;
    values.reserve(features_.size());
    const auto passes = static_cast<float>(feature_passes_);
    for (const FeatureSums& f : features_) {
        values.push_back(f.inverse_distance > 0.0f ? passes / f.inverse_distance
                                                   : std::numeric_limits<float>::infinity());
    }
    return values;
}

std::vector<float> Film::variance() const {
    require_features(keeps_features_, "variance");
    const Halves halves(passes_, feature_passes_);
    std::vector<float> values(sums_.size() * 3, std::numeric_limits<float>::infinity());
    if (!halves.known()) return values;
    const auto variance_of = [&](float sum, float odd) {
        const float d = (sum - odd) * halves.even_scale - odd * halves.odd_scale;
        return d * d * halves.weight;
    };
    for (std::size_t i = 0; i < sums_.size(); ++i) {
        values[3 * i] = variance_of(sums_[i].x, features_[i].odd.x);
        values[3 * i + 1] = variance_of(sums_[i].y, features_[i].odd.y);
        values[3 * i + 2] = variance_of(sums_[i].z, features_[i].odd.z);
    }
    return values;
}

std::vector<double> Film::noise_parts() const {
    const Halves halves(passes_, feature_passes_);
    if (!keeps_features_ || !halves.known()) return {};
    static const DisplayCurve curve;
    const float scale = average_scale(passes_);
    const Halves::Spread spread = halves.spread();
    const auto error_of = [&](float sum, float odd) {
        const double mean = curve(sum * scale);
        const double even_off = mean - curve((sum - odd) * halves.even_scale);
        const double odd_off = mean - curve(odd * halves.odd_scale);
        return std::max(even_off * even_off * spread.even, odd_off * odd_off * spread.odd);
    };
    const std::size_t per_row = noise_parts_per_row(width_);
    std::vector<double> parts(sums_.size() / width_ * per_row);
    // Rows apart on the workers: each row's sums have one order whoever adds them.
    constexpr std::size_t kRowsPerTask = 8;
    pool::for_each_chunk(std::span<double>(parts), kRowsPerTask * per_row,
                         [&](std::size_t chunk, std::span<double> some) {
        for (std::size_t k = 0; k < some.size() / per_row; ++k) {
            const std::size_t y = chunk * kRowsPerTask + k;
            const std::span<double> row = some.subspan(k * per_row, per_row);
            for (std::size_t x = 0; x < width_; ++x) {
                const std::size_t i = y * width_ + x;
                const double r = error_of(sums_[i].x, features_[i].odd.x);
                const double g = error_of(sums_[i].y, features_[i].odd.y);
                const double b = error_of(sums_[i].z, features_[i].odd.z);
                row[0] += r;
                row[0] += g;
                row[0] += b;
                if (!(features_[i].inverse_distance > 0.0f)) continue;  // no sample met a surface
                double* tile = &row[1 + 2 * (x / kNoiseTile)];
                tile[0] += r + g + b;
                tile[1] += 1.0;
            }
        }
    });
    return parts;
}

namespace {

double psnr_of(double error, double values) {
    const double mse = error / values;
    if (!(mse > 0.0)) return std::numeric_limits<double>::infinity();
    return 10.0 * std::log10(255.0 * 255.0 / mse);
}

// The squared error and pixel count of the surfaces in one tile, its rows'
// parts added top to bottom.
struct TileSums {
    double error = 0.0;
    double pixels = 0.0;
};

TileSums tile_sums(std::span<const double> parts, std::size_t per_row, std::size_t tile_row, std::size_t column) {
    const std::size_t rows = parts.size() / per_row;
    TileSums sums;
    for (std::size_t y = tile_row * kNoiseTile; y < std::min<std::size_t>(rows, (tile_row + 1) * kNoiseTile); ++y) {
        sums.error += parts[y * per_row + 1 + 2 * column];
        sums.pixels += parts[y * per_row + 2 + 2 * column];
    }
    return sums;
}

// The watched figure: the worst of the tiles that show enough surface,
// else all the surface together, else the frame.
double watched_psnr(std::span<const double> parts, std::size_t per_row, double frame) {
    const std::size_t rows = parts.size() / per_row;
    const std::size_t columns = (per_row - 1) / 2;
    std::optional<double> worst;
    TileSums surface;
    for (std::size_t tile_row = 0; tile_row * kNoiseTile < rows; ++tile_row) {
        for (std::size_t column = 0; column < columns; ++column) {
            const TileSums tile = tile_sums(parts, per_row, tile_row, column);
            surface.error += tile.error;
            surface.pixels += tile.pixels;
            if (tile.pixels < static_cast<double>(kWatchedPixels)) continue;
            const double psnr = psnr_of(tile.error, 3.0 * tile.pixels);
            worst = worst ? std::min(*worst, psnr) : psnr;
        }
    }
    if (worst) return *worst;
    return surface.pixels > 0.0 ? psnr_of(surface.error, 3.0 * surface.pixels) : frame;
}

}  // namespace

std::optional<NoiseEstimate> estimated_noise(std::span<const double> parts, std::uint64_t width) {
    if (parts.empty() || width == 0) return std::nullopt;
    const std::size_t per_row = noise_parts_per_row(width);
    if (parts.size() % per_row != 0) {
        throw std::invalid_argument("noise parts hold " + std::to_string(parts.size()) +
                                    " numbers, not whole rows of " + std::to_string(per_row));
    }
    const std::size_t rows = parts.size() / per_row;
    double total = 0.0;
    for (std::size_t y = 0; y < rows; ++y) total += parts[y * per_row];
    NoiseEstimate estimate;
    estimate.frame = psnr_of(total, 3.0 * static_cast<double>(rows * width));
    estimate.watched = watched_psnr(parts, per_row, estimate.frame);
    return estimate;
}

void Film::restore(std::uint32_t passes, std::span<const Vec3> sums) {
    if (sums.size() != sums_.size()) {
        throw std::invalid_argument("saved sums hold " + std::to_string(sums.size()) + " pixels, the film " +
                                    std::to_string(sums_.size()));
    }
    restore(passes, std::vector<Vec3>(sums.begin(), sums.end()));
}

void Film::restore(std::uint32_t passes, std::vector<Vec3>&& sums) {
    if (sums.size() != sums_.size()) restore(passes, std::span<const Vec3>(sums));  // refuses
    sums_ = std::move(sums);
    std::fill(features_.begin(), features_.end(), FeatureSums{});
    passes_ = passes;
    feature_passes_ = 0;
}

void Film::restore(std::uint32_t passes, std::vector<Vec3>&& sums, std::uint32_t feature_passes,
                   std::vector<FeatureSums>&& features) {
    if (sums.size() != sums_.size()) restore(passes, std::span<const Vec3>(sums));  // refuses
    if (features.size() != sums_.size()) {
        throw std::invalid_argument("saved features hold " + std::to_string(features.size()) + " pixels, the film " +
                                    std::to_string(sums_.size()));
    }
    if (feature_passes > passes) {
        throw std::invalid_argument("saved features hold " + std::to_string(feature_passes) + " passes of " +
                                    std::to_string(passes));
    }
    sums_ = std::move(sums);
    passes_ = passes;
    if (!keeps_features_) return;
    features_ = std::move(features);
    feature_passes_ = feature_passes;
}

void Film::clear() { restore(0, std::vector<Vec3>(sums_.size())); }

}  // namespace corvane
