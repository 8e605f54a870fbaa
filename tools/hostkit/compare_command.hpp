// `corvane compare A B`: how far an image is from a reference, as numbers on
// standard output, optionally a false-colour difference image, and an exit
// status for scripts.
#pragma once

#include "hostkit/options.hpp"

namespace corvane::cli {

// Returns the exit status: 0 done, 1 a bound failed or the difference image
// could not be written, 2 an image could not be read or the sizes differ.
int run_compare(const CompareOptions& options);

}  // namespace corvane::cli
