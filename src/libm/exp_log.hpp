// Exponential, logarithm and power from exact IEEE operations alone (a
// fixed series in double, rounded once to float), so that absorption and
// the materials that raise to a power give the same bits natively and in
// the web build, whose C library differs from glibc's. They are within an
// ulp of the C library's (tests/libm/exp_log_test.cpp).
#pragma once

#include <cmath>  // frexp, ldexp, nearbyint: exact whatever the library

namespace corvane {

namespace exp_log_detail {

inline constexpr double kLn2 = 0.6931471805599453;
inline constexpr double kLog2E = 1.4426950408889634;

// e^r for |r| <= ln 2 / 2: Taylor to the 13th power, whose remainder is
// below double's rounding there.
inline double exp_reduced(double r) {
    double term = 1.0;
    double sum = 1.0;
    for (int k = 1; k <= 13; ++k) {
        term = term * r / static_cast<double>(k);
        sum = sum + term;
    }
    return sum;
}

}  // namespace exp_log_detail

// e^x in double for finite x in [-750, 710].
inline double portable_exp(double x) {
    using namespace exp_log_detail;
    const double k = std::nearbyint(x * kLog2E);
    return std::ldexp(exp_reduced(x - k * kLn2), static_cast<int>(k));
}

// ln x in double for finite x > 0.
inline double portable_log(double x) {
    using namespace exp_log_detail;
    int e = 0;
    double m = std::frexp(x, &e);  // x = m 2^e, m in [1/2, 1)
    if (m < 0.7071067811865476) {
        m = m * 2.0;
        e = e - 1;
    }
    // ln m = 2 atanh(s), s = (m - 1) / (m + 1), |s| < 0.172.
    const double s = (m - 1.0) / (m + 1.0);
    const double s2 = s * s;
    double power = s;
    double sum = s;
    for (int k = 3; k <= 19; k += 2) {
        power = power * s2;
        sum = sum + power / static_cast<double>(k);
    }
    return static_cast<double>(e) * kLn2 + 2.0 * sum;
}

inline float portable_expf(float x) {
    if (!(x == x)) return x;
    if (x > 89.0f) return HUGE_VALF;
    if (x < -104.0f) return 0.0f;
    return static_cast<float>(portable_exp(x));
}

inline float portable_logf(float x) {
    if (!(x == x) || x < 0.0f) return NAN;
    if (x == 0.0f) return -HUGE_VALF;
    if (x == HUGE_VALF) return x;
    return static_cast<float>(portable_log(x));
}

// base^exponent for base >= 0 and finite exponent, rounded once: 0^0 is 1,
// 0 to a positive power 0, to a negative one infinity.
inline float portable_powf(float base, float exponent) {
    if (!(base == base) || !(exponent == exponent) || base < 0.0f) return NAN;
    if (exponent == 0.0f || base == 1.0f) return 1.0f;
    if (base == 0.0f) return exponent > 0.0f ? 0.0f : HUGE_VALF;
    if (base == HUGE_VALF) return exponent > 0.0f ? HUGE_VALF : 0.0f;
    const double y = static_cast<double>(exponent) * portable_log(base);
    if (y > 89.0) return HUGE_VALF;
    if (y < -104.0) return 0.0f;
    return static_cast<float>(portable_exp(y));
}

}  // namespace corvane
