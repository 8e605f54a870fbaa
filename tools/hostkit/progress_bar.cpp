/*
 * Turns a run's pass count and clock into one status line on standard error that keeps overwriting
 * itself. update() works out the fraction done and the time left from whichever bound looks
 * nearest, then progress_line() picks the fullest layout the terminal has room for. due() and
 * update() share the time of the last redraw, so both hold back until the interval is over.
 * finish() wipes the line and switches the bar off for good, and the destructor calls it too.
 */
#include "hostkit/progress_bar.hpp"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <string>

#include "corvane/api.hpp"
#include "terminal/signals.hpp"
#include "terminal/terminal_text.hpp"

namespace corvane::cli {

namespace {

constexpr auto kRedrawInterval = std::chrono::milliseconds(200);
constexpr int kMinBarWidth = 10;
constexpr int kMaxBarWidth = 30;
constexpr int kUnknownColumns = 80;

// Adding one half before the cast rounds to the nearest second, so 59.6 prints as "1m00s"; 3725
// prints as "1h02m", its seconds dropped.
std::string duration(double seconds) {
    const long s = static_cast<long>(seconds + 0.5);
    char text[32];
    if (s >= 3600) std::snprintf(text, sizeof text, "%ldh%02ldm", s / 3600, s / 60 % 60);
    else if (s >= 60) std::snprintf(text, sizeof text, "%ldm%02lds", s / 60, s % 60);
    else std::snprintf(text, sizeof text, "%lds", s);
    return text;
}

int terminal_columns() {
    winsize size{};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return kUnknownColumns;
    return size.ws_col;
}

}  // namespace

std::string progress_line(const ProgressReading& r, int columns) {
    const int room = columns - 1;
    std::string passes = count_of(r.done, "pass", "passes");
    if (r.total) {
        // Padded to the total's digits, so that the bar keeps its width.
        const std::string total = std::to_string(*r.total);
        const std::string done = std::to_string(r.done);
        // std::min keeps the unsigned subtraction from wrapping when done has more digits than the
        // total. Pass 7 of 120 gives two spaces, then "7/120 passes".
        passes = std::string(total.size() - std::min(total.size(), done.size()), ' ') + done + "/" + total + " passes";
    }
    // The noise estimate goes with the count, and first when room is short.
    std::string counted = passes;
    if (r.psnr) {
        char noise[64];
        if (r.target && r.watched) {
            std::snprintf(noise, sizeof noise, "  %.1f dB, watched %.1f/%.1f dB", *r.psnr, *r.watched, *r.target);
        } else {
            std::snprintf(noise, sizeof noise, "  %.1f dB", *r.psnr);
        }
        counted += noise;
    }
    char rate[48];
    std::snprintf(rate, sizeof rate, "%.2f M samples/s", r.samples_per_second / 1e6);
    const std::string times = duration(r.elapsed) + " elapsed, " + duration(r.left) + " left";

    struct Layout {
        bool bar;
        std::string text;
    };
    for (const Layout& layout :
         {Layout{true, counted + "  " + rate + "  " + times}, Layout{true, counted + "  " + times},
          Layout{false, counted + "  " + times}, Layout{false, counted}, Layout{false, passes}}) {
        const int text_width = static_cast<int>(layout.text.size());
        if (!layout.bar) {
            if (text_width <= room) return layout.text;
            continue;
        }
        // With 80 columns the room is 79: a text of 60 leaves a bar of 16, while one of 67 leaves
        // 9, too narrow, and the next layout is tried.
        const int bar_width = std::min(kMaxBarWidth, room - text_width - 3);  // "[", "] "
        if (bar_width < kMinBarWidth) continue;
        const int filled = static_cast<int>(std::clamp(r.fraction, 0.0, 1.0) * bar_width);
        return "[" + std::string(filled, '#') + std::string(bar_width - filled, '-') + "] " + layout.text;
    }
    return "";
}

ProgressBar::ProgressBar(bool enabled, std::uint32_t resumed, std::uint32_t total_passes,
                         std::optional<double> budget_seconds, std::uint64_t samples_per_pass,
                         std::optional<double> noise_target)
    : enabled_(enabled),
      resumed_(resumed),
      total_(std::max(total_passes, resumed)),
      budget_(budget_seconds),
      samples_per_pass_(samples_per_pass),
      noise_target_(noise_target) {}

ProgressBar::~ProgressBar() { finish(); }

bool ProgressBar::due() const {
    return enabled_ && (!drawn_ || std::chrono::steady_clock::now() - last_draw_ >= kRedrawInterval);
}

void ProgressBar::update(std::uint32_t done, double elapsed, std::optional<NoiseEstimate> noise) {
    if (!enabled_ || elapsed <= 0.0) return;
    const auto now = std::chrono::steady_clock::now();
    // With a noise target, run_passes() calls this after every pass whatever due() said, so the
    // interval has to be checked here again.
    if (drawn_ && now - last_draw_ < kRedrawInterval) return;
    last_draw_ = now;
    drawn_ = true;

    ProgressReading r;
    // The whole render's count; the times and the rate are this run's.
    r.done = resumed_ + done;  // at most the render's passes
    const double all_done = r.done;
    // A time budget alone still stops at kMaxPasses: a count too far off to show.
    const bool unlimited = budget_ && total_ >= kMaxPasses;
    if (!unlimited) r.total = total_;
    // Resumed passes took none of this run's time, so the average leaves them out: 20 resumed and
    // 5 rendered in 10 s make 2 s a pass, and a total of 100 leaves 75 passes, or 150 s.
    const double per_pass = elapsed / std::max<std::uint32_t>(done, 1);
    r.left = std::max(0.0, total_ - all_done) * per_pass;
    r.fraction = all_done / total_;
    // The bound that comes first ends the run, hence the smaller time left and the larger
    // fraction: 10 s into a budget of 20 s gives at most 10 s left and at least 0.5.
    if (budget_) {
        r.left = std::min(r.left, std::max(0.0, *budget_ - elapsed));
        r.fraction = std::max(r.fraction, std::min(1.0, elapsed / *budget_));
    }
    if (noise_target_ && noise) {
        // The error falls as 1 / passes: the passes the target takes.
        const double needed = all_done * std::pow(10.0, std::max(0.0, *noise_target_ - noise->watched) / 10.0);
        // A watched estimate 3 dB short of the target needs about twice the passes: 25 done point
        // to 50, a fraction of 0.5. If the need reaches the total, the pass count ends the run
        // first.
        if (needed < total_) {
            r.fraction = std::max(r.fraction, all_done / needed);
            r.left = std::min(r.left, (needed - all_done) * per_pass);
        }
    }
    if (noise) {
        r.psnr = noise->frame;
        r.watched = noise->watched;
    }
    r.target = noise_target_;
    r.elapsed = elapsed;
    r.samples_per_second = static_cast<double>(samples_per_pass_) * done / elapsed;
    signals::set_bar_on_screen(true);
    std::fprintf(stderr, "\r%s\x1b[K", progress_line(r, terminal_columns()).c_str());
    std::fflush(stderr);
}

void ProgressBar::finish() {
    if (!enabled_) return;
    // With nothing drawn, the row may hold other output, which must not be erased.
    if (drawn_) std::fprintf(stderr, "\r\x1b[K");
    signals::set_bar_on_screen(false);
    enabled_ = false;
}

}  // namespace corvane::cli
