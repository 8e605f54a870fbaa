// A one-line progress bar on standard error, redrawn at most a few times a
// second, between passes only, fitted to the terminal's width.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "corvane/film.hpp"

namespace corvane::cli {

class ProgressBar {
public:
    // Draws nothing unless `enabled`. Any bound may end the render: a pass
    // count (the whole render's, `resumed` of them done before this run), a
    // time budget in seconds, a noise target in dB. While the bar is on
    // screen, a signal that ends the process clears its line first.
    ProgressBar(bool enabled, std::uint32_t resumed, std::uint32_t total_passes, std::optional<double> budget_seconds,
                std::uint64_t samples_per_pass, std::optional<double> noise_target = std::nullopt);
    ~ProgressBar();
    ProgressBar(const ProgressBar&) = delete;
    ProgressBar& operator=(const ProgressBar&) = delete;

    // Whether the next update would redraw: the noise estimate it shows is
    // made only then.
    bool due() const;
    // `passes_done` and `elapsed_seconds` of this run.
    void update(std::uint32_t passes_done, double elapsed_seconds, std::optional<NoiseEstimate> noise = std::nullopt);
    void finish();  // clears the line

private:
    bool enabled_;
    std::uint32_t resumed_;
    std::uint32_t total_;
    std::optional<double> budget_;
    std::uint64_t samples_per_pass_;
    std::optional<double> noise_target_;
    std::chrono::steady_clock::time_point last_draw_{};
    bool drawn_ = false;
};

// What one redraw shows, at most `columns` - 1 characters wide so that the
// terminal never wraps it: the bar when there is room, and the counts as far
// as they fit (the rate goes first, then the bar, then the times).
struct ProgressReading {
    std::uint32_t done = 0;              // the whole render's, resumed ones included
    std::optional<std::uint32_t> total;  // none: unlimited passes
    double fraction = 0.0;               // of the whole render, 0 to 1
    double elapsed = 0.0;                // seconds
    double left = 0.0;                   // seconds
    double samples_per_second = 0.0;
    std::optional<double> psnr;     // the whole frame's noise estimate, dB
    std::optional<double> watched;  // the estimate a target stops on, dB
    std::optional<double> target;   // dB
};
std::string progress_line(const ProgressReading& reading, int columns);

}  // namespace corvane::cli
