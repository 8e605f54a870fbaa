// A phase of a path: a function of its own in the `phases` build
// (CORVANE_PHASE_COUNTS), so that bench/instructions_per_sample.sh can count
// each phase's instructions; the compiler's choice otherwise.
#pragma once

#ifdef CORVANE_PHASE_COUNTS
#define CORVANE_PHASE __attribute__((noinline))
#else
#define CORVANE_PHASE
#endif
