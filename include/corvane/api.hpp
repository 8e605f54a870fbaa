// The flat API: six calls around one process-wide renderer.
//
// Every call but pt_threads holds one global lock for its whole duration
// (pt_render across all its passes), so calls from several host threads are
// serialised; a sequence of calls is not atomic. A call that finds no
// renderer installs the default one (320 x 240, Cornell box). A failure
// inside a locked call poisons the lock for the rest of the process: every
// later locked call throws std::runtime_error ("called `Result::unwrap()`
// on an `Err` value: PoisonError { .. }"). The renderer lives until the
// process ends.
#pragma once

#include <cstdint>
#include <vector>

namespace corvane {

// Builds a renderer (sky scene when `sky`, else the Cornell box) and only then
// takes the lock and replaces the current one. A width or height of 0, or a
// size whose buffer cannot be sized, throws std::invalid_argument before the
// lock is taken: the current renderer stays and nothing is poisoned.
void pt_init(std::uint32_t width, std::uint32_t height, bool sky);

// Runs `passes` passes under one hold of the lock; 0 runs none.
//
// Every pixel sums its samples in single precision, so each sample added
// counts for less as the sums grow. Up to kMaxPasses passes since the last
// restart, the average of every pixel of both scenes stays within half an
// 8-bit step of the exact average of its samples; beyond, it drifts (by
// several steps at 2^24 passes; it darkens), and at 2^32 the pass count
// wraps. Passes past the bound still run: stopping there is the host's part.
inline constexpr std::uint32_t kMaxPasses = std::uint32_t{1} << 20;

void pt_render(std::uint32_t passes);

// The running average as 4 * width * height bytes, R G B 255, rows from the top.
std::vector<std::uint8_t> pt_frame();

// Beside the six: pt_frame's image denoised (Film::denoised), the same
// layout, under the same lock.
std::vector<std::uint8_t> pt_denoised_frame();

// Passes since the renderer was created or its camera last changed.
std::uint32_t pt_samples();

// Absolute camera angles in radians; restarts the accumulation.
void pt_set_camera(float yaw, float pitch);

// Worker threads of the pool that runs passes. Takes no lock, creates no
// renderer, and answers even when the lock is poisoned.
std::uint32_t pt_threads();

}  // namespace corvane
