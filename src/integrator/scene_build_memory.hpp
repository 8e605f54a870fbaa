// What building a renderer for a scene takes, for the memory estimate that
// hosts ask before they allocate.
#pragma once

#include <cstdint>

#include "corvane/scene.hpp"

namespace corvane {

// Bytes a renderer builds for `scene` beside the scene itself at its peak
// (the BVH over its triangles while it is built).
std::uint64_t scene_build_memory(const Scene& scene);

}  // namespace corvane
