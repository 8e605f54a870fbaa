// How the tools end, the same for `corvane` and every rank of `corvane-mpi`.
#pragma once

namespace corvane::cli {

enum ExitStatus : int {
    kDone = 0,
    kRunError = 1,    // an output or state file could not be written; a rank failed; a compare's bound failed
    kUsageError = 2,  // bad input or not enough memory: nothing was written
    // 128 + signal: interrupted (a process that cannot die by the signal itself)
};

}  // namespace corvane::cli
