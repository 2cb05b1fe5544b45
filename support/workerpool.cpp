// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers

#include "support/workerpool.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include <cstdio>
#include <cstring>

#ifdef __linux__
#include <dirent.h>
#include <sched.h>
#include <unistd.h>
#endif

namespace workerpool {

int usableCores()
{
#ifdef __linux__
    // The cores this process may run on (taskset, a container's cpuset), not all there are.
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) > 0)
        return CPU_COUNT(&allowed);
#endif
    return int(std::thread::hardware_concurrency());
}

namespace {

// BKW_THREADS when it holds a positive number, else 0.
int environmentThreadCount()
{
    if (const char *env = std::getenv("BKW_THREADS")) {
        char *end = nullptr;
        const long v = std::strtol(env, &end, 10);
        if (end != env && *end == '\0' && v > 0)
            return int(std::min<long>(v, MaxThreads));
    }
    return 0;
}

std::atomic<int> coresTaken{0}; // by other programs, at the last sampleMachine()

} // namespace

int coresTakenByOthers(const char *loadavg, int ownRunning, int usable, int online)
{
    double load[3];
    int running = 0;
    int all = 0;
    if (!loadavg ||
        std::sscanf(loadavg, "%lf %lf %lf %d/%d", &load[0], &load[1], &load[2], &running, &all) !=
            5 ||
        usable <= 0 || online <= 0)
        return 0;
    const int others = std::max(0, running - std::max(0, ownRunning));
    // Spread evenly over the machine's cores, as the scheduler spreads them.
    const int64_t taken = int64_t(others) * std::min(usable, online) / online;
    return int(std::clamp<int64_t>(taken, 0, usable - 1));
}

void sampleMachine()
{
#ifdef __linux__
    char text[128] = {};
    if (FILE *f = std::fopen("/proc/loadavg", "re")) {
        const size_t n = std::fread(text, 1, sizeof text - 1, f);
        text[n] = '\0';
        std::fclose(f);
    } else {
        return;
    }
    // This process's threads that are running or ready: the sampling one, and any helper still
    // looking for its next job.
    int own = 0;
    if (DIR *tasks = opendir("/proc/self/task")) {
        while (const dirent *task = readdir(tasks)) {
            if (task->d_name[0] == '.')
                continue;
            char path[300];
            std::snprintf(path, sizeof path, "/proc/self/task/%s/stat", task->d_name);
            char stat[512] = {};
            if (FILE *f = std::fopen(path, "re")) {
                const size_t n = std::fread(stat, 1, sizeof stat - 1, f);
                stat[n] = '\0';
                std::fclose(f);
            }
            // "pid (name) S ...": the state follows the last parenthesis.
            const char *close = std::strrchr(stat, ')');
            if (close && close[1] == ' ' && close[2] == 'R')
                ++own;
        }
        closedir(tasks);
    }
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    coresTaken.store(coresTakenByOthers(text, std::max(own, 1), usableCores(),
                                        int(std::max(1L, online))),
                     std::memory_order_relaxed);
#endif
}

int resolveThreadCount(int requested)
{
    int n = requested;
    if (n <= 0)
        n = environmentThreadCount();
    if (n <= 0) {
        const int cores = usableCores();
        n = std::max(1, cores - std::min(cores - 1, coresTaken.load(std::memory_order_relaxed)));
    }
    return std::clamp(n, 1, MaxThreads);
}

bool isAutomaticThreadCount(int requested)
{
    return requested <= 0 && environmentThreadCount() == 0;
}

namespace {

int currentCore()
{
#ifdef __linux__
    return sched_getcpu();
#else
    return -1;
#endif
}

// A new thread starts on the core of the thread that made it, and a helper that waits by
// yielding stays runnable: the system then keeps both on that core for a long time (they count
// as cache-hot) while another core is idle. Moving the new thread off that core once, and giving
// it back every core the process may use, lets the two run side by side from the start.
void leaveCore(int core)
{
#ifdef __linux__
    cpu_set_t allowed;
    if (core < 0 || sched_getaffinity(0, sizeof allowed, &allowed) != 0 ||
        CPU_COUNT(&allowed) < 2 || !CPU_ISSET(core, &allowed))
        return;
    cpu_set_t others = allowed;
    CPU_CLR(core, &others);
    if (sched_setaffinity(0, sizeof others, &others) == 0)
        sched_setaffinity(0, sizeof allowed, &allowed);
#else
    (void)core;
#endif
}

// An idle helper looks for the next job about as long as its waits for one have lasted (see
// SpinBudget), then sleeps until one comes: waking a sleeping thread costs tens of
// microseconds, but a helper spinning between the passes takes a core from every other process
// on a busy machine, and one spinning through a step that the calling thread does alone burns
// a core for nothing. A job is open to its helpers until job(0) returns: a helper that has not
// come by then (asleep, or waiting for a core that other processes hold) stays out of it, and
// the caller waits only for those that came.
class Pool
{
public:
    ~Pool()
    {
        m_quit.store(true, std::memory_order_release);
        m_wake.notify();
        for (std::thread &t : m_threads)
            t.join();
    }

    void run(int threads, const std::function<void(int)> &job)
    {
        int helpers = threads - 1;
        std::unique_lock use(m_user, std::try_to_lock);
        if (helpers <= 0 || !use.owns_lock()) {
            job(0);
            return;
        }
        while (int(m_threads.size()) < helpers) {
            const int index = int(m_threads.size());
            const int creatorCore = currentCore();
            try {
                m_threads.emplace_back([this, index, creatorCore] {
                    leaveCore(creatorCore);
                    work(index);
                });
            } catch (const std::system_error &) {
                // The system gives no more threads (a limit on processes or on address
                // space): the job runs with those there are.
                helpers = int(m_threads.size());
            }
        }
        if (helpers == 0) {
            job(0);
            return;
        }
        m_job = &job;
        m_left.store(0, std::memory_order_relaxed);
        // The generation, the number of helpers wanted and the open flag change together, so
        // that a helper never pairs one job's generation with another's count.
        const uint64_t generation =
            (m_state.load(std::memory_order_relaxed) >> GenerationShift) + 1;
        m_state.store(generation << GenerationShift | uint64_t(helpers) << WantedShift | OpenBit,
                      std::memory_order_release);
        m_wake.notify();
        // The helpers use the caller's frame: they must be done before an exception leaves it.
        std::exception_ptr failure;
        try {
            job(0);
        } catch (...) {
            failure = std::current_exception();
        }
        const uint64_t closed = m_state.fetch_and(~OpenBit, std::memory_order_acq_rel);
        const int came = int(closed & CameMask);
        m_finished.waitUntil([&] { return m_left.load(std::memory_order_acquire) == came; });
        m_job = nullptr;
        if (failure)
            std::rethrow_exception(failure);
    }

private:
    static constexpr int GenerationShift = 32;
    static constexpr int WantedShift = 16;
    static constexpr uint64_t OpenBit = uint64_t(1) << 15;
    static constexpr uint64_t CameMask = 0xFF;

    void work(int index)
    {
        // A new thread has not seen the current job yet and joins it if it is wanted and still
        // open. A helper that is not wanted keeps sleeping through the job.
        uint64_t seen = 0;
        SpinBudget budget;
        for (;;) {
            uint64_t state = 0;
            m_wake.waitUntil(
                [&] {
                    state = m_state.load(std::memory_order_acquire);
                    return m_quit.load(std::memory_order_acquire) ||
                           (state >> GenerationShift != seen && (state & OpenBit) != 0 &&
                            index < int(state >> WantedShift & 0xFF));
                },
                budget);
            if (m_quit.load(std::memory_order_acquire))
                return;
            // Counted in while the job is still open and still the one seen.
            const uint64_t generation = state >> GenerationShift;
            bool came = false;
            while ((state & OpenBit) != 0 && state >> GenerationShift == generation) {
                if (m_state.compare_exchange_weak(state, state + 1, std::memory_order_acq_rel)) {
                    came = true;
                    break;
                }
            }
            seen = generation;
            if (!came)
                continue;
            (*m_job)(index + 1);
            m_left.fetch_add(1, std::memory_order_acq_rel);
            m_finished.notify();
        }
    }

    std::mutex m_user; // held by the caller whose job the helpers run
    std::vector<std::thread> m_threads;
    const std::function<void(int)> *m_job = nullptr;
    // Generation of the current job << 32 | helpers it wants << 16 | open << 15 | helpers that
    // came.
    std::atomic<uint64_t> m_state{0};
    std::atomic<int> m_left{0}; // helpers that came and are done
    std::atomic<bool> m_quit{false};
    WaitPoint m_wake, m_finished;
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
