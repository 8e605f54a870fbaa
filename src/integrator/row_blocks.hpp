// How the workers of a pass share its rows: each worker has a block of
// local rows, taken one at a time from the front. Its own lanes take from it
// first; once it is empty they help the others, so a worker that starts late
// or has cheap rows never leaves the others alone.
#pragma once

#include <atomic>
#include <cstddef>
#include <optional>
#include <span>

namespace corvane {

struct alignas(64) RowBlock {
    std::atomic<std::size_t> next{0};
    std::size_t end = 0;
};

// Splits `rows` local rows into blocks.size() even blocks.
inline void split_rows(std::span<RowBlock> blocks, std::size_t rows) {
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        blocks[i].next.store(rows * i / blocks.size(), std::memory_order_relaxed);
        blocks[i].end = rows * (i + 1) / blocks.size();
    }
}

// The next untaken row for worker `worker`'s lanes, if any is left.
inline std::optional<std::size_t> take_row(std::span<RowBlock> blocks, std::size_t worker) {
    for (std::size_t k = 0; k < blocks.size(); ++k) {
        RowBlock& block = blocks[(worker + k) % blocks.size()];
        if (block.next.load(std::memory_order_relaxed) >= block.end) continue;
        const std::size_t row = block.next.fetch_add(1, std::memory_order_relaxed);
        if (row < block.end) return row;
    }
    return std::nullopt;
}

}  // namespace corvane
