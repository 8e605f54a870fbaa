// Renderer.render: the command line's pass loop, with Python's progress
// and Ctrl-C seen between passes.
#pragma once

#include <pybind11/pybind11.h>

#include <mutex>

#include "corvane/renderer.hpp"
#include "hostkit/pass_loop.hpp"

namespace corvane::python {

// Runs `plan` on `renderer`, called with the GIL released and `lock` held.
// After every pass the lock is let go and the GIL taken to look for
// signals and to call `report.update(samples, seconds, psnr)` (unless
// `report` is None), so that the reporter may read the renderer. A signal
// handler's exception or the reporter's stops the render after that pass,
// which is kept, and is thrown here.
cli::PassesRun run_python_passes(Renderer& renderer, std::unique_lock<std::mutex>& lock, const cli::PassPlan& plan,
                                 const pybind11::object& report);

}  // namespace corvane::python
