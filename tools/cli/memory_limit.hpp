// How much memory a render needs, how much it may take, and the refusal
// when the one exceeds the other.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "corvane/scene.hpp"
#include "options.hpp"

namespace corvane::cli {

struct MemoryLimit {
    std::uint64_t bytes = UINT64_MAX;
    std::string source;  // what sets it, as a user would look it up: "MemAvailable", "ulimit -v", ...
};

// The least of what the kernel reports available, the room left under the
// address-space limit (ulimit -v, after what the process and `workers`
// threads' stacks take), and the room left under the memory limit of the
// process's cgroup and every cgroup above it (v2 memory.max, v1
// memory.limit_in_bytes). Files are read under `root`, "" for the real ones.
MemoryLimit memory_limit(std::size_t workers, const std::string& root = "");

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

// Refuses, with a UsageError naming the scene, a scene whose triangles and
// BVH would not fit beside the image.
void check_scene_memory(const RenderOptions& options, const Scene& scene, const MemoryLimit& limit);

// "not enough memory for a WxH image (...)": for an allocation that failed
// although the render seemed to fit.
std::string out_of_memory_message(const RenderOptions& options, const MemoryLimit& limit);

}  // namespace corvane::cli
