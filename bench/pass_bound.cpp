// How many passes the single-precision pixel sums take before a pixel's
// average drifts from the exact average of the same samples by more than
// half an 8-bit step. Run once; its table backs kMaxPasses.
//
//   corvane_pass_bound [max_passes]      (default 2^26)
//
// Each scene renders 1 x 1 (the pixel then averages the whole view), one
// sample per pass as the renderer draws it. The float sum adds exactly as a
// pass does; beside it a double sum of the same samples is the reference.
// Drift is measured on the displayed value: clamp, gamma 1/2.2, times 255.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "corvane/renderer.hpp"
#include "film/frame_values.hpp"
#include "integrator/integrator.hpp"

namespace {

using corvane::Renderer;
using corvane::trace_rows;
using corvane::Vec3;

// The displayed value before rounding, as the film computes it.
double shown_float(float sum, float scale) { return static_cast<double>(corvane::displayed_value(sum, scale)); }

double shown_exact(double sum, std::uint64_t passes) {
    const double c = std::clamp(sum / static_cast<double>(passes), 0.0, 1.0);
    return std::pow(c, 1.0 / 2.2) * 255.0;
}

struct Row {
    std::uint64_t passes;
    double average;  // the exact average of the brightest channel
    double drift;    // largest over the channels, in 8-bit steps
};

struct Result {
    std::vector<Row> rows;
    std::uint64_t first_over_half = 0;  // 0: not within the run
};

Result measure(bool sky, std::uint64_t max_passes) {
    Renderer renderer(1, 1, sky ? corvane::Scene::sky_scene() : corvane::Scene::cornell_box());
    const corvane::FlatScene flat(renderer.scene());
    Result result;
    Vec3 sum{};
    std::array<double, 3> exact{};
    std::uint64_t next_row = 1024;
    for (std::uint64_t p = 1; p <= max_passes; ++p) {
        Vec3 sample[1] = {};
        trace_rows({flat, renderer.camera(), 1, 1, {}, static_cast<std::uint32_t>(p - 1), sample});
        sum += sample[0];
        exact[0] += static_cast<double>(sample[0].x);
        exact[1] += static_cast<double>(sample[0].y);
        exact[2] += static_cast<double>(sample[0].z);

        const float scale = corvane::average_scale(static_cast<std::uint32_t>(p));
        const std::array<float, 3> sums = {sum.x, sum.y, sum.z};
        double drift = 0.0;
        for (int c = 0; c < 3; ++c) drift = std::max(drift, std::abs(shown_float(sums[c], scale) - shown_exact(exact[c], p)));
        if (drift > 0.5 && result.first_over_half == 0) result.first_over_half = p;
        if (p == next_row) {
            const double brightest = *std::max_element(exact.begin(), exact.end()) / static_cast<double>(p);
            result.rows.push_back({p, brightest, drift});
            next_row *= 2;
        }
    }
    return result;
}

// The sum above is the renderer's own: its passes give the same bits.
bool same_as_renderer(bool sky, std::uint32_t passes) {
    Renderer renderer(1, 1, sky ? corvane::Scene::sky_scene() : corvane::Scene::cornell_box());
    const corvane::FlatScene flat(renderer.scene());
    Vec3 sum{};
    for (std::uint32_t p = 0; p < passes; ++p) {
        Vec3 sample[1] = {};
        trace_rows({flat, renderer.camera(), 1, 1, {}, p, sample});
        sum += sample[0];
        renderer.render_pass();
    }
    const Vec3 own = renderer.film().sums()[0];
    return own.x == sum.x && own.y == sum.y && own.z == sum.z;
}

}  // namespace

int main(int argc, char** argv) {
    const std::uint64_t max_passes = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : std::uint64_t{1} << 26;
    for (const bool sky : {false, true}) {
        if (!same_as_renderer(sky, 4096)) {
            std::fprintf(stderr, "the float sum differs from the renderer's\n");
            return 1;
        }
    }
    std::printf("| passes | cornell: exact average | cornell: drift (8-bit steps) | sky: exact average | sky: drift (8-bit steps) |\n");
    std::printf("|---:|---:|---:|---:|---:|\n");
    const Result cornell = measure(false, max_passes);
    const Result sky = measure(true, max_passes);
    for (std::size_t i = 0; i < cornell.rows.size(); ++i) {
        std::printf("| %llu | %.4f | %.3f | %.4f | %.3f |\n", static_cast<unsigned long long>(cornell.rows[i].passes),
                    cornell.rows[i].average, cornell.rows[i].drift, sky.rows[i].average, sky.rows[i].drift);
    }
    std::printf("first pass count drifting by more than half a step: cornell %llu, sky %llu\n",
                static_cast<unsigned long long>(cornell.first_over_half),
                static_cast<unsigned long long>(sky.first_over_half));
    return 0;
}
