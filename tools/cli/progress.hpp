// A one-line progress bar on standard error, redrawn at most a few times a
// second, between passes only.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace corvane::cli {

class ProgressBar {
public:
    // Draws nothing unless `enabled`. Either bound may end the render: a
    // pass count, a time budget in seconds.
    ProgressBar(bool enabled, std::uint32_t total_passes, std::optional<double> budget_seconds,
                std::uint64_t samples_per_pass);

    void update(std::uint32_t passes_done, double elapsed_seconds);
    void finish();  // clears the line

private:
    bool enabled_;
    std::uint32_t total_;
    std::optional<double> budget_;
    std::uint64_t samples_per_pass_;
    std::chrono::steady_clock::time_point last_draw_{};
    bool drawn_ = false;
};

}  // namespace corvane::cli
