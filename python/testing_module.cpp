// The module plus the library's test hook: it reaches a state the public
// calls cannot produce, a process-wide renderer whose next pass fails.
#include "bindings.hpp"
#include "global_renderer.hpp"

PYBIND11_MODULE(_core, m) {
    corvane::python::bind(m);
    m.def("_fail_next_pass", &corvane::fail_next_pass);
    m.attr("_INJECTED_FAILURE") = corvane::kInjectedFailureMessage;
}
