// Vectors and rays: the one numeric type of the renderer.
//
// Everything is single precision and every sum is grouped exactly as written
// here; frames are compared bit for bit, so do not let a compiler or a
// refactoring regroup them (builds use -ffp-contract=off).
#pragma once

#include <cmath>
#include <cstddef>
#include <optional>

namespace corvane {

// Raises std::out_of_range("index out of bounds: the len is {len} but the index is {index}").
[[noreturn]] void throw_index_out_of_bounds(std::size_t len, std::size_t index);

struct Vec3 {
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;

    // Component by axis number: 0 is x, 1 is y, 2 is z.
    float get(std::size_t axis) const {
        switch (axis) {
        case 0: return x;
        case 1: return y;
        case 2: return z;
        default: throw_index_out_of_bounds(3, axis);
        }
    }

    // Mutable component by axis number, same bounds rule as get().
    float& at(std::size_t axis) {
        switch (axis) {
        case 0: return x;
        case 1: return y;
        case 2: return z;
        default: throw_index_out_of_bounds(3, axis);
        }
    }

    friend bool operator==(const Vec3&, const Vec3&) = default;
};

struct Ray {
    Vec3 origin;
    Vec3 dir;  // not normalised by the record; every ray the renderer builds has unit length
};

constexpr Vec3 v3(float x, float y, float z) { return Vec3{x, y, z}; }

constexpr Vec3 operator+(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
constexpr Vec3 operator-(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
constexpr Vec3 operator-(Vec3 a) { return {-a.x, -a.y, -a.z}; }
constexpr Vec3 operator*(Vec3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }
// Componentwise product: colour times colour.
constexpr Vec3 operator*(Vec3 a, Vec3 b) { return {a.x * b.x, a.y * b.y, a.z * b.z}; }

constexpr Vec3& operator+=(Vec3& a, Vec3 b) { return a = a + b; }

constexpr float dot(Vec3 a, Vec3 b) { return (a.x * b.x + a.y * b.y) + a.z * b.z; }

constexpr Vec3 cross(Vec3 a, Vec3 b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

inline float length(Vec3 a) { return std::sqrt(dot(a, a)); }

// One division, three multiplications. The zero vector gives NaNs, silently.
inline Vec3 normalize(Vec3 a) {
    const float r = 1.0f / length(a);
    return a * r;
}

constexpr Vec3 reflect(Vec3 d, Vec3 n) { return d - n * (2.0f * dot(d, n)); }

// Snell refraction of unit v through unit n (facing against v); eta is the
// index ratio from v's side to the far side. Empty on total internal reflection.
inline std::optional<Vec3> refract(Vec3 v, Vec3 n, float eta) {
    const float c = dot(v, n);
    const float k = 1.0f - (1.0f - c * c) * (eta * eta);
    if (k < 0.0f) return std::nullopt;
    const float s = (-c) * eta - std::sqrt(k);
    return n * s + v * eta;
}

}  // namespace corvane
