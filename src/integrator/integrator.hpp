// The path integrator's entry points: one sample of a pass for every pixel
// of some rows.
//
// Every path step is written once, on Highway lanes (path_steps-inl.hpp),
// and compiled for each SIMD target: 16 lanes with AVX-512, 8 with AVX2, 4
// with SSE4 and in WebAssembly, and 1 on the scalar target, the readable
// reference the others are tested against. Each lane owns a row with that
// row's own generator and works through its pixels left to right, so the
// sums depend only on the pass and the row, never on the lane count, the
// worker count or the order rows are taken in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "corvane/camera.hpp"
#include "corvane/math.hpp"
#include "corvane/renderer.hpp"
#include "corvane/scene.hpp"
#include "accel/flat_scene.hpp"

namespace corvane {

inline constexpr int kMaxSegments = 10;
inline constexpr int kRouletteFromDepth = 3;
inline constexpr float kRayEpsilon = 1e-4f;  // t_min of every query and offset of every new origin
inline constexpr float kShadowGap = 0.001f;  // shadow rays stop this short of the light point
inline constexpr float kPi = 3.1415927f;
inline constexpr float kSampleLimit = 12.0f;  // largest component a sample may keep

// Some rows of one pass of an image.
struct PassRows {
    const FlatScene& scene;
    const Camera& camera;
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    RowShare share;            // local row i is image row share.image_row(i); {y, height} is row y alone
    std::uint32_t pass = 0;
    std::span<Vec3> sums;      // the local rows, `width` sums each
    std::uint32_t seed = 0;    // another seed, another independent image of the same view
    std::span<FeatureSums> features = {};  // the same pixels' features; empty: none kept
};

// Adds one sample of `rows.pass` to every pixel of `rows.sums`, on all of
// the pool's workers (or as many as a worker limit allows).
void trace_pass(const PassRows& rows);

// The same on the calling thread alone, for tests and benchmarks.
void trace_rows(const PassRows& rows);

// Every scene query a trace made, lane by lane, so that tests can hold each
// one against Scene::intersect and Scene::occluded.
struct QueryLog {
    struct ClosestHit {
        Ray ray;
        std::int32_t object = -1;  // -1: nothing hit
        Vec3 point;
        Vec3 normal;
        bool front_face = false;
        Vec3 shading_normal;
        bool textured = false;  // a textured diffuse object: `albedo` is its albedo at the hit
        Vec3 albedo;
    };
    struct Shadow {
        Ray ray;
        float t_max = 0.0f;
        bool occluded = false;
    };
    std::vector<ClosestHit> hits;
    std::vector<Shadow> shadows;
};

// trace_rows, recording every query into `log`.
void trace_rows(const PassRows& rows, QueryLog& log);

}  // namespace corvane
