// Pool backend on std::thread: a fixed set of workers, started on first use,
// that join the calling thread on one job at a time.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

#include "parallel/pool.hpp"

namespace corvane::pool {

namespace {

thread_local std::size_t worker_limit = 0;  // 0: no limit
thread_local bool inside_job = false;       // on a worker, or a caller busy with a job

struct Job {
    std::size_t count = 0;
    void (*task)(void*, std::size_t) = nullptr;
    void* context = nullptr;
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    std::exception_ptr first_error;
    std::mutex error_mutex;

    // Takes tasks until none are left or one has failed.
    void work() {
        for (;;) {
            if (failed.load(std::memory_order_relaxed)) return;
            const std::size_t i = next.fetch_add(1, std::memory_order_relaxed);
            if (i >= count) return;
            try {
                task(context, i);
            } catch (...) {
                const std::lock_guard lock(error_mutex);
                if (!first_error) first_error = std::current_exception();
                failed.store(true, std::memory_order_relaxed);
            }
        }
    }
};

// The caller plus one thread per further worker. In the web build the
// threads come from a preloaded pool of fixed size, so the count is capped.
std::size_t pool_size() {
    std::size_t size = std::max(1u, std::thread::hardware_concurrency());
#ifdef CORVANE_MAX_WORKERS
    size = std::min<std::size_t>(size, CORVANE_MAX_WORKERS);
#endif
    return size;
}

class ThreadPool {
public:
    ThreadPool() : size_(pool_size()) {
        for (std::size_t w = 0; w + 1 < size_; ++w) std::thread([this, w] { worker_loop(w); }).detach();
    }

    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    // Never destroyed: a host thread may still be running a pass after main
    // has returned, while the exit handlers run. The workers end with the process.
    static ThreadPool& instance() {
        static ThreadPool& pool = *new ThreadPool;
        return pool;
    }

    std::size_t size() const { return size_; }

    void run(Job& job, std::size_t workers) {
        const std::lock_guard one_job_at_a_time(submit_mutex_);
        {
            const std::lock_guard lock(mutex_);
            job_ = &job;
            helpers_ = std::min(workers, size_) - 1;
            helpers_done_ = 0;
            ++generation_;
        }
        wake_.notify_all();
        job.work();
        std::unique_lock lock(mutex_);
        done_.wait(lock, [&] { return helpers_done_ == helpers_; });
        job_ = nullptr;
    }

private:
    void worker_loop(std::size_t index) {
        inside_job = true;
        std::uint64_t seen = 0;
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [&] { return generation_ != seen; });
            seen = generation_;
            if (index >= helpers_) continue;
            Job* job = job_;
            lock.unlock();
            job->work();
            lock.lock();
            if (++helpers_done_ == helpers_) done_.notify_one();
        }
    }

    const std::size_t size_;
    std::mutex submit_mutex_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    Job* job_ = nullptr;
    std::size_t helpers_ = 0;
    std::size_t helpers_done_ = 0;
    std::uint64_t generation_ = 0;
};

}  // namespace

std::size_t worker_count() {
    const std::size_t size = ThreadPool::instance().size();
    return worker_limit == 0 ? size : std::min(worker_limit, size);
}

void with_worker_limit(std::size_t max_workers, void (*body)(void*), void* context) {
    struct Restore {
        std::size_t previous;
        ~Restore() { worker_limit = previous; }
    } restore{worker_limit};
    worker_limit = std::max<std::size_t>(max_workers, 1);
    body(context);
}

void run_tasks(std::size_t count, void (*task)(void*, std::size_t), void* context) {
    Job job;
    job.count = count;
    job.task = task;
    job.context = context;
    if (inside_job || count <= 1) {
        // Nested loops, and single tasks, run right here.
        job.work();
    } else {
        inside_job = true;
        struct Leave {
            ~Leave() { inside_job = false; }
        } leave;
        ThreadPool::instance().run(job, worker_count());
    }
    if (job.first_error) std::rethrow_exception(job.first_error);
}

}  // namespace corvane::pool
