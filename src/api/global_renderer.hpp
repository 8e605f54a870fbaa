// The flat calls' process-wide record: one lock, the poison flag and the
// renderer. Internal to the library; tests reach it through this header.
#pragma once

#include <mutex>
#include <type_traits>

#include "core/contract_texts.hpp"
#include "corvane/renderer.hpp"
#include "api/lasting_optional.hpp"

namespace corvane {

// Lives until the process ends: never destroyed, not even by the exit
// handlers, because a host thread may still be inside a call (a pass reads
// the renderer) after main has returned.
struct GlobalRenderer {
    std::mutex lock;
    bool poisoned = false;  // set by a failure that left a locked call; never cleared
    bool fail_next_pass = false;  // set only by fail_next_pass()
    LastingOptional<Renderer> renderer;
};

// With libstdc++ the whole record is trivially destructible, so nothing is
// registered to run at exit. (libc++'s mutex has a destructor of its own;
// on the web build, where it is used, the process never exits under a pass.)
#if defined(__GLIBCXX__)
static_assert(std::is_trivially_destructible_v<GlobalRenderer>);
#endif

// Constant-initialised: nothing runs at load time, no renderer until a call.
extern constinit GlobalRenderer RENDERER;

// The test hook to the poisoned state, the same for the C++, Python and
// JavaScript tests: the next pass of pt_render throws kInjectedFailureMessage
// as std::runtime_error, which poisons the lock like any failed pass.
void fail_next_pass();

}  // namespace corvane
