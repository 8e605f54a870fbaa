/*
 * Turns the passes done and the seconds elapsed into one line on standard error: a bar, the sample
 * rate and the time left. An update leaves its time and a drawn flag behind; these hold back
 * redraws that come too soon and tell the finishing call whether there is a line to clear.
 */
#include "progress.hpp"

#include <algorithm>
#include <cstdio>
#include <string>

namespace corvane::cli {

namespace {

constexpr auto kRedrawInterval = std::chrono::milliseconds(200);
constexpr int kBarWidth = 24;

// Rounds to whole seconds before choosing the units, so 59.6 shows as 1m00s, not 60s; 3725 shows
// as 1h02m.
std::string duration(double seconds) {
    const long s = static_cast<long>(seconds + 0.5);
    char text[32];
    if (s >= 3600) std::snprintf(text, sizeof text, "%ldh%02ldm", s / 3600, s / 60 % 60);
    else if (s >= 60) std::snprintf(text, sizeof text, "%ldm%02lds", s / 60, s % 60);
    else std::snprintf(text, sizeof text, "%lds", s);
    return text;
}

}  // namespace

ProgressBar::ProgressBar(bool enabled, std::uint32_t total_passes, std::optional<double> budget_seconds,
                         std::uint64_t samples_per_pass)
    : enabled_(enabled), total_(total_passes), budget_(budget_seconds), samples_per_pass_(samples_per_pass) {}

void ProgressBar::update(std::uint32_t done, double elapsed) {
    if (!enabled_ || elapsed <= 0.0) return;
    const auto now = std::chrono::steady_clock::now();
    if (drawn_ && now - last_draw_ < kRedrawInterval) return;
    last_draw_ = now;
    drawn_ = true;

    const double per_pass = elapsed / std::max<std::uint32_t>(done, 1);
    double left = static_cast<double>(total_ - done) * per_pass;
    double fraction = static_cast<double>(done) / total_;
    // The bound that is nearer its end wins. After 10 of 100 passes and 30 s of a 60 s budget, the
    // passes need 270 s more but the budget leaves 30 s, so the bar stands at half.
    if (budget_) {
        left = std::min(left, std::max(0.0, *budget_ - elapsed));
        fraction = std::max(fraction, std::min(1.0, elapsed / *budget_));
    }
    const int filled = static_cast<int>(fraction * kBarWidth);
    const std::string bar = std::string(filled, '#') + std::string(kBarWidth - filled, '-');
    const double rate = static_cast<double>(samples_per_pass_) * done / elapsed / 1e6;
    char passes[32];
    if (budget_ && total_ == UINT32_MAX) std::snprintf(passes, sizeof passes, "%u", done);
    else std::snprintf(passes, sizeof passes, "%u/%u", done, total_);
    // The closing erase sequence removes what a longer previous line left behind.
    std::fprintf(stderr, "\r[%s] %s passes  %.2f M samples/s  %s left \x1b[K", bar.c_str(), passes, rate,
                 duration(left).c_str());
    std::fflush(stderr);
}

void ProgressBar::finish() {
    if (enabled_ && drawn_) std::fprintf(stderr, "\r\x1b[K");
}

}  // namespace corvane::cli
