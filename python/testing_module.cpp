// The module plus test hooks: the library's, which reaches a state the
// public calls cannot produce (a process-wide renderer whose next pass
// fails), and work that lasts until Ctrl-C, to interrupt the way a long
// scene load is interrupted without depending on how long a load takes.
#include <atomic>
#include <chrono>
#include <thread>

#include "bindings.hpp"
#include "api/global_renderer.hpp"
#include "interruptible.hpp"

namespace {

std::atomic<bool> waiting{false};

void wait_until_interrupted() {
    corvane::python::run_interruptibly([](const std::atomic<bool>& stop) {
        waiting = true;
        while (!stop) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        waiting = false;
    });
}

}  // namespace

PYBIND11_MODULE(_core, m) {
    corvane::python::bind(m);
    m.def("_fail_next_pass", &corvane::fail_next_pass);
    m.attr("_INJECTED_FAILURE") = corvane::kInjectedFailureMessage;
    m.def("_wait_until_interrupted", &wait_until_interrupted);
    m.def("_waiting", [] { return waiting.load(); });
}
