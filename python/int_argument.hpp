// Integer arguments as Python holds them, of any size. pybind11's own
// conversion to a C++ integer refuses one out of range with a TypeError
// about the signature; sizes and counts out of range are ValueErrors that
// say what the range is.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>

namespace corvane::python {

struct Int {
    pybind11::int_ value;
};

// The value, or the nearest bound of a 64-bit integer for one beyond them:
// every caller refuses both bounds.
std::int64_t saturated(const Int& number);

// A side of a width x height image the library can be asked about. One
// beyond 64 bits is far past any buffer: the library's own message, with
// the numbers as given.
std::uint64_t image_size(const Int& width, const Int& height, const Int& side);

// The flat calls take 32-bit sizes; 0 is left for pt_init to refuse.
std::uint32_t flat_size(const Int& side);

// Both renderers count samples in 32 bits.
std::uint32_t pass_count(const Int& number);

}  // namespace corvane::python

namespace pybind11::detail {

template <>
struct type_caster<corvane::python::Int> {
    PYBIND11_TYPE_CASTER(corvane::python::Int, const_name("int"));

    // Anything with __index__ (int, bool, NumPy integers); not float or str.
    bool load(handle source, bool /*convert*/) {
        PyObject* index = PyNumber_Index(source.ptr());
        if (index == nullptr) {
            PyErr_Clear();
            return false;
        }
        value.value = reinterpret_steal<int_>(index);
        return true;
    }
};

}  // namespace pybind11::detail
