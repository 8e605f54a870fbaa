/*
 * Runs the work on a second thread while the calling one looks for Python signals between short
 * waits without the GIL. The worker reports through locals of this function. Both ways out of the
 * wait therefore join it first.
 */
#include "interruptible.hpp"

#include <pybind11/pybind11.h>

#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

namespace py = pybind11;

namespace corvane::python {

void run_interruptibly(const std::function<void(const std::atomic<bool>& stop)>& work) {
    std::atomic<bool> stop{false};
    std::exception_ptr failure;
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    std::thread worker([&] {
        try {
            work(stop);
        } catch (...) {
            // An exception leaving a thread's function would call std::terminate, so it is kept
            // and rethrown after the join.
            failure = std::current_exception();
        }
        const std::lock_guard lock(mutex);
        done = true;
        finished.notify_all();
    });
    // A short slice: how long Ctrl-C may wait to be seen.
    constexpr std::chrono::milliseconds kSlice{20};
    for (bool ended = false; !ended;) {
        {
            const py::gil_scoped_release release;
            std::unique_lock lock(mutex);
            ended = finished.wait_for(lock, kSlice, [&] { return done; });
        }
        if (PyErr_CheckSignals() != 0) {
            stop = true;
            {
                const py::gil_scoped_release release;
                worker.join();
            }
            throw py::error_already_set();
        }
    }
    worker.join();
    if (failure) std::rethrow_exception(failure);
}

}  // namespace corvane::python
