// The texts the flat calls' contract fixes, word for word: hosts and tests
// in every language compare against these.
#pragma once

namespace corvane {

// Every locked call after a failure inside one.
inline constexpr const char* kPoisonMessage = "called `Result::unwrap()` on an `Err` value: PoisonError { .. }";

// What the pass that fail_next_pass() arms throws.
inline constexpr const char* kInjectedFailureMessage = "a pass failed on purpose (test hook)";

}  // namespace corvane
