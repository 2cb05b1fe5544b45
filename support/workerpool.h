// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers
//
// The helper threads: one set for the whole process, idle between uses, which the engine's
// phases, the PNG decoder and the writers share.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <thread>

namespace workerpool {

// The cores this process may run on.
int usableCores();

// Threads to use for a request of `requested`: a positive value as it is; 0 means the
// environment variable BKW_THREADS when it holds a positive number, else usableCores().
// At most MaxThreads.
int resolveThreadCount(int requested);

constexpr int MaxThreads = 64;

// Whether resolveThreadCount(requested) is the machine's choice (one per core) rather than a
// count that someone asked for.
bool isAutomaticThreadCount(int requested);

// Runs job(0) on the calling thread and job(1) .. job(threads - 1) on helper threads, and
// returns when every one of them has returned. The helpers are only help: when another caller
// holds them, or threads is 1, job(0) runs alone, so job(0) must be able to do all the work.
// An exception from job(0) is passed on once the helpers have returned; job(0) must then still
// let them return. The helpers' jobs must not throw.
void run(int threads, const std::function<void(int)> &job);

// Runs work(begin, end) over 0..count in blocks on the worker pool. Each index is worked on by
// exactly one call, so results stored per index do not depend on the thread count. Nothing is
// allocated on the helper threads.
template <typename Work> void inBlocks(int threads, size_t count, size_t block, const Work &work)
{
    if (threads <= 1 || count <= block) {
        work(size_t(0), count);
        return;
    }
    // No more threads than blocks: a thread that finds no block costs its start for nothing.
    const size_t blocks = (count + block - 1) / block;
    std::atomic<size_t> next{0};
    run(int(std::min(size_t(threads), blocks)), [&](int) {
        for (size_t b; (b = next.fetch_add(block, std::memory_order_relaxed)) < count;)
            work(b, std::min(count, b + block));
    });
}

// Waiting inside a job for another of its threads: yield at first, then sleep, so that a long
// pump on the calling thread (a window being dragged, say) does not keep every core busy.
class Backoff
{
public:
    void pause()
    {
        if (!m_sleeping && (++m_rounds & 63) == 0)
            m_sleeping = std::chrono::steady_clock::now() - m_start > std::chrono::milliseconds(5);
        if (m_sleeping)
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        else
            std::this_thread::yield();
    }

private:
    std::chrono::steady_clock::time_point m_start = std::chrono::steady_clock::now();
    int m_rounds = 0;
    bool m_sleeping = false;
};

} // namespace workerpool
