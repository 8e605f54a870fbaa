// A host that calls the flat API from inside its own oneTBB parallel loop,
// on more threads than the machine has. While a pass waits for its rows, the
// thread that holds the global lock must not pick up another of the host's
// loop bodies: that body would wait for the lock its own thread holds.
// A hang ends the test with status 1 instead of stalling the suite.
#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/task_arena.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "corvane/api.hpp"

int main() {
    constexpr int kCalls = 64;
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    std::thread watchdog([&] {
        std::unique_lock lock(mutex);
        if (!finished.wait_for(lock, std::chrono::seconds(120), [&] { return done; })) {
            std::fprintf(stderr, "the host's parallel loop hung: a pass took up a body that waits for its lock\n");
            std::_Exit(1);
        }
    });

    corvane::pt_init(160, 120, false);
    // Eight threads even on a small machine, as on the host's own.
    const tbb::global_control threads(tbb::global_control::max_allowed_parallelism, 8);
    tbb::task_arena arena(8);
    arena.execute([] { tbb::parallel_for(0, kCalls, [](int) { corvane::pt_render(1); }); });
    const std::uint32_t samples = corvane::pt_samples();

    {
        const std::lock_guard lock(mutex);
        done = true;
    }
    finished.notify_one();
    watchdog.join();
    if (samples != kCalls) {
        std::fprintf(stderr, "%u passes instead of %d\n", samples, kCalls);
        return 1;
    }
    return 0;
}
