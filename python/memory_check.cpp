#include "memory_check.hpp"

#include <pybind11/pybind11.h>

#include <limits>
#include <string>

#include "corvane/memory.hpp"
#include "corvane/renderer.hpp"
#include "hostkit/memory_limit.hpp"

namespace py = pybind11;

namespace corvane::python {

namespace {

// error_already_set takes over the Python error set just before it, so the GIL must be held.
[[noreturn]] void memory_error(const std::string& message) {
    PyErr_SetString(PyExc_MemoryError, message.c_str());
    throw py::error_already_set();
}

// What a renderer of this size holds beside its film, as the command line
// counts it for a PNG of it; the library refuses sides past 32 bits.
RenderMemory render_of(std::uint64_t width, std::uint64_t height) {
    constexpr std::uint64_t kSide = std::numeric_limits<std::uint32_t>::max();
    if (width > kSide || height > kSide) return {width, height, 0, ""};
    return {width, height,
            cli::host_memory(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), cli::Format::png),
            ""};
}

}  // namespace

void check_memory(std::uint64_t width, std::uint64_t height, const Scene& scene, std::size_t workers) {
    // Sides past 32 bits are the library's to refuse, with its own message.
    constexpr std::uint64_t kSide = std::numeric_limits<std::uint32_t>::max();
    if (width > kSide || height > kSide) return;
    const std::string refusal = memory_refusal(render_of(width, height), &scene, memory_limit(workers));
    if (!refusal.empty()) memory_error(refusal);
}

MemoryLimit images_room(std::uint64_t width, std::uint64_t height, std::size_t workers) {
    return room_for_images(render_of(width, height), memory_limit(workers));
}

void out_of_memory(std::uint64_t width, std::uint64_t height) {
    memory_error(corvane::out_of_memory_message(render_of(width, height), nullptr, {}));
}

}  // namespace corvane::python
