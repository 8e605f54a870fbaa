// The Python bindings, shared by the module and its test build.
#pragma once

#include <pybind11/pybind11.h>

namespace corvane::python {

// Adds Renderer, the six flat calls and threads() to `m`.
void bind(pybind11::module_& m);

}  // namespace corvane::python
