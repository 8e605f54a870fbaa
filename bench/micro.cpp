// Micro-benchmarks: the readable primitive tests and scene queries, a row
// and a whole pass of the integrator. `corvane bench` gives the end-to-end figures.
#include <benchmark/benchmark.h>

#include <vector>

#include "corvane/renderer.hpp"
#include "corvane/scene.hpp"
#include "film/frame_values.hpp"
#include "integrator/integrator.hpp"
#include "integrator/sampling.hpp"

namespace {

using namespace corvane;

// Draws points in the cube from -1 to 1 until one lies inside the unit ball, about every second
// try. Normalising any point of the cube would crowd directions towards its corners. The test
// against 0 keeps normalize from dividing by zero.
Vec3 random_direction(Rng& rng) {
    for (;;) {
        const float x = rng.next_f32() * 2.0f - 1.0f;
        const float y = rng.next_f32() * 2.0f - 1.0f;
        const float z = rng.next_f32() * 2.0f - 1.0f;
        const float length2 = x * x + y * y + z * z;
        if (length2 < 1.0f && length2 > 0.0f) return normalize(v3(x, y, z));
    }
}

// Incoherent unit rays from points inside the Cornell box (which also lie
// in the sky scene's range), fixed by their seed.
const std::vector<Ray>& rays() {
    // Built at the first call, which over_rays makes before its timed loop, and then shared, so
    // the queries are compared on the same rays.
    static const std::vector<Ray> list = [] {
        std::vector<Ray> r;
        Rng rng{row_seed(12345, 678)};
        for (int i = 0; i < 4096; ++i) {
            // Drawn in separate statements because C++ leaves the order of evaluating a call's
            // arguments open: draws inside v3(...) could give other rays with another compiler.
            const float x = rng.next_f32() * 1.8f - 0.9f;
            const float y = rng.next_f32() * 1.8f + 0.1f;
            const float z = rng.next_f32() * 5.0f - 0.9f;
            r.push_back({v3(x, y, z), random_direction(rng)});
        }
        return r;
    }();
    return list;
}

Scene scene_for(bool sky) { return sky ? Scene::sky_scene() : Scene::cornell_box(); }

// Runs one query per iteration, going round the list and back to 0 after ray 4095. DoNotOptimize
// keeps the compiler from dropping a query whose result is not used. The items per second reported
// are therefore rays per second.
template <class Query>
void over_rays(benchmark::State& state, Query query) {
    const auto& list = rays();
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(query(list[i]));
        i = (i + 1) % list.size();
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_SphereIntersect(benchmark::State& state) {
    const Sphere s{v3(0.45f, 0.4f, -0.4f), 0.4f};
    over_rays(state, [&](const Ray& r) { return s.intersect(r, 1e-4f, kNoLimit); });
}
BENCHMARK(BM_SphereIntersect);

void BM_QuadIntersect(benchmark::State& state) {
    const Quad q{1, -1.0f, 1.0f, -1.0f, 4.5f, 0.0f};
    over_rays(state, [&](const Ray& r) { return q.intersect(r, 1e-4f, kNoLimit); });
}
BENCHMARK(BM_QuadIntersect);

void BM_SceneIntersect(benchmark::State& state) {
    const Scene scene = scene_for(state.range(0) != 0);
    over_rays(state, [&](const Ray& r) { return scene.intersect(r, 1e-4f, kNoLimit); });
}
BENCHMARK(BM_SceneIntersect)->ArgName("sky")->Arg(0)->Arg(1);

void BM_Occluded(benchmark::State& state) {
    const Scene scene = Scene::cornell_box();
    // Ends at 1.5 where the closest-hit benchmarks have no limit, as a shadow ray ends at its
    // light.
    over_rays(state, [&](const Ray& r) { return scene.occluded(r, 1e-4f, 1.5f); });
}
BENCHMARK(BM_Occluded);

// One row on the calling thread: at most one lane of the SIMD width busy.
void BM_TraceRow(benchmark::State& state) {
    // Serves only for its scene and camera; render_pass is not called here.
    const Renderer renderer(320, 240, scene_for(state.range(0) != 0));
    std::vector<Vec3> row(320);
    const corvane::FlatScene flat(renderer.scene());
    std::uint32_t pass = 0;
    for (auto _ : state) {
        // The pass number moves on with every iteration, so the loop does not time one pass's row
        // over and over.
        trace_rows({flat, renderer.camera(), 320, 240, {120, 240}, pass++, row});
        benchmark::DoNotOptimize(row.data());
    }
    state.SetItemsProcessed(state.iterations() * 320);
}
BENCHMARK(BM_TraceRow)->ArgName("sky")->Arg(0)->Arg(1);

void BM_Pass(benchmark::State& state) {
    Renderer renderer(320, 240, scene_for(state.range(0) != 0));
    for (auto _ : state) renderer.render_pass();
    state.SetItemsProcessed(state.iterations() * 320 * 240);
}
// Wall-clock time, because the pass is shared among worker threads, whose work the calling
// thread's CPU time would leave out.
BENCHMARK(BM_Pass)->ArgName("sky")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// pt_frame's conversion at 640x480 after 4 passes of the box: the frame's
// table (range 1), beside the per-channel powf rule it replaced (range 0).
void BM_Frame(benchmark::State& state) {
    Renderer renderer(640, 480, Scene::cornell_box());
    // Done before the loop, so only the conversion is timed.
    for (int pass = 0; pass < 4; ++pass) renderer.render_pass();
    const Film& film = renderer.film();
    for (auto _ : state) {
        if (state.range(0) != 0) {
            benchmark::DoNotOptimize(film.to_rgba8());
            continue;
        }
        const float scale = average_scale(film.passes());
        std::vector<std::uint8_t> frame;
        // Reserved in one go, four bytes a pixel: 640 x 480 x 4 = 1,228,800. Otherwise the
        // repeated growing of the vector would be timed too.
        frame.reserve(film.sums().size() * 4);
        for (const Vec3& sum : film.sums()) {
            for (const float channel : {sum.x, sum.y, sum.z}) {
                frame.push_back(displayed_byte(channel, scale));
            }
            frame.push_back(255);
        }
        benchmark::DoNotOptimize(frame.data());
    }
    state.SetItemsProcessed(state.iterations() * 640 * 480);
}
BENCHMARK(BM_Frame)->ArgName("table")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
