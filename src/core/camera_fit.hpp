// Where the camera stands when it frames a sphere, for hosts of the camera
// that need the eye before an image size is known.
#pragma once

#include <cstdint>

#include "corvane/scene.hpp"

namespace corvane {

// The share of the smaller field of view a framed sphere's outline spans.
inline constexpr float kFrameFill = 0.8f;

// How far from look_at the eye of `scene`'s camera stands for an image of
// width x height: `distance`, or the distance that fits its frame sphere.
float eye_distance(const Scene& scene, std::uint64_t width, std::uint64_t height);

}  // namespace corvane
