// Linked only into the test build of the module: the library's test hook,
// to reach the poisoned state from JavaScript.
#include <emscripten/bind.h>

#include <string>

#include "global_renderer.hpp"

EMSCRIPTEN_BINDINGS(corvane_testing) {
    emscripten::function("fail_next_pass_for_tests", &corvane::fail_next_pass);
    emscripten::constant("INJECTED_FAILURE_FOR_TESTS", std::string(corvane::kInjectedFailureMessage));
}
