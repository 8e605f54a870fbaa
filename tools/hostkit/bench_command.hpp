// `corvane bench`: samples per second of both scenes with one worker and
// with all of them.
#pragma once

#include "hostkit/options.hpp"

namespace corvane::cli {

// Prints the table on standard output; returns the exit status.
int run_bench(const BenchOptions& options);

}  // namespace corvane::cli
