/*
 * Compiles the lane code once per enabled SIMD target; the last block, built once, forwards each
 * call to the version that suits the processor.
 */
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "libm/sincosf_lanes.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include "libm/sincosf_lanes-inl.hpp"
#include "libm/sincosf_lanes.hpp"

#if HWY_ONCE
namespace corvane {

HWY_EXPORT(SinCosfLanes);

void sincosf_lanes(const float* in, float* sin_out, float* cos_out, std::size_t count) {
    HWY_DYNAMIC_DISPATCH(SinCosfLanes)(in, sin_out, cos_out, count);
}

}  // namespace corvane
#endif
