// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers
//
// Loaded into brickweave-cli with LD_PRELOAD, in the place of a sanitizer's runtime: it takes
// the descriptor that the tool gives for reports (__sanitizer_set_report_fd, as the runtimes of
// AddressSanitizer and UndefinedBehaviorSanitizer do) and, when the tool opens a file whose name
// contains "fault-here", writes a report there and ends the process as a runtime does after an
// error.

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdint>
#include <cstring>

namespace {

int reportFd = STDERR_FILENO;

} // namespace

extern "C" {

void __sanitizer_set_report_fd(void *fd)
{
    reportFd = int(reinterpret_cast<intptr_t>(fd));
}

int open(const char *path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    const int mode = (flags & (O_CREAT | O_TMPFILE)) ? va_arg(arguments, int) : 0;
    va_end(arguments);
    if (std::strstr(path, "fault-here")) {
        static const char report[] = "==1==ERROR: a report from the sanitizer\n";
        if (write(reportFd, report, sizeof report - 1) < 0)
            _exit(2);
        _exit(1);
    }
    using Open = int (*)(const char *, int, ...);
    static const auto next = reinterpret_cast<Open>(dlsym(RTLD_NEXT, "open"));
    return next(path, flags, mode);
}
}
