// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers
//
// A scope guard that makes large allocations fail, for testing what the windows do when the
// memory for a big picture is not there.
#pragma once

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>

// While it lives, the soft address-space limit (RLIMIT_AS) stands at the address space the
// process uses now plus headroomBytes, so that any allocation much larger than that fails; the
// old limit comes back when it goes out of scope, also when a test check returns early.
// active() is false when the limit could not be read or lowered.
// The headroom of the window tests: an image of 8192 x 8192 pixels (256 MiB) cannot be made,
// while the threads that Qt's painting starts for large fills still get their stacks (8 MiB
// each; the tests run with MALLOC_ARENA_MAX=1, so that a new thread maps no heap of its own).
// A thread that cannot be made leaves Qt's painting waiting for it for ever.
constexpr rlim_t PaintingHeadroomBytes = rlim_t(160) << 20;

class AddressSpaceLimit
{
public:
    explicit AddressSpaceLimit(rlim_t headroomBytes)
    {
        // The first field of statm is the whole address space in pages.
        unsigned long long pages = 0;
        if (FILE *statm = std::fopen("/proc/self/statm", "r")) {
            const bool read = std::fscanf(statm, "%llu", &pages) == 1;
            std::fclose(statm);
            if (!read)
                return;
        }
        if (pages == 0 || getrlimit(RLIMIT_AS, &m_old) != 0)
            return;
        rlimit lowered = m_old;
        lowered.rlim_cur = rlim_t(pages) * rlim_t(sysconf(_SC_PAGESIZE)) + headroomBytes;
        if (m_old.rlim_cur != RLIM_INFINITY && lowered.rlim_cur > m_old.rlim_cur)
            lowered.rlim_cur = m_old.rlim_cur;
        m_active = setrlimit(RLIMIT_AS, &lowered) == 0;
    }
    ~AddressSpaceLimit()
    {
        if (m_active)
            setrlimit(RLIMIT_AS, &m_old);
    }
    AddressSpaceLimit(const AddressSpaceLimit &) = delete;
    AddressSpaceLimit &operator=(const AddressSpaceLimit &) = delete;

    bool active() const { return m_active; }

private:
    rlimit m_old{};
    bool m_active = false;
};
