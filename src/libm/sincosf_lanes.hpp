// portable_sincosf over an array on the widest SIMD lanes the processor has,
// for finite arguments below 120 in magnitude. The integrator calls the lane
// code directly; this entry point is for tests and benchmarks.
#pragma once

#include <cstddef>

namespace corvane {

// `count` must be a multiple of 16.
void sincosf_lanes(const float* in, float* sin_out, float* cos_out, std::size_t count);

}  // namespace corvane
