/*
 * Compares the estimated need of a renderer with the memory limit before anything is allocated,
 * and words the MemoryError for that refusal and for an allocation that fails later. make_renderer
 * calls check_memory first and out_of_memory only from its bad_alloc handler.
 */
#include "memory_check.hpp"

#include <pybind11/pybind11.h>

#include <limits>
#include <string>

#include "corvane/renderer.hpp"
#include "memory_limit.hpp"

namespace py = pybind11;

namespace corvane::python {

namespace {

constexpr std::uint64_t kMiB = 1 << 20;

// Rounds up: 1048577 bytes read as 2 MiB.
std::string mib(std::uint64_t bytes) { return std::to_string((bytes + kMiB - 1) / kMiB); }

std::string size_text(std::uint64_t width, std::uint64_t height) {
    return std::to_string(width) + "x" + std::to_string(height);
}

// error_already_set takes over the Python error set just before it, so the GIL must be held.
[[noreturn]] void memory_error(const std::string& message) {
    PyErr_SetString(PyExc_MemoryError, message.c_str());
    throw py::error_already_set();
}

}  // namespace

void check_memory(std::uint64_t width, std::uint64_t height, const Scene& scene, std::size_t workers) {
    constexpr std::uint64_t kSide = std::numeric_limits<std::uint32_t>::max();
    // Keeps the casts to 32 bits below exact, and the product of the sides within 64 bits.
    if (width > kSide || height > kSide) return;
    // The film's sums of 2^32 x 2^32 pixels overflow 64 bits: the library refuses those.
    if (width * height > std::numeric_limits<std::uint64_t>::max() / (2 * Film::kBytesPerPixel)) return;
    const std::uint64_t needed =
        cli::peak_memory(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), cli::Format::png) +
        scene_build_memory(scene);
    const cli::MemoryLimit limit = cli::memory_limit(workers);
    if (needed <= limit.bytes) return;
    // The need is rounded up and the limit down, so a refusal never shows two equal figures: 10.2
    // against 10.1 MiB reads as 11 against 10.
    memory_error("a " + size_text(width, height) + " image of scene '" + scene.name + "' needs " + mib(needed) +
                 " MiB, but only " + std::to_string(limit.bytes / kMiB) + " MiB is available (" + limit.source + ")");
}

void out_of_memory(std::uint64_t width, std::uint64_t height) {
    constexpr std::uint64_t kSide = std::numeric_limits<std::uint32_t>::max();
    // peak_memory takes 32-bit sides, so a larger size is reported without an estimate.
    if (width > kSide || height > kSide) memory_error("not enough memory for a " + size_text(width, height) + " image");
    memory_error("not enough memory for a " + size_text(width, height) + " image (an allocation failed; it needs about " +
                 mib(cli::peak_memory(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height),
                                      cli::Format::png)) +
                 " MiB)");
}

}  // namespace corvane::python
