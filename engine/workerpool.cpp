// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers

#include "engine/workerpool.h"

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace workerpool {

// Runs one job on several threads at once, keeping helper threads alive between calls, and works
// out how many threads to use. The caller takes part as index 0 while the helpers take 1 upwards.
// It publishes the job under a mutex, wakes them and returns only once the last wanted helper has
// finished.
int resolveThreadCount(int requested)
{
    int n = requested;
    if (n <= 0) {
        if (const char *env = std::getenv("BKW_THREADS")) {
            char *end = nullptr;
            const long v = std::strtol(env, &end, 10);
            // Text with trailing characters, such as "8x", leaves n unchanged, so the hardware
            // count applies.
            if (end != env && *end == '\0' && v > 0)
                n = int(std::min<long>(v, MaxThreads));
        }
    }
    if (n <= 0)
        n = int(std::thread::hardware_concurrency());
    // hardware_concurrency() may return 0 when the count is unknown; the clamp turns that into 1.
    return std::clamp(n, 1, MaxThreads);
}

namespace {

class Pool
{
public:
    ~Pool()
    {
        {
            // Setting the flag under the lock keeps a helper about to sleep from missing the
            // wake-up.
            std::lock_guard lock(m_mutex);
            m_quit = true;
        }
        m_wake.notify_all();
        for (std::thread &t : m_threads)
            t.join();
    }

    void run(int threads, const std::function<void(int)> &job)
    {
        const int helpers = threads - 1;
        // A caller that finds the helpers busy runs its job alone, so a job can't rely on indexes
        // above 0 being called.
        std::unique_lock use(m_user, std::try_to_lock);
        if (helpers <= 0 || !use.owns_lock()) {
            job(0);
            return;
        }
        {
            std::lock_guard lock(m_mutex);
            // Threads are only added: 4 threads need 3 helpers, whose indexes 0 to 2 reach the job
            // as 1 to 3.
            while (int(m_threads.size()) < helpers) {
                const int index = int(m_threads.size());
                m_threads.emplace_back([this, index] { work(index); });
            }
            m_job = &job;
            m_wanted = helpers;
            m_running = helpers;
            ++m_generation;
        }
        m_wake.notify_all();
        // The helpers use the caller's frame: they must be done before an exception leaves it.
        std::exception_ptr failure;
        try {
            job(0);
        } catch (...) {
            failure = std::current_exception();
        }
        std::unique_lock lock(m_mutex);
        m_finished.wait(lock, [this] { return m_running == 0; });
        m_job = nullptr;
        if (failure)
            std::rethrow_exception(failure);
    }

private:
    void work(int index)
    {
        // A new thread has not seen the current job yet and joins it if it is wanted.
        uint64_t seen = 0;
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, [&] { return m_quit || m_generation != seen; });
            if (m_quit)
                return;
            seen = m_generation;
            // Helpers left from a larger run go back to sleep; m_running doesn't count them.
            if (index >= m_wanted)
                continue;
            const std::function<void(int)> *job = m_job;
            lock.unlock();
            (*job)(index + 1);
            lock.lock();
            if (--m_running == 0)
                m_finished.notify_all();
        }
    }

    std::mutex m_user; // held by the caller whose job the helpers run
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_finished;
    std::vector<std::thread> m_threads;
    const std::function<void(int)> *m_job = nullptr;
    // Tells a new job from a spurious wake-up, even when m_job repeats an address.
    uint64_t m_generation = 0;
    int m_wanted = 0;
    int m_running = 0;
    bool m_quit = false;
};

Pool &pool()
{
    static Pool p;
    return p;
}

} // namespace

void run(int threads, const std::function<void(int)> &job)
{
    if (threads <= 1) {
        job(0);
        return;
    }
    pool().run(std::min(threads, MaxThreads), job);
}

} // namespace workerpool
