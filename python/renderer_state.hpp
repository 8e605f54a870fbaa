// A render's accumulation as NumPy arrays and numbers, to continue it in
// another renderer or process (sums() and restore(), and pickling).
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <vector>

#include "corvane/renderer.hpp"

namespace corvane::python {

// A FeatureSums as floats: odd R G B, albedo R G B, normal X Y Z, 1/distance.
inline constexpr pybind11::ssize_t kFeatureChannels = 10;

// The state of `renderer` as a dict: "sums" (height, width, 3) and
// "features" (height, width, 10) float32 arrays, "samples" and
// "feature_passes", and what the sums depend on besides: "width",
// "height", "yaw", "pitch", "seed" and "scene_fingerprint".
pybind11::dict state_of(const Renderer& renderer);

// What a state holds, checked against the renderer it is for.
struct RestoredState {
    std::uint32_t samples = 0;
    std::uint32_t feature_passes = 0;
    std::vector<Vec3> sums;
    std::vector<FeatureSums> features;
};

// Reads a state for `renderer`. Raises ValueError, naming the key and what
// was expected, for anything missing or of another shape, type or render:
// another size, view, seed or scene cannot continue this one exactly.
RestoredState read_state(const pybind11::handle& state, const Renderer& renderer);

}  // namespace corvane::python
