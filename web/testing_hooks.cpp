// Linked only into the test build of the module: a way to reach states that
// the six calls cannot produce on their own.
#include <emscripten/bind.h>

#include <mutex>

#include "global_renderer.hpp"

namespace {

// Installs a renderer of width 0 whose first pass fails: lets tests see the
// poisoned state from JavaScript.
void install_failing_renderer() {
    const std::lock_guard guard(corvane::RENDERER.lock);
    corvane::RENDERER.renderer.emplace(0, 1, false);
}

}  // namespace

EMSCRIPTEN_BINDINGS(corvane_testing) {
    emscripten::function("install_failing_renderer_for_tests", &install_failing_renderer);
}
