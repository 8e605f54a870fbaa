// The data-parallel loop that runs the rows of a pass.
//
// One backend is compiled in, chosen at configure time: oneTBB, or a small
// pool on std::thread (for the web build and ThreadSanitizer, which cannot
// see TBB's synchronisation). Nothing above this header knows which.
#pragma once

#include <algorithm>
#include <cstddef>
#include <span>
#include <memory>
#include <stdexcept>
#include <type_traits>
#include <utility>

namespace corvane::pool {

// Workers a loop started from the calling thread may use: inside
// with_worker_limit() the limit, on a pool worker its pool's count, else the
// process-wide count. Starts the pool if nothing has yet.
std::size_t worker_count();

// Runs `body` with loops started inside it limited to at most `max_workers`
// workers (at least 1).
void with_worker_limit(std::size_t max_workers, void (*body)(void*), void* context);

template <class Body>
void with_worker_limit(std::size_t max_workers, Body&& body) {
    using Callable = std::remove_reference_t<Body>;
    with_worker_limit(
        max_workers, [](void* context) { (*static_cast<Callable*>(context))(); },
        const_cast<void*>(static_cast<const void*>(std::addressof(body))));
}

// Calls task(context, i) once for every i in [0, count), on the workers, in
// any order. Returns when every call has ended; then rethrows the first
// failure, if any (calls not yet started when it happened may be skipped).
void run_tasks(std::size_t count, void (*task)(void*, std::size_t), void* context);

// Calls fn(index, chunk) for every consecutive chunk of `chunk_size`
// elements of `data` (the last may be shorter), in parallel.
template <class T, class Fn>
void for_each_chunk(std::span<T> data, std::size_t chunk_size, Fn&& fn) {
    if (chunk_size == 0) throw std::invalid_argument("chunk_size must not be zero");
    struct Job {
        std::span<T> data;
        std::size_t chunk_size;
        Fn& fn;
    } job{data, chunk_size, fn};
    const std::size_t count = data.size() / chunk_size + (data.size() % chunk_size != 0 ? 1 : 0);
    run_tasks(
        count,
        [](void* context, std::size_t index) {
            Job& j = *static_cast<Job*>(context);
            const std::size_t first = index * j.chunk_size;
            const std::size_t length = std::min(j.chunk_size, j.data.size() - first);
            j.fn(index, j.data.subspan(first, length));
        },
        &job);
}

}  // namespace corvane::pool
