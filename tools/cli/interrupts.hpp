// Interrupts that a render with checkpoints survives long enough to save.
#pragma once

namespace corvane::cli {

// While it lives, SIGINT, SIGTERM and SIGHUP only note the signal, to be
// read between passes; an inactive watch changes nothing.
class InterruptWatch {
public:
    explicit InterruptWatch(bool active);
    ~InterruptWatch();
    InterruptWatch(const InterruptWatch&) = delete;
    InterruptWatch& operator=(const InterruptWatch&) = delete;

    // The last signal caught, 0 when none.
    int signal() const;

private:
    bool active_;
};

// Ends the process the way the signal itself would have, so that callers
// see an interrupted run as before.
[[noreturn]] void die_of_signal(int signal);

}  // namespace corvane::cli
