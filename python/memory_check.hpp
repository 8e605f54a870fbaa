// The refusal, before any memory is taken, of a renderer that would not fit.
#pragma once

#include <cstddef>
#include <cstdint>

#include "corvane/memory.hpp"
#include "corvane/scene.hpp"

namespace corvane::python {

// Raises MemoryError with a sentence naming the size and the memory needed
// when a width x height renderer of `scene` (its film, its frame and a PNG
// of it, and the scene's BVH) would not fit in what the machine has for a
// render on `workers` threads, as the command line measures it. Sizes
// whose memory cannot even be counted are left to the library to refuse.
void check_memory(std::uint64_t width, std::uint64_t height, const Scene& scene, std::size_t workers);

// What a width x height renderer on `workers` threads leaves for a scene's
// images, as the command line counts it: the room its loads refuse images
// beyond, from their declared sizes, before decoding them.
MemoryLimit images_room(std::uint64_t width, std::uint64_t height, std::size_t workers);

// Raises MemoryError for an allocation that failed although the render
// seemed to fit.
[[noreturn]] void out_of_memory(std::uint64_t width, std::uint64_t height);

}  // namespace corvane::python
