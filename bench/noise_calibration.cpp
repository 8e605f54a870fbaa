// How honest the noise estimate is: for each scene, size and target, the
// pass at which the estimate first reaches the target, beside the true
// PSNR of that frame against an independent render (another seed) of 16
// times the passes of the highest target. Run by hand; its table is in the
// README.
//
//   corvane_noise_calibration [width height]...   (default 160 120 640 480)
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "corvane/renderer.hpp"

namespace {

using corvane::Renderer;
using corvane::Scene;

constexpr double kTargets[] = {30.0, 35.0, 40.0};

struct Stop {
    double target;
    std::uint32_t passes = 0;
    double estimate = 0.0;
    std::vector<std::uint8_t> frame;
};

double true_psnr(const std::vector<std::uint8_t>& frame, const std::vector<std::uint8_t>& reference) {
    double sum = 0.0;
    std::uint64_t count = 0;
    for (std::size_t i = 0; i < frame.size(); ++i) {
        if (i % 4 == 3) continue;
        const double d = static_cast<double>(frame[i]) - static_cast<double>(reference[i]);
        sum += d * d;
        ++count;
    }
    return sum == 0.0 ? INFINITY : 10.0 * std::log10(255.0 * 255.0 / (sum / static_cast<double>(count)));
}

void calibrate(const char* name, const Scene& scene, std::uint64_t width, std::uint64_t height) {
    Renderer run(width, height, scene);
    run.keep_features(true);
    std::vector<Stop> stops;
    for (const double target : kTargets) stops.push_back({target, 0, 0.0, {}});
    std::size_t next = 0;
    while (next < stops.size()) {
        run.render_pass();
        const auto estimate = corvane::estimated_psnr(run.film().row_errors(), width * height);
        while (next < stops.size() && estimate && *estimate >= stops[next].target) {
            stops[next] = {stops[next].target, run.samples(), *estimate, run.film().to_rgba8()};
            ++next;
        }
    }
    Renderer reference(width, height, scene);
    reference.set_seed(1);
    const std::uint32_t reference_passes = 16 * stops.back().passes;
    while (reference.samples() < reference_passes) reference.render_pass();
    const std::vector<std::uint8_t> truth = reference.film().to_rgba8();
    for (const Stop& s : stops) {
        const double actual = true_psnr(s.frame, truth);
        std::printf("| %s | %llux%llu | %.0f | %u | %.2f | %.2f | %+.2f |\n", name,
                    static_cast<unsigned long long>(width), static_cast<unsigned long long>(height), s.target, s.passes,
                    s.estimate, actual, s.estimate - actual);
        std::fflush(stdout);
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::uint64_t> sizes;
    for (int i = 1; i < argc; ++i) sizes.push_back(std::strtoull(argv[i], nullptr, 10));
    if (sizes.empty()) sizes = {160, 120, 640, 480};
    std::printf("| scene | size | target dB | stop pass | estimate dB | true dB (16x passes, seed 1) | difference |\n"
                "|---|---|---|---|---|---|---|\n");
    for (std::size_t i = 0; i + 1 < sizes.size(); i += 2) {
        calibrate("cornell", Scene::cornell_box(), sizes[i], sizes[i + 1]);
        calibrate("sky", Scene::sky_scene(), sizes[i], sizes[i + 1]);
    }
}
