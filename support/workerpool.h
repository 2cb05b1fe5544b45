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
#include <cstdint>
#include <functional>
#include <thread>

#if defined(__SANITIZE_THREAD__)
#define BKW_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define BKW_THREAD_SANITIZER 1
#endif
#endif
#ifndef BKW_THREAD_SANITIZER
#define BKW_THREAD_SANITIZER 0
#endif

namespace workerpool {

// The cores this process may run on.
int usableCores();

// Threads to use for a request of `requested`: a positive value as it is; 0 means the
// environment variable BKW_THREADS when it holds a positive number, else usableCores() less the
// cores that other programs kept busy at the last sampleMachine(), at least one.
// At most MaxThreads.
int resolveThreadCount(int requested);

// Notes how many of this process's cores other programs keep busy now, for the machine's choice
// of threads (resolveThreadCount(0)) until the next sample: a job whose threads share their cores
// with busy programs waits at every step for the helper that is off its core, and ends later
// than on one thread. Called at the start of each job, when this process's own threads are idle.
void sampleMachine();

// The cores of this process that other programs keep busy, from the system's count of threads
// ready to run (`loadavg`, the text of /proc/loadavg: its fourth field is "running/all"), less
// `ownRunning` of this process, shared out over the machine's `online` cores: `usable` of them
// this process's. At most usable - 1; 0 where the text is not understood.
int coresTakenByOthers(const char *loadavg, int ownRunning, int usable, int online);

constexpr int MaxThreads = 64;

// Whether resolveThreadCount(requested) is the machine's choice (one per core) rather than a
// count that someone asked for.
bool isAutomaticThreadCount(int requested);

// Runs job(0) on the calling thread and job(1) .. job(threads - 1) on helper threads, and
// returns when every one of them that started has returned. The helpers are only help: when
// another caller holds them, or threads is 1, job(0) runs alone, and a helper that has not
// started by the time job(0) returns does not start, so job(0) must be able to do all the work
// and must never wait for a helper to start.
// An exception from job(0) is passed on once the helpers have returned; job(0) must then still
// let them return. The helpers' jobs must not throw.
void run(int threads, const std::function<void(int)> &job);

// The least work worth a thread of its own in a step that the threads share: waking a helper,
// handing it its part and waiting for it cost some tens of microseconds of processor time, and
// a share much smaller than that buys no time and burns a core. Steps whose work is measured
// (the tile passes and the palette passes, from the pass before) take no more threads than
// their work has shares of this size.
constexpr auto MinShare = std::chrono::microseconds(60);

// Threads for work of `work` (as measured on any number of threads): one per MinShare of it,
// at least one and at most `most`.
inline int threadsForWork(std::chrono::nanoseconds work, int most)
{
    const int64_t shares = work.count() / std::chrono::nanoseconds(MinShare).count();
    return int(std::clamp<int64_t>(shares, 1, std::max(1, most)));
}

// Runs work(begin, end) over 0..count in blocks on the worker pool. Each index is worked on by
// exactly one call, each call's range starting at a block, so results stored per index do not
// depend on the thread count. Nothing is allocated on the helper threads.
// Where there are many blocks for each thread, the calling thread works on the first alone and
// times it: the others take the threads that their work, at that block's time, feeds
// (threadsForWork), so that a small picture's short steps run on one thread and the helpers
// sleep through them instead of looking for the next job. With many blocks a thread, the first
// block alone delays the step by at most an eighth of a thread's share.
template <typename Work> void inBlocks(int threads, size_t count, size_t block, const Work &work)
{
    if (threads <= 1 || count <= block) {
        work(size_t(0), count);
        return;
    }
    size_t first = 0;
    size_t blocks = (count + block - 1) / block;
    if (blocks > 8 * size_t(threads)) {
        const auto start = std::chrono::steady_clock::now();
        work(size_t(0), block);
        first = block;
        --blocks;
        threads = threadsForWork(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                     std::chrono::steady_clock::now() - start) *
                                     int64_t(blocks),
                                 threads);
        if (threads <= 1) {
            work(block, count);
            return;
        }
    }
    // No more threads than blocks: a thread that finds no block costs its start for nothing.
    threads = int(std::min(size_t(threads), blocks));
    std::atomic<size_t> next{first};
    run(threads, [&](int) {
        for (size_t b; (b = next.fetch_add(block, std::memory_order_relaxed)) < count;)
            work(b, std::min(count, b + block));
    });
}

// How a waiting thread looks again before it sleeps: with the processor's pause for the first
// PauseTime (most waits between the threads of a pass end within a few microseconds), then
// yielding its core to any other thread that is ready, up to SpinTime in all (the steps that one
// thread does alone between the phases take up to a few hundred), then asleep until notified.
// Measured on a 1024 x 1024 photo converted on 15 cores of the development machine while others'
// jobs kept it busy: sleeping after 100 microseconds of pauses made the job 1.38 times the
// all-spinning build's time, after 500 of them 1.41, pausing 20 and yielding up to 500 1.19;
// with 15 other busy processes, the last took 1.01 times a one-thread job, the first 1.09.
// A thread that sleeps on a virtual machine whose cores are shared wakes late.
constexpr auto PauseTime = std::chrono::microseconds(20);
constexpr auto SpinTime = std::chrono::microseconds(500);

// One processor's pause between two looks at a shared line: it lets a second hardware thread of
// the core run and keeps the loop from flooding the memory system.
inline void relax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// Looks at ready() for up to `spin` as said above; true once it holds.
template <typename Ready>
bool spinUntil(const Ready &ready, std::chrono::microseconds spin = SpinTime)
{
    const auto start = std::chrono::steady_clock::now();
    const auto yieldFrom = start + PauseTime;
    const auto end = start + spin;
    bool yielding = false;
    for (unsigned i = 1;; ++i) {
        if (ready())
            return true;
        if (yielding || (i & 15) == 0) {
            const auto now = std::chrono::steady_clock::now();
            if (now > end)
                return false;
            yielding = now > yieldFrom;
        }
        if (yielding)
            std::this_thread::yield();
        else
            relax();
    }
}

// How long one thread's waits at one place have lasted lately, so that it looks only as long as
// such a wait usually takes before it sleeps. A helper waits for the next job or phase through
// the steps that one thread does alone; most of those waits end within tens of microseconds
// (the next pass, the next phase), some take much longer (a step that is serial, the files
// being written, the end of the job): looking through them, as every thread but the working one
// does, burns a core each. The look lasts four times the typical wait (a running average that
// gives the last wait half its weight, so that a thread of a short job learns within a few
// waits), between MinSpin and SpinTime; where the waits usually outlast SpinTime, the thread
// sleeps after MinSpin. A new thread looks for SpinTime. One thread's own: no line is shared.
class SpinBudget
{
public:
    static constexpr auto MinSpin = std::chrono::microseconds(40);

    std::chrono::microseconds spin() const { return m_spin; }
    // After a wait of `waited`, slept through or not.
    void waited(std::chrono::nanoseconds waited)
    {
        const int64_t longest = 2 * std::chrono::nanoseconds(SpinTime).count();
        m_typical += (std::min<int64_t>(waited.count(), longest) - m_typical) / 2;
        const auto look = std::chrono::microseconds(4 * m_typical / 1000);
        m_spin = m_typical > std::chrono::nanoseconds(SpinTime).count()
                     ? MinSpin
                     : std::clamp<std::chrono::microseconds>(look, MinSpin, SpinTime);
    }

private:
    int64_t m_typical = std::chrono::nanoseconds(SpinTime).count() / 4; // nanoseconds
    std::chrono::microseconds m_spin = SpinTime;
};

// Where threads of a job wait for each other: a waiter looks for a short while, then sleeps in
// the kernel (a futex, through std::atomic::wait) until a notify. Notifying costs a fence and a
// load while nobody sleeps.
class WaitPoint
{
public:
    // After every change that may make a waiter's condition true.
    void notify()
    {
#if BKW_THREAD_SANITIZER
        // ThreadSanitizer does not see fences: the same order through the count itself (each
        // notify then takes the count's line, which the fence and load do not).
        const bool sleeping = m_sleepers.fetch_add(0, std::memory_order_acq_rel) != 0;
#else
        std::atomic_thread_fence(std::memory_order_seq_cst);
        const bool sleeping = m_sleepers.load(std::memory_order_relaxed) != 0;
#endif
        if (sleeping) {
            m_epoch.fetch_add(1, std::memory_order_release);
            m_epoch.notify_all();
        }
    }

    // Returns once ready() holds, looking for up to `spin` before it sleeps. The waiter counts
    // itself among the sleepers before it looks for the last time, and a notifier looks at the
    // sleepers after its change: one of the two sees the other, so no wakeup is lost.
    template <typename Ready>
    void waitUntil(const Ready &ready, std::chrono::microseconds spin = SpinTime)
    {
        if (spinUntil(ready, spin))
            return;
        for (;;) {
            m_sleepers.fetch_add(1, std::memory_order_seq_cst);
#if !BKW_THREAD_SANITIZER
            std::atomic_thread_fence(std::memory_order_seq_cst);
#endif
            const uint32_t epoch = m_epoch.load(std::memory_order_acquire);
            const bool done = ready();
            if (!done)
                m_epoch.wait(epoch, std::memory_order_acquire);
            m_sleepers.fetch_sub(1, std::memory_order_relaxed);
            if (done || ready())
                return;
        }
    }

    // The same, looking for as long as `budget` says, which learns how long this wait took.
    template <typename Ready> void waitUntil(const Ready &ready, SpinBudget &budget)
    {
        const auto from = std::chrono::steady_clock::now();
        waitUntil(ready, budget.spin());
        budget.waited(std::chrono::steady_clock::now() - from);
    }

private:
    alignas(64) std::atomic<uint32_t> m_epoch{0};
    std::atomic<uint32_t> m_sleepers{0};
};

// Waiting for a thread that works outside the pool's jobs (the picture decoder's second thread):
// yield at first, then sleep, so that a long wait does not keep a core busy.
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
