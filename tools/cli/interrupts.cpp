/*
 * Routes three signals to a handler that stores the number in one file-wide variable, and restores
 * the saved actions afterwards; active watches share that state, so they must not overlap.
 */
#include "interrupts.hpp"

#include <signal.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>

namespace corvane::cli {

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
volatile std::sig_atomic_t caught = 0;
struct sigaction previous[3];

extern "C" void note_signal(int signal) { caught = signal; }

}  // namespace

InterruptWatch::InterruptWatch(bool active) : active_(active) {
    if (!active_) return;
    // Cleared before the handlers go in, so a signal arriving right after is kept.
    caught = 0;
    struct sigaction action {};
    action.sa_handler = note_signal;
    sigemptyset(&action.sa_mask);
    for (int i = 0; i < 3; ++i) {
        sigaction(kSignals[i], &action, &previous[i]);
        // A signal ignored from the start (nohup, background jobs) stays ignored.
        if (previous[i].sa_handler == SIG_IGN) sigaction(kSignals[i], &previous[i], nullptr);
    }
}

InterruptWatch::~InterruptWatch() {
    if (!active_) return;
    for (int i = 0; i < 3; ++i) sigaction(kSignals[i], &previous[i], nullptr);
}

int InterruptWatch::signal() const { return caught; }

void die_of_signal(int signal) {
    // Without the default action and an unblocked signal, raise would not end the process as that
    // signal.
    std::signal(signal, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    raise(signal);
    std::_Exit(128 + signal);  // only if the signal is ignored or blocked elsewhere
}

}  // namespace corvane::cli
