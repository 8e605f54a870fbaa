// NumPy arrays over the library's buffers.
#pragma once

#include <pybind11/numpy.h>

#include <memory>
#include <utility>
#include <vector>

namespace corvane::python {

// Hands a vector's storage to NumPy without a copy: the capsule owns the
// vector and frees it with the last array that views it.
template <class T>
pybind11::array_t<T> array_over(std::vector<T>&& values, std::vector<pybind11::ssize_t> shape) {
    auto owned = std::make_unique<std::vector<T>>(std::move(values));
    const T* data = owned->data();
    pybind11::capsule owner(owned.get(), [](void* p) { delete static_cast<std::vector<T>*>(p); });
    owned.release();
    return pybind11::array_t<T>(std::move(shape), data, owner);
}

}  // namespace corvane::python
