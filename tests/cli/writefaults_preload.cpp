// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers
//
// Loaded into brickweave-cli with LD_PRELOAD by the signal and write-failure tests, to make the
// faults they need happen at a known moment:
//   BKW_FAULT_NO_TMPFILE=1    opening an unnamed temporary file (O_TMPFILE) fails, as on file
//                             systems without it, so saves use a named temporary file
//   BKW_FAULT_MATCH=TEXT      the faults below hit writes to files whose path contains TEXT
//   BKW_FAULT_ERRNO=N         such a write fails with errno N
//   BKW_FAULT_RAISE=SIG[xN]   the first such write raises SIG (N times), then goes on

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool noTmpFile()
{
    static const bool value = std::getenv("BKW_FAULT_NO_TMPFILE") != nullptr;
    return value;
}

template <typename Function> Function next(const char *name)
{
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

bool matches(int fd)
{
    static const char *const match = std::getenv("BKW_FAULT_MATCH");
    if (!match || fd <= 2)
        return false;
    char link[64];
    char path[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t length = readlink(link, path, sizeof path - 1);
    if (length <= 0)
        return false;
    path[length] = '\0';
    return std::strstr(path, match) != nullptr;
}

} // namespace

extern "C" {

// Qt opens files through open64 (it is built with 64-bit file offsets).
int open64(const char *path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    const int mode =
        (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(arguments, int) : 0;
    va_end(arguments);
    if (noTmpFile() && (flags & O_TMPFILE) == O_TMPFILE) {
        errno = EOPNOTSUPP;
        return -1;
    }
    return next<int (*)(const char *, int, ...)>("open64")(path, flags, mode);
}

ssize_t write(int fd, const void *data, size_t size)
{
    static auto realWrite = next<ssize_t (*)(int, const void *, size_t)>("write");
    if (matches(fd)) {
        if (const char *error = std::getenv("BKW_FAULT_ERRNO")) {
            errno = std::atoi(error);
            return -1;
        }
        static bool raised = false;
        const char *raise = std::getenv("BKW_FAULT_RAISE");
        if (raise && !raised) {
            raised = true;
            const int signal = std::atoi(raise);
            const char *times = std::strchr(raise, 'x');
            for (int k = times ? std::atoi(times + 1) : 1; k > 0; --k)
                std::raise(signal);
        }
    }
    return realWrite(fd, data, size);
}

} // extern "C"
