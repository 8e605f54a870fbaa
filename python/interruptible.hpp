// Long work in C++ that Ctrl-C can end and that other Python threads run
// beside: a scene's load and a renderer's build.
#pragma once

#include <atomic>
#include <functional>

namespace corvane::python {

// Runs `work` on a thread of its own while the calling thread waits without
// the GIL, looking for signals every few milliseconds. On a signal whose
// handler raises (Ctrl-C: KeyboardInterrupt), `stop` is set, the work is
// waited for (it ends early where it polls `stop`) and that exception is
// raised, whatever the work gave; also when the signal came as it finished.
// Otherwise the work's own exception, if any, is rethrown here. `work` must
// not touch Python.
void run_interruptibly(const std::function<void(const std::atomic<bool>& stop)>& work);

}  // namespace corvane::python
