// The module plus a hook that only tests may call: it reaches a state the
// public calls cannot produce, a renderer whose next pass fails.
#include <mutex>

#include "bindings.hpp"
#include "global_renderer.hpp"

PYBIND11_MODULE(corvane, m) {
    corvane::python::bind(m);
    m.def("_install_failing_renderer", [] {
        const std::lock_guard guard(corvane::RENDERER.lock);
        corvane::RENDERER.renderer.emplace(0, 1, false);
    });
}
