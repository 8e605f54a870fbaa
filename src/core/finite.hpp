// Whether a vector's three parts are all finite: what every check of
// positions, normals and colours from files and callers asks first.
#pragma once

#include <cmath>

#include "corvane/math.hpp"

namespace corvane {

inline bool finite(Vec3 v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

}  // namespace corvane
