// `corvane bench`: samples per second of both scenes with one worker and
// with all of them.
#pragma once

#include <CLI/CLI.hpp>

#include <cstdint>

namespace corvane::cli {

struct BenchOptions {
    std::uint32_t width = 320;
    std::uint32_t height = 240;
    std::uint32_t passes = 32;
};

void add_bench_options(CLI::App& command, BenchOptions& options);

// Prints the table on standard output; returns the exit status.
int run_bench(const BenchOptions& options);

}  // namespace corvane::cli
