/*
 * Catches signals that would end the process and either records them or cleans up and dies by the
 * same signal. Normal code leaves its state in file-level flags and fixed buffers, which the
 * handler can read without allocating or locking. An active InterruptNote makes interrupts return
 * to the running code; otherwise clean_up_and_die removes the registered file, clears the bar,
 * reports lost passes and raises the signal again.
 */
#include "terminal/signals.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "image_files/output_file.hpp"

namespace corvane::cli::signals {

namespace {

constexpr int kDeadly[] = {SIGHUP, SIGINT,  SIGQUIT, SIGTERM,   SIGUSR1, SIGUSR2,
                           SIGALRM, SIGPIPE, SIGXFSZ, SIGXCPU, SIGVTALRM, SIGPROF};

// What the handler reads: plain flags and a name set before they are.
volatile std::sig_atomic_t noting = 0;
// The signal's number, or 0 when none has been noted.
volatile std::sig_atomic_t caught_interrupt = 0;
volatile std::sig_atomic_t bar_on_screen = 0;
volatile std::sig_atomic_t removal_pending = 0;
int removal_folder = -1;
char removal_name[NAME_MAX + 1];
volatile std::sig_atomic_t explaining = 0;
volatile std::sig_atomic_t passes_done = 0;
char lost_tool[64];

constexpr char kLostAdvice[] = " lost; --checkpoint FILE saves a render's state so that it resumes\n";

// The line an interrupt writes when it ends a render that kept no state,
// from parts set beforehand and digits made here: async-signal-safe.
void say_passes_lost() {
    // The 48 extra bytes cover the fixed words and up to ten digits.
    char line[sizeof lost_tool + sizeof kLostAdvice + 48];
    std::size_t at = 0;
    const auto put = [&](const char* text) {
        for (; *text != '\0' && at < sizeof line; ++text) line[at++] = *text;
    };
    put(lost_tool);
    put(": interrupted: ");
    char digits[12];
    int n = 0;
    // Digits come out lowest first and are copied in reverse: 120 is stored as 0, 2, 1. Testing n
    // == 0 makes a count of zero still print "0".
    for (auto p = static_cast<unsigned long>(passes_done); n == 0 || p != 0; p /= 10) digits[n++] = static_cast<char>('0' + p % 10);
    while (n > 0 && at < sizeof line) line[at++] = digits[--n];
    put(passes_done == 1 ? " pass" : " passes");
    put(kLostAdvice);
    const ssize_t ignored = ::write(STDERR_FILENO, line, at);
    (void)ignored;
}

bool is_interrupt(int signal) { return signal == SIGINT || signal == SIGTERM || signal == SIGHUP; }

// Async-signal-safe: write, unlinkat, signal, sigprocmask, raise, _exit.
[[noreturn]] void clean_up_and_die(int signal) {
    if (removal_pending) ::unlinkat(removal_folder, removal_name, 0);
    if (bar_on_screen) {
        static const char clear[] = "\r\x1b[K";
        const ssize_t ignored = ::write(STDERR_FILENO, clear, sizeof clear - 1);
        (void)ignored;
    }
    // Comes after the bar is cleared, so the message starts on an empty line.
    if (explaining && is_interrupt(signal)) say_passes_lost();
    std::signal(signal, SIG_DFL);
    // A signal is blocked while its handler runs; without unblocking it, raise would leave it
    // pending and the process would not die of it.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    raise(signal);
    std::_Exit(128 + signal);  // only if the signal is blocked elsewhere
}

extern "C" void handle(int signal) {
    // Returning lets the interrupted code go on to its next look at caught().
    if (noting && is_interrupt(signal)) {
        caught_interrupt = signal;
        return;
    }
    clean_up_and_die(signal);
}

}  // namespace

void install() {
    // The library's output files stage in named temporary files where
    // O_TMPFILE is refused: this handler removes one a signal leaves.
    files::set_temporary_file_watch({remove_on_death, forget_removal});
    struct sigaction action {};
    action.sa_handler = handle;
    sigemptyset(&action.sa_mask);
    for (const int signal : kDeadly) {
        struct sigaction previous {};
        if (sigaction(signal, nullptr, &previous) != 0) continue;
        // With SA_SIGINFO the handler is in sa_sigaction, so sa_handler alone can't show that the
        // default is in force.
        if (previous.sa_handler != SIG_DFL || (previous.sa_flags & SA_SIGINFO) != 0) continue;
        sigaction(signal, &action, nullptr);
    }
}

InterruptNote::InterruptNote(bool active) : active_(active) {
    if (!active_) return;
    // Cleared before noting starts, so that an earlier interrupt isn't reported as a new one.
    caught_interrupt = 0;
    noting = 1;
}

InterruptNote::~InterruptNote() {
    if (active_) noting = 0;
}

int InterruptNote::caught() const { return caught_interrupt; }

void set_bar_on_screen(bool on_screen) { bar_on_screen = on_screen ? 1 : 0; }

void remove_on_death(int folder, const std::string& name) {
    // Lowered while folder and name change and raised last, so the handler skips a half-written
    // name.
    removal_pending = 0;
    removal_folder = folder;
    const std::size_t length = std::min(name.size(), sizeof removal_name - 1);
    std::memcpy(removal_name, name.data(), length);
    removal_name[length] = '\0';
    removal_pending = 1;
}

void forget_removal() { removal_pending = 0; }

void explain_lost_passes(const std::string& tool) {
    explaining = 0;
    const std::size_t length = std::min(tool.size(), sizeof lost_tool - 1);
    std::memcpy(lost_tool, tool.data(), length);
    lost_tool[length] = '\0';
    explaining = 1;
}

void set_passes_done(std::uint32_t passes) {
    // Capped at INT_MAX so that a huge count doesn't turn negative.
    passes_done = static_cast<std::sig_atomic_t>(std::min<std::uint32_t>(passes, INT_MAX));
}

void die_of_signal(int signal) { clean_up_and_die(signal); }

}  // namespace corvane::cli::signals
