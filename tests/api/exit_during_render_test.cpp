// A host whose main returns while another thread is inside pt_render. The
// pass goes on while the exit handlers run, so the global renderer (and the
// pool) must outlive them: under AddressSanitizer a destroyed renderer shows
// as a use after free, with the std::thread pool as a hang at exit.
#include <atomic>
#include <chrono>
#include <thread>

#include "corvane/api.hpp"

namespace {

// Keeps the process a moment longer after the other exit handlers, the
// library's included (this file's statics are set up before the library's,
// so they are torn down after them): time for the pass to trip over
// anything those handlers destroyed.
struct LingerAtExit {
    ~LingerAtExit() { std::this_thread::sleep_for(std::chrono::milliseconds(500)); }
} linger;

}  // namespace

int main() {
    std::atomic<bool> started{false};
    std::thread([&started] {
        corvane::pt_init(64, 64, false);
        started = true;
        corvane::pt_render(corvane::kMaxPasses);  // still running at any speed
    }).detach();
    while (!started) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // well into the passes
    return 0;
}
