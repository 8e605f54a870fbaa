// How much memory a render needs, how much the machine gives it, and the
// one wording of a refusal: every host (the tools, Python, the C API) asks
// here before it allocates.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "corvane/scene.hpp"

namespace corvane {

struct MemoryLimit {
    std::uint64_t bytes = UINT64_MAX;
    std::string source;  // what sets it, as a user would look it up: "MemAvailable", "ulimit -v", ...
};

// The least of what the kernel reports available, the room left under the
// address-space limit (ulimit -v, after what the process and `workers`
// threads' stacks take), and the room left under the memory limit of the
// process's cgroup and every cgroup above it (v2 memory.max, v1
// memory.limit_in_bytes). Files are read under `root`, "" for the real ones.
// Without such files (the web build) nothing is limited.
MemoryLimit memory_limit(std::size_t workers, const std::string& root = "");

// A render as the memory check sees it.
struct RenderMemory {
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    // What the host holds beside the film at its peak: its frame, an
    // encoder and its file, a checkpoint's second copy of the sums.
    std::uint64_t host_bytes = 0;
    std::string format;  // the output's format as messages name it ("png"), or ""
    bool features = true;  // the film keeps feature sums (Film::keep_features)
};

// Bytes the render holds at its peak: the library's own state, the film's
// sums (and feature sums, when kept), the host's bytes and, given a scene, the
// renderer's copy of its meshes, its decoded textures and map, and its BVH
// while it is built.
// Saturates at UINT64_MAX rather than wrap.
std::uint64_t render_memory(const RenderMemory& render, const Scene* scene = nullptr);

// A scene's meshes (vertices and triangles): what a host that keeps its own
// copy beside the renderer's adds to its host_bytes.
std::uint64_t mesh_memory(const Scene& scene);

// "" when the render fits in `limit`, else "a WxH[ FORMAT] image[ of scene
// 'NAME'] needs N MiB, but only M MiB is available (SOURCE)".
std::string memory_refusal(const RenderMemory& render, const Scene* scene, const MemoryLimit& limit);

// For an allocation that failed although the render seemed to fit: "not
// enough memory for a WxH image (an allocation failed; it needs about N
// MiB[ of the M MiB that SOURCE allows])".
std::string out_of_memory_message(const RenderMemory& render, const Scene* scene, const MemoryLimit& limit);

// For an allocation that failed while a scene was read or built: "the scene
// does not fit in memory (N MiB needed)", N at least the process's peak so
// far and the render beside it.
std::string scene_out_of_memory_message(const RenderMemory& render);

// What a scene's decoded images may take while it is read: the limit less
// the render without its scene.
MemoryLimit room_for_images(const RenderMemory& render, const MemoryLimit& limit);

// Whole MiB, rounded up: what every message says a render needs.
std::string mib_needed(std::uint64_t bytes);
// Whole MiB, rounded down: what every message says is available.
std::string mib_available(std::uint64_t bytes);

}  // namespace corvane
