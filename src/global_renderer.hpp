// The flat calls' process-wide record: one lock, the poison flag and the
// renderer. Internal to the library; tests reach it through this header.
#pragma once

#include <mutex>
#include <optional>

#include "corvane/renderer.hpp"

namespace corvane {

inline constexpr const char* kPoisonMessage = "called `Result::unwrap()` on an `Err` value: PoisonError { .. }";

struct GlobalRenderer {
    std::mutex lock;
    bool poisoned = false;  // set by a failure that left a locked call; never cleared
    std::optional<Renderer> renderer;
};

// Constant-initialised: nothing runs at load time, no renderer until a call.
extern constinit GlobalRenderer RENDERER;

}  // namespace corvane
