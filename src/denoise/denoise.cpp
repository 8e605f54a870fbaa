// The denoiser: edge-avoiding à-trous wavelets on the colour, stopped
// by the albedo, normal and depth buffers and by the colour's own noise.
//
// Each level is a 3x3 B-spline whose taps lie 2^level pixels apart, every
// tap weighted by how alike its pixel is to the centre: the weight falls to
// exactly 0 where the features differ (an edge) or where the colours differ
// by more than the centre's noise explains (detail the noise cannot hide).
// The per-pixel variance is first averaged over its like neighbours, since
// one degree of freedom alone says little, and each level passes on the
// variance of its own output, so later levels let less through.
//
// Rows run in parallel; every pixel of a level is computed from the level
// before alone, so the bytes do not depend on how the rows are split.
#include "denoise/denoise.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "denoise/denoise_planes.hpp"
#include "denoise/denoise_rows.hpp"
#include "denoise/denoise_settings.hpp"
#include "parallel/pool.hpp"

namespace corvane {
namespace {

constexpr std::size_t kRowsPerTask = 8;
// Colours, albedos and normals beyond this are taken as this: their squares
// and sums stay finite, so no weight is ever NaN.
constexpr float kLargest = 1e15f;
// The border's normal: any tap there is an edge, whatever its other features.
constexpr float kOutsideNormal = 1e6f;

// Calls fn(first_row, end_row) for bands of rows, in parallel.
template <class Fn>
void for_row_bands(std::size_t height, Fn&& fn) {
    struct Job {
        std::size_t height;
        Fn& fn;
    } job{height, fn};
    pool::run_tasks(
        (height + kRowsPerTask - 1) / kRowsPerTask,
        [](void* context, std::size_t task) {
            const Job& j = *static_cast<const Job*>(context);
            const std::size_t first = task * kRowsPerTask;
            j.fn(first, std::min(first + kRowsPerTask, j.height));
        },
        &job);
}

void check_sizes(const DenoiseInput& in) {
    // Five floats a pixel in 24 planes, with borders: far below this.
    const std::uint64_t limit = std::numeric_limits<std::size_t>::max() / 256;
    if (in.width != 0 && in.height > limit / in.width) throw std::invalid_argument("denoise: the image is too large");
    const std::uint64_t pixels = in.width * in.height;
    const auto check = [&](std::size_t size, std::uint64_t per_pixel, const char* name) {
        if (size != pixels * per_pixel) {
            throw std::invalid_argument(std::string("denoise: ") + name + " holds " + std::to_string(size) +
                                        " floats, not " + std::to_string(pixels * per_pixel));
        }
    };
    check(in.colour.size(), 3, "colour");
    check(in.albedo.size(), 3, "albedo");
    check(in.normal.size(), 3, "normal");
    check(in.depth.size(), 1, "depth");
    check(in.variance.size(), 3, "variance");
}

void check_settings(const DenoiseSettings& s) {
    if (s.levels < 1 || s.levels > 8) throw std::invalid_argument("denoise: levels must be 1 to 8");
    if (s.variance_radius < 0 || s.variance_radius > 4) {
        throw std::invalid_argument("denoise: the variance radius must be 0 to 4");
    }
}

// The border holds the widest tap offset: the last level's step, the
// variance box's radius.
Grid make_grid(const DenoiseInput& in, const DenoiseSettings& s) {
    Grid g;
    g.width = static_cast<std::size_t>(in.width);
    g.height = static_cast<std::size_t>(in.height);
    g.pad = std::max<std::size_t>(std::size_t{1} << (s.levels - 1), static_cast<std::size_t>(s.variance_radius));
    g.stride = g.width + 2 * g.pad;
    return g;
}

// NaN to 0, and the rest into [-limit, limit].
float finite(float v, float limit = kLargest) { return v > -limit ? std::min(v, limit) : (v == v ? -limit : 0.0f); }

float known_variance(float v) { return v < kUnknownVariance ? std::max(v, 0.0f) : kUnknownVariance; }  // NaN too

// Escaped rays (infinite depth) get 0, so the sky is one flat region.
float inverse_depth(float depth) {
    return depth > 0.0f && depth < std::numeric_limits<float>::infinity() ? 1.0f / depth : 0.0f;
}

// The smaller of two one-sided differences when they agree in sign, else
// 0: a pixel beside a step in depth takes the slope of its own side.
float minmod(float a, float b) {
    if (a > 0.0f && b > 0.0f) return std::min(a, b);
    if (a < 0.0f && b < 0.0f) return std::max(a, b);
    return 0.0f;
}

// The slope of the inverse depth at x, y along one axis (dx, dy: 1, 0 or
// 0, 1); at the image's edge, the one side there is.
float slope(const Planes& g, std::size_t x, std::size_t y, std::size_t dx, std::size_t dy, bool before, bool after) {
    const float z = g(kInverseDepth, x, y);
    const float back = before ? z - g(kInverseDepth, x - dx, y - dy) : 0.0f;
    const float ahead = after ? g(kInverseDepth, x + dx, y + dy) - z : 0.0f;
    if (before && after) return minmod(back, ahead);
    return before ? back : ahead;
}

// The guides of rows [first, end) but their slopes, which need the rows
// around.
void fill_guides(const DenoiseInput& in, const Grid& grid, Planes& g, std::size_t first, std::size_t end) {
    for (std::size_t y = first; y < end; ++y) {
        for (std::size_t x = 0; x < grid.width; ++x) {
            const std::size_t i = y * grid.width + x;
            for (std::size_t c = 0; c < 3; ++c) {
                g(kAlbedo + c, x, y) = finite(in.albedo[3 * i + c]);
                g(kNormal + c, x, y) = finite(in.normal[3 * i + c], 1.0f);
            }
            g(kInverseDepth, x, y) = inverse_depth(in.depth[i]);
        }
    }
}

void fill_slopes(const Grid& grid, Planes& g, std::size_t first, std::size_t end) {
    for (std::size_t y = first; y < end; ++y) {
        for (std::size_t x = 0; x < grid.width; ++x) {
            g(kSlopeX, x, y) = slope(g, x, y, 1, 0, x > 0, x + 1 < grid.width);
            g(kSlopeY, x, y) = slope(g, x, y, 0, 1, y > 0, y + 1 < grid.height);
        }
    }
}

// The border's normals are far from any normal, so its taps weigh 0.
Planes make_guides(const DenoiseInput& in, const Grid& grid) {
    Planes g(grid, kGuidePlanes);
    for (std::size_t c = 0; c < 3; ++c) g.fill(kNormal + c, kOutsideNormal);
    for_row_bands(grid.height, [&](std::size_t first, std::size_t end) { fill_guides(in, grid, g, first, end); });
    for_row_bands(grid.height, [&](std::size_t first, std::size_t end) { fill_slopes(grid, g, first, end); });
    return g;
}

// What a pixel's colour is divided by before filtering and multiplied by
// after: its albedo, so that texture is not blurred with the noise.
float albedo_divisor(float albedo, const DenoiseSettings& s) {
    return s.demodulate ? std::max(finite(albedo), s.albedo_floor) : 1.0f;
}

void demodulate_rows(const DenoiseInput& in, const Grid& g, const DenoiseSettings& s, Planes& out, std::size_t first,
                     std::size_t end) {
    for (std::size_t y = first; y < end; ++y) {
        for (std::size_t x = 0; x < g.width; ++x) {
            const std::size_t i = y * g.width + x;
            float variance = 0.0f;
            for (std::size_t c = 0; c < 3; ++c) {
                const float a = albedo_divisor(in.albedo[3 * i + c], s);
                out(kColour + c, x, y) = std::max(finite(in.colour[3 * i + c]), 0.0f) / a;
                variance += known_variance(in.variance[3 * i + c]) / (a * a);
            }
            out(kVariance, x, y) = known_variance(variance);
        }
    }
}

void remodulate_rows(const DenoiseInput& in, const Grid& g, const DenoiseSettings& s, const Planes& filtered,
                     std::vector<float>& out, std::size_t first, std::size_t end) {
    for (std::size_t y = first; y < end; ++y) {
        for (std::size_t x = 0; x < g.width; ++x) {
            const std::size_t i = y * g.width + x;
            for (std::size_t c = 0; c < 3; ++c) {
                out[3 * i + c] = filtered(kColour + c, x, y) * albedo_divisor(in.albedo[3 * i + c], s);
            }
        }
    }
}

float inverse_square(float sigma) { return 1.0f / (sigma * sigma); }

}  // namespace

std::vector<float> denoise_with(const DenoiseInput& input, const DenoiseSettings& settings) {
    check_sizes(input);
    check_settings(settings);
    if (input.width == 0 || input.height == 0) return {};
    const Grid grid = make_grid(input, settings);
    const Planes guides = make_guides(input, grid);
    Planes a(grid, kSignalPlanes);
    for_row_bands(grid.height, [&](std::size_t first, std::size_t end) { demodulate_rows(input, grid, settings, a, first, end); });
    Planes b = a;  // borders included: the passes write inside only

    Weights weights{inverse_square(settings.albedo_sigma), inverse_square(settings.normal_sigma), 0.0f, settings.depth_sigma};
    const auto run = [&](int step, int radius) {
        const FilterJob job{grid, guides, a, b, weights, step, radius};
        for_row_bands(grid.height, [&](std::size_t first, std::size_t end) { filter_rows(job, first, end); });
        std::swap(a, b);
    };
    if (settings.variance_radius > 0) run(1, settings.variance_radius);
    weights.colour = settings.colour_sigma > 0.0f ? inverse_square(settings.colour_sigma) : 0.0f;
    for (int level = 0; level < settings.levels; ++level) run(1 << level, 0);

    std::vector<float> out(grid.width * grid.height * 3);
    for_row_bands(grid.height, [&](std::size_t first, std::size_t end) { remodulate_rows(input, grid, settings, a, out, first, end); });
    return out;
}

std::vector<float> denoise(const DenoiseInput& input) { return denoise_with(input, DenoiseSettings{}); }

}  // namespace corvane
