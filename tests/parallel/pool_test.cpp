/*
 * Checks the chunked loop of the pool: how a span is cut up, which lengths it refuses, how a
 * task's exception reaches the caller, and how a worker limit or several calling threads affect
 * it. Callbacks may run on different threads, so they share only atomics or write to slots of
 * their own. Each test then reads the results after the loop has returned.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <numeric>
#include <stdexcept>
#include <thread>
#include <vector>

#include "parallel/pool.hpp"

namespace corvane {
namespace {

TEST(Pool, EveryChunkOnceWithItsIndexAndAShorterLastChunk) {
    std::vector<int> data(103);
    std::iota(data.begin(), data.end(), 0);
    // 103 elements by 10 make 11 chunks: indices 0 to 9 hold ten each, and index 10 holds the last
    // three, 100 to 102.
    std::vector<std::atomic<int>> calls(11);
    pool::for_each_chunk(std::span<int>(data), 10, [&](std::size_t index, std::span<int> chunk) {
        calls[index].fetch_add(1);
        EXPECT_EQ(chunk.size(), index == 10 ? 3u : 10u);
        EXPECT_EQ(chunk.front(), static_cast<int>(index * 10));
        for (int& v : chunk) v = -v;
    });
    for (const auto& c : calls) EXPECT_EQ(c.load(), 1);
    for (std::size_t i = 0; i < data.size(); ++i) EXPECT_EQ(data[i], -static_cast<int>(i));
}

TEST(Pool, RefusesAChunkLengthOfZero) {
    std::vector<int> data(4);
    try {
        pool::for_each_chunk(std::span<int>(data), 0, [](std::size_t, std::span<int>) {});
        FAIL() << "chunk size 0 accepted";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "chunk_size must not be zero");
    }
    // With no elements there is no chunk, so the callback must not run even once.
    std::vector<int> empty;
    pool::for_each_chunk(std::span<int>(empty), 1, [](std::size_t, std::span<int>) { FAIL(); });
}

TEST(Pool, AFailureArrivesOnlyAfterEveryStartedTaskHasEnded) {
    std::vector<int> data(64);
    std::atomic<int> running{0};
    try {
        pool::for_each_chunk(std::span<int>(data), 1, [&](std::size_t index, std::span<int>) {
            running.fetch_add(1);
            // The pause keeps other tasks in flight while task 3 throws. It throws after its own
            // decrement, so a count above 0 in the handler would mean that some other task was
            // still running.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            running.fetch_sub(1);
            if (index == 3) throw std::runtime_error("row 3 failed");
        });
        FAIL() << "the failure was lost";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "row 3 failed");
        EXPECT_EQ(running.load(), 0);
    }
}

TEST(Pool, WorkerLimitBoundsTheThreadsUsed) {
    EXPECT_GE(pool::worker_count(), 1u);
    pool::with_worker_limit(1, [] {
        EXPECT_EQ(pool::worker_count(), 1u);
        std::vector<int> data(32);
        // One slot per chunk, so the writes need no lock.
        std::vector<std::thread::id> ids(32);
        pool::for_each_chunk(std::span<int>(data), 1,
                             [&](std::size_t i, std::span<int>) { ids[i] = std::this_thread::get_id(); });
        for (const auto& id : ids) EXPECT_EQ(id, ids[0]);
    });
}

TEST(Pool, LoopsFromSeveralHostThreadsAtOnce) {
    std::vector<std::thread> hosts;
    std::atomic<long> total{0};
    for (int t = 0; t < 4; ++t) {
        hosts.emplace_back([&] {
            for (int round = 0; round < 20; ++round) {
                std::vector<int> data(50, 1);
                // 50 by 7 gives seven full chunks and one of a single element. Adding sizes rather
                // than calls makes each round worth 50, so a lost or repeated chunk changes the
                // total of 4000.
                pool::for_each_chunk(std::span<int>(data), 7, [&](std::size_t, std::span<int> chunk) {
                    total.fetch_add(static_cast<long>(chunk.size()));
                });
            }
        });
    }
    for (auto& h : hosts) h.join();
    EXPECT_EQ(total.load(), 4 * 20 * 50);
}

}  // namespace
}  // namespace corvane
