// The packet integrator: the rows of a pass on SIMD lanes, one row per lane.
//
// Each lane runs its row's generator, seeded as Renderer::trace_row seeds it,
// through the row's pixels left to right; when its path ends it adds the
// sample to its pixel and starts its next pixel, whatever the other lanes do,
// and when its row ends it takes the next row nobody has taken. Every lane
// does trace_row's arithmetic in the same order, so the sums are bit for bit
// those of trace_row, whatever the SIMD width or the number of workers.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>

#include "corvane/camera.hpp"
#include "corvane/renderer.hpp"
#include "corvane/scene.hpp"

namespace corvane {

struct PassRows {
    const Scene& scene;
    const Camera& camera;
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    RowShare share;            // local row i is image row share.image_row(i)
    std::uint32_t pass = 0;
    std::span<Vec3> sums;      // the local rows, `width` sums each
};

// Whether the packet path can run the scene: every quad's axis is 0, 1 or 2.
bool packets_support(const Scene& scene);

// Adds one sample of `rows.pass` to every pixel of `rows.sums`, on all of
// the pool's workers (or as many as a worker limit allows).
void trace_pass_packets(const PassRows& rows);

}  // namespace corvane
