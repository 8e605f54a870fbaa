// The texts the flat calls' contract fixes, word for word: hosts and tests
// in every language compare against these.
#pragma once

namespace corvane {

// Every locked call after a failure inside one.
inline constexpr const char* kPoisonMessage = "called `Result::unwrap()` on an `Err` value: PoisonError { .. }";

// pt_init, and any renderer or film, with a width or height of 0.
inline constexpr const char* kEmptyImageMessage = "image width and height must be at least 1";

// What the pass that fail_next_pass() arms throws.
inline constexpr const char* kInjectedFailureMessage = "a pass failed on purpose (test hook)";

}  // namespace corvane
