// Pool backend on oneTBB: parallel_for over the tasks, task_arena for limits.
#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/task_arena.h>

#include <algorithm>
#include <climits>

#include "parallel/pool.hpp"

namespace corvane::pool {

std::size_t worker_count() {
    return static_cast<std::size_t>(tbb::this_task_arena::max_concurrency());
}

void with_worker_limit(std::size_t max_workers, void (*body)(void*), void* context) {
    const std::size_t limit = std::clamp<std::size_t>(max_workers, 1, INT_MAX);
    tbb::task_arena arena(static_cast<int>(limit));
    arena.execute([&] { body(context); });
}

// TBB cancels the bodies not yet started on a failure, waits for the running
// ones, then rethrows the first exception here.
//
// Isolated: while this thread waits for the loop, it runs only the loop's
// own tasks. Otherwise it could pick up a task of a host's loop that called
// us, which may call back into the library and wait for a lock this very
// thread holds.
void run_tasks(std::size_t count, void (*task)(void*, std::size_t), void* context) {
    tbb::this_task_arena::isolate([&] {
        tbb::parallel_for(tbb::blocked_range<std::size_t>(0, count, 1),
                          [&](const tbb::blocked_range<std::size_t>& range) {
                              for (std::size_t i = range.begin(); i != range.end(); ++i) task(context, i);
                          });
    });
}

}  // namespace corvane::pool
