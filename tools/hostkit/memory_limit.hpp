// How much memory a render needs, how much it may take, and the refusal
// when the one exceeds the other.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "corvane/memory.hpp"
#include "corvane/scene.hpp"
#include "hostkit/options.hpp"

namespace corvane::cli {

using corvane::MemoryLimit;
using corvane::memory_limit;

// What the host holds beside the film for this size and format at its
// peak: the frame, what the chosen format's encoder holds, the denoiser.
std::uint64_t host_memory(std::uint32_t width, std::uint32_t height, Format format, bool aovs = false,
                          bool denoise = false);

// The render the options ask for, as the library's memory check sees it.
RenderMemory render_memory_of(const RenderOptions& options);
// The same with `scene`, which the tools keep beside the renderer's copy.
RenderMemory render_memory_of(const RenderOptions& options, const Scene& scene);

// Bytes a render of this size and format holds at its peak: the sums, and
// what the chosen format's encoder holds beside them.
std::uint64_t peak_memory(std::uint32_t width, std::uint32_t height, Format format, bool aovs = false,
                          bool denoise = false);

// Refuses, with a UsageError naming the size, a render that would not fit.
void check_memory(const RenderOptions& options, const MemoryLimit& limit);

// The limit for a render on the workers its options allow (at most the cores).
MemoryLimit memory_limit_for(const RenderOptions& options);

// The one check of a render's options, for both tools and the fuzzer: fills
// in what they leave open (finish_render_options) and refuses, with a
// UsageError, options that cannot run together or an image that would not
// fit in `limit`.
void check_render_options(RenderOptions& options, const MemoryLimit& limit);

// Refuses, with a UsageError naming the scene, a scene whose triangles,
// images and BVH would not fit beside the image.
void check_scene_memory(const RenderOptions& options, const Scene& scene, const MemoryLimit& limit);

// "not enough memory for a WxH image (...)": for an allocation that failed
// although the render seemed to fit.
std::string out_of_memory_message(const RenderOptions& options, const Scene& scene, const MemoryLimit& limit);

}  // namespace corvane::cli
