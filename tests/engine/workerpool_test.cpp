// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers

#include "support/workerpool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>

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
