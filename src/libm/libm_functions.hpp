// The C library's sincosf and tanf as every build must see them. Natively
// they are the C library's own calls; the web build's C library differs from
// glibc by an ulp on a share of inputs, so there the ports, which
// tests/libm/libm_port_test.cpp and tests/libm/sincosf_test.cpp hold equal to glibc,
// stand in.
#pragma once

#ifndef __EMSCRIPTEN__
#include <math.h>  // sincosf, tanf
#endif

#include "libm/sincosf_port.hpp"
#include "libm/tanf_port.hpp"

namespace corvane {

inline SinCos libm_sincosf(float x) {
#ifdef __EMSCRIPTEN__
    return portable_sincosf(x);
#else
    SinCos r{};
    ::sincosf(x, &r.sin, &r.cos);
    return r;
#endif
}

inline float libm_tanf(float x) {
#ifdef __EMSCRIPTEN__
    return portable_tanf(x);
#else
    return ::tanf(x);
#endif
}

}  // namespace corvane
