// The film: sums and passes, and their conversions: running average ->
// clamp -> gamma 1/2.2 -> byte, and the unclamped linear average for HDR
// outputs.
#include "corvane/film.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>

#include "contract_texts.hpp"
#include "frame_values.hpp"
#include "saturate.hpp"

namespace corvane {

namespace {

// Average -> byte. Clamps keep NaN, which the final conversion maps to 0.
std::uint8_t encode(float sum, float scale) {
    const float q = std::clamp(displayed_value(sum, scale) + 0.5f, 0.0f, 255.0f);
    return saturating_u8(q);
}

// width * rows of the share, refused for an empty image or one whose sums
// could not even be sized.
std::size_t pixel_count(std::uint64_t width, std::uint64_t height, RowShare share) {
    if (width == 0 || height == 0) throw std::invalid_argument(kEmptyImageMessage);
    if (share.stride == 0) throw std::invalid_argument("a row share's stride must be at least 1");
    constexpr std::uint64_t limit = std::numeric_limits<std::ptrdiff_t>::max() / sizeof(Vec3);
    const std::uint64_t rows = share.rows_of(height);
    if (rows > limit / width) {
        throw std::invalid_argument("image size " + std::to_string(width) + "x" + std::to_string(height) +
                                    " is too large");
    }
    return static_cast<std::size_t>(width * rows);
}

}  // namespace

Film::Film(std::uint64_t width, std::uint64_t height, RowShare share)
    : sums_(pixel_count(width, height, share)), width_(width), height_(height), share_(share) {}

std::vector<std::uint8_t> Film::to_rgba8() const {
    const float scale = average_scale(passes_);
    std::vector<std::uint8_t> frame;
    frame.reserve(sums_.size() * 4);
    for (const Vec3& sum : sums_) {
        frame.push_back(encode(sum.x, scale));
        frame.push_back(encode(sum.y, scale));
        frame.push_back(encode(sum.z, scale));
        frame.push_back(255);
    }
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

void Film::restore(std::uint32_t passes, std::span<const Vec3> sums) {
    if (sums.size() != sums_.size()) {
        throw std::invalid_argument("saved sums hold " + std::to_string(sums.size()) + " pixels, the film " +
                                    std::to_string(sums_.size()));
    }
    std::copy(sums.begin(), sums.end(), sums_.begin());
    passes_ = passes;
}

void Film::restore(std::uint32_t passes, std::vector<Vec3>&& sums) {
    if (sums.size() != sums_.size()) restore(passes, std::span<const Vec3>(sums));  // refuses
    sums_ = std::move(sums);
    passes_ = passes;
}

void Film::clear() {
    std::fill(sums_.begin(), sums_.end(), Vec3{});
    passes_ = 0;
}

}  // namespace corvane
