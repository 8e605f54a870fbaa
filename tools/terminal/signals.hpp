// The tools' one handler of the signals that end a process, installed once
// at the start of main. Whatever is under way when a signal arrives, the
// handler either notes it (an interrupt during a render that saves its state
// first) or undoes what must not outlive the process (a temporary file, the
// progress bar's line) and ends the process by that same signal, so that
// callers see an interrupted run as before.
#pragma once

#include <cstdint>
#include <string>

namespace corvane::cli::signals {

// Takes over every deadly signal whose default action is in force. A signal
// the user ignores (nohup, a background job's SIGINT) or that another
// component handles stays as it is.
void install();

// While one lives and is active, SIGINT, SIGTERM and SIGHUP only note the
// signal, to be read between passes; other signals still end the process.
class InterruptNote {
public:
    explicit InterruptNote(bool active);
    ~InterruptNote();
    InterruptNote(const InterruptNote&) = delete;
    InterruptNote& operator=(const InterruptNote&) = delete;

    // The last interrupt noted, 0 when none.
    int caught() const;

private:
    bool active_;
};

// Whether the progress bar's line is on the terminal: a dying process
// clears it so that the shell's prompt starts on a clean line.
void set_bar_on_screen(bool on_screen);

// A render without a state file loses its passes to an interrupt: once
// this is called, an interrupt that ends the process first says so on one
// line, "TOOL: interrupted: N passes lost; ...", with N the count last set.
void explain_lost_passes(const std::string& tool);
void set_passes_done(std::uint32_t passes);

// A temporary file that a dying process removes: a name in an open folder,
// set before the file exists. One at a time.
void remove_on_death(int folder, const std::string& name);
void forget_removal();

// Undoes what is registered above and ends the process by `signal`.
[[noreturn]] void die_of_signal(int signal);

}  // namespace corvane::cli::signals
