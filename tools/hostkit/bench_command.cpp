/*
 * Times a fresh renderer for each built-in scene, first with one worker and then with no limit,
 * and prints both rates as two table rows, the second with its gain over the first.
 */
#include "hostkit/bench_command.hpp"

#include <chrono>
#include <cstdio>

#include "corvane/api.hpp"
#include "corvane/renderer.hpp"
#include "terminal/terminal_text.hpp"

namespace corvane::cli {

namespace {

// Millions of samples (pixels of one pass) per second, after one warm-up
// pass, on at most `max_workers` workers (0: all).
double samples_per_second(const BenchOptions& o, std::string_view scene, std::size_t max_workers) {
    Renderer renderer(o.width, o.height, builtin_scene(scene));
    renderer.set_max_workers(max_workers);
    renderer.render_pass();
    // A steady clock doesn't jump when the system time is set, so the interval can't come out
    // negative.
    const auto start = std::chrono::steady_clock::now();
    for (std::uint32_t i = 0; i < o.passes; ++i) renderer.render_pass();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The cast comes first so that the whole product is computed in double: 1920 x 1080 x 2100 is
    // 4,354,560,000, which would wrap in 32 bits.
    return static_cast<double>(o.width) * o.height * o.passes / seconds / 1e6;
}

}  // namespace

int run_bench(const BenchOptions& o) {
    const std::size_t all = pt_threads();
    std::printf("%ux%u, %s; M samples/s (a sample is one pixel of one pass)\n", o.width, o.height,
                count_of(o.passes, "pass", "passes").c_str());
    std::printf("%-8s %8s %14s %10s %10s\n", "scene", "workers", "M samples/s", "per worker", "speed-up");
    for (const std::string_view scene : kBuiltinScenes) {
        const double one = samples_per_second(o, scene, 1);
        const double many = samples_per_second(o, scene, 0);
        // A string_view need not end in a NUL, which %s relies on.
        const std::string name(scene);
        std::printf("%-8s %8d %14.2f %10.2f %10s\n", name.c_str(), 1, one, one, "");
        // With 8 workers, 10 M samples/s alone and 60 together print 7.50 per worker and 6.00x.
        std::printf("%-8s %8zu %14.2f %10.2f %9.2fx\n", name.c_str(), all, many, many / static_cast<double>(all),
                    many / one);
    }
    return 0;
}

}  // namespace corvane::cli
