/*
 * Turns Python integers of any size into C++ numbers, or raises ValueError. saturated() clamps to
 * 64 bits first, so the other three can compare ordinary integers. All four read Python objects
 * and need the GIL.
 */
#include "int_argument.hpp"

#include <limits>
#include <string>

#include "corvane/film.hpp"

namespace py = pybind11;

namespace corvane::python {

std::int64_t saturated(const Int& number) {
    int overflow = 0;
    const long long value = PyLong_AsLongLongAndOverflow(number.value.ptr(), &overflow);
    if (overflow > 0) return std::numeric_limits<std::int64_t>::max();
    if (overflow < 0) return std::numeric_limits<std::int64_t>::min();
    // -1 is both a legitimate value and the error return; only Python's error indicator tells them
    // apart.
    if (value == -1 && PyErr_Occurred() != nullptr) throw py::error_already_set();
    return value;
}

std::uint64_t image_size(const Int& width, const Int& height, const Int& side) {
    if (saturated(width) < 1 || saturated(height) < 1) throw py::value_error(kEmptyImageMessage);
    // The upper bound stands for itself and everything above, so 2**63 - 1 is refused too. The
    // message prints the Python integers, since a clamped 10**30 has lost its digits.
    if (saturated(side) == std::numeric_limits<std::int64_t>::max()) {
        const auto decimal = [](const Int& n) { return py::str(py::handle(n.value)).cast<std::string>(); };
        throw py::value_error("image size " + decimal(width) + "x" + decimal(height) + " is too large");
    }
    return static_cast<std::uint64_t>(saturated(side));
}

std::uint32_t flat_size(const Int& side) {
    const std::int64_t pixels = saturated(side);
    if (pixels < 0) throw py::value_error(kEmptyImageMessage);
    if (pixels > std::numeric_limits<std::uint32_t>::max()) {
        throw py::value_error("image width and height must be at most 4294967295");
    }
    return static_cast<std::uint32_t>(pixels);
}

std::uint32_t pass_count(const Int& number) {
    const std::int64_t passes = saturated(number);
    if (passes < 0) throw py::value_error("passes must not be negative");
    if (passes > std::numeric_limits<std::uint32_t>::max()) throw py::value_error("passes must be at most 4294967295");
    return static_cast<std::uint32_t>(passes);
}

}  // namespace corvane::python
