/*
 * Defines the extension module `_core`, which bind() fills.
 */
#include "bindings.hpp"

PYBIND11_MODULE(_core, m) { corvane::python::bind(m); }
