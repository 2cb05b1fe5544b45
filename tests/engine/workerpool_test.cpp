// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers

#include "support/workerpool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

namespace {

// The address space the process holds, from /proc/self/statm; -1 where it cannot be read.
long long addressSpaceBytes()
{
    std::FILE *statm = std::fopen("/proc/self/statm", "r");
    long long pages = -1;
    if (statm) {
        if (std::fscanf(statm, "%lld", &pages) != 1)
            pages = -1;
        std::fclose(statm);
    }
    return pages < 0 ? -1 : pages * sysconf(_SC_PAGESIZE);
}

} // namespace

// A job whose helper threads cannot all be started (an address space limit leaves room for
// about one more stack) runs with those there are, all its work done, instead of failing.
TEST(WorkerPool, JobRunsWithTheHelpersTheSystemGives)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer's shadow memory leaves no room for a limit";
#endif
    const long long used = addressSpaceBytes();
    ASSERT_GT(used, 0);
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_AS, &old), 0);
    rlimit limited = old;
    limited.rlim_cur = rlim_t(used + 12 * 1024 * 1024);
    ASSERT_EQ(setrlimit(RLIMIT_AS, &limited), 0);

    constexpr size_t Items = 1000;
    std::atomic<size_t> next{0}, done{0};
    bool failed = false;
    try {
        workerpool::run(workerpool::MaxThreads, [&](int) {
            while (next.fetch_add(1) < Items)
                done.fetch_add(1);
        });
    } catch (...) {
        failed = true;
    }
    setrlimit(RLIMIT_AS, &old);
    EXPECT_FALSE(failed);
    EXPECT_EQ(done.load(), Items);
}

// The calling thread's part may do all the work and return before a helper wakes: that helper
// stays out of the job, and every helper that came has returned when run does. Many short jobs
// in a row, as the tile passes run them, half of them over before the helpers can come.
TEST(WorkerPool, RunReturnsOnceEveryHelperThatCameIsDone)
{
    static std::atomic<int> current{-1};
    for (int round = 0; round < 2000; ++round) {
        current.store(round);
        std::atomic<int> inside{0}, came{0};
        workerpool::run(8, [&, round](int index) {
            if (index == 0) {
                if (round % 2 == 0) {
                    const auto end =
                        std::chrono::steady_clock::now() + std::chrono::microseconds(50);
                    while (std::chrono::steady_clock::now() < end) {
                    }
                }
                return;
            }
            inside.fetch_add(1);
            came.fetch_add(1);
            EXPECT_EQ(current.load(), round) << "a helper ran a job whose run had returned";
            inside.fetch_sub(1);
        });
        ASSERT_EQ(inside.load(), 0) << "run returned while a helper was in the job";
        ASSERT_LE(came.load(), 7);
    }
}

// inBlocks hands every index to exactly one call, in ranges that start on a block and end on one
// (or at the end), whether the first block is worked on alone and the rest shared (many blocks a
// thread), left to the calling thread (their work too small for more), or shared at once.
TEST(WorkerPool, InBlocksWorksOnEveryIndexOnceInWholeBlocks)
{
    struct Case
    {
        int threads;
        size_t count, block;
        std::chrono::microseconds perBlock; // how long a block's work takes
    };
    const Case cases[] = {
        {1, 1000, 16, {}},
        {4, 10, 16, {}},
        {4, 100, 16, {}},
        {4, 1000, 16, {}},
        {15, 4097, 1, {}},
        {15, 5000, 32, {}},
        {8, 2000, 16, std::chrono::microseconds(30)},
        {3, 301, 7, std::chrono::microseconds(20)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("threads " + std::to_string(c.threads) + ", count " + std::to_string(c.count) +
                     ", block " + std::to_string(c.block));
        std::vector<std::atomic<int>> seen(c.count);
        std::atomic<bool> aligned{true};
        workerpool::inBlocks(c.threads, c.count, c.block, [&](size_t from, size_t to) {
            if (from % c.block != 0 || (to % c.block != 0 && to != c.count) || from >= to ||
                to > c.count)
                aligned.store(false);
            for (size_t i = from; i < to; ++i)
                seen[i].fetch_add(1);
            if (c.perBlock.count() > 0) {
                const auto end =
                    std::chrono::steady_clock::now() + c.perBlock * ((to - from) / c.block);
                while (std::chrono::steady_clock::now() < end) {
                }
            }
        });
        EXPECT_TRUE(aligned.load());
        for (size_t i = 0; i < c.count; ++i)
            ASSERT_EQ(seen[i].load(), 1) << "index " << i;
    }
}

// A waiting thread's look before it sleeps follows the waits it has seen: four times the typical
// wait, no less than MinSpin, no more than SpinTime, and MinSpin alone once the waits usually
// outlast SpinTime (looking through them would only burn the core).
TEST(WorkerPool, SpinBudgetFollowsTheWaits)
{
    using std::chrono::microseconds;
    const auto after = [](std::initializer_list<int> waits) {
        workerpool::SpinBudget b;
        for (const int w : waits)
            b.waited(microseconds(w));
        return b.spin();
    };
    const microseconds min = workerpool::SpinBudget::MinSpin, most = workerpool::SpinTime;
    EXPECT_EQ(after({}), most); // nothing seen yet: as long as ever
    EXPECT_EQ(after({5, 5, 5, 5, 5, 5, 5, 5, 5, 5}), min);
    const microseconds mid = after({30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30});
    EXPECT_GT(mid, min);
    EXPECT_LE(mid, microseconds(4 * 30 + 20));
    EXPECT_EQ(after({2000, 2000}), min);
    EXPECT_EQ(after({100000}), min);
    // Short waits again after long ones: the look grows back.
    EXPECT_GT(after({2000, 2000, 30, 30, 30, 30, 30, 30, 30, 30, 30}), min);
    EXPECT_LE(after({400, 400, 400, 400}), most);
}

// The machine's choice of threads leaves the cores that other programs keep busy: the system's
// count of ready threads less this process's own, spread over the machine's cores.
TEST(WorkerPool, CoresTakenByOthersFollowTheReadyThreads)
{
    const struct
    {
        const char *loadavg;
        int ownRunning, usable, online;
        int taken;
    } cases[] = {
        {"0.52 0.61 0.70 1/412 9001\n", 1, 15, 15, 0},    // only this process
        {"3.10 2.00 1.00 4/412 9001\n", 3, 15, 15, 1},    // one other program
        {"15.9 12.0 8.00 16/412 9001\n", 1, 15, 15, 14},  // every core busy: one thread left
        {"15.9 12.0 8.00 40/412 9001\n", 1, 15, 15, 14},  // more than there are cores
        {"8.00 8.00 8.00 9/412 9001\n", 1, 2, 16, 1},     // two cores of sixteen, half of them busy
        {"8.00 8.00 8.00 5/412 9001\n", 1, 2, 16, 0},     // a quarter busy: both cores free
        {"8.00 8.00 8.00 9/412 9001\n", 12, 15, 15, 0},   // the ready threads are this process's
        {"", 1, 15, 15, 0},                               // nothing to read
        {"0.52 0.61 0.70 x/412 9001\n", 1, 15, 15, 0},    // not understood
        {"9.00 9.00 9.00 9/412 9001\n", 1, 1, 15, 0},     // one core: it stays
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.loadavg);
        EXPECT_EQ(workerpool::coresTakenByOthers(c.loadavg, c.ownRunning, c.usable, c.online),
                  c.taken);
    }
    EXPECT_EQ(workerpool::coresTakenByOthers(nullptr, 1, 15, 15), 0);
}
