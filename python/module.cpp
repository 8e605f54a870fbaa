#include "bindings.hpp"

PYBIND11_MODULE(corvane, m) { corvane::python::bind(m); }
