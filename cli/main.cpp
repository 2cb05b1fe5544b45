// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers

#include "cli/run.h"

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace {

// Standard input, output and error open, to /dev/null where the caller closed them: otherwise
// the first file that the tool opens would take descriptor 1, and "Wrote ..." would go into it.
// False when a closed one cannot be given /dev/null.
bool standardDescriptorsOpen()
{
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        // The lowest free descriptor: fd itself, as those below it are open.
        const int null = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (null != fd) {
            if (null >= 0)
                close(null);
            return false;
        }
    }
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    // Before anything else opens a file, the locale's catalogues included.
    if (!standardDescriptorsOpen())
        std::_Exit(ExitFailure);
    // The user's language for the system's error texts (strerror), in the user's character set:
    // the two categories those need. Loading all of them would cost a small job a few tenths of
    // a millisecond, and nothing here formats numbers or dates by the locale.
    std::setlocale(LC_CTYPE, "");
    std::setlocale(LC_MESSAGES, "");
#ifdef __GLIBC__
    // Blocks of half a megabyte and more come straight from the system and go back to it when
    // freed. glibc otherwise raises this threshold each time such a block is freed and then keeps
    // later ones in its heap, so that a large picture's peak memory would depend on the order of
    // unrelated allocations (even on the length of an output name).
    mallopt(M_MMAP_THRESHOLD, 512 * 1024);
    // One heap for every thread. The worker threads allocate little and seldom, but glibc would
    // give each one a heap of its own at its first allocation: mapping, trimming and protecting
    // a reserve of 64 MiB, which on a small picture the workers all did at once in the first
    // tile pass, holding up every mapping on the calling thread behind them.
    mallopt(M_ARENA_MAX, 1);
#endif
    // The names are the system's bytes, taken as they are. The picture module makes the Qt
    // application that a picture needs (a GUI one for drawings), so none is made here.
    const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    const int status = runCli(arguments);
    // Everything the job writes is written, committed and closed by now. Tearing down the worker
    // threads (and, after a picture through the module, Qt's globals) would cost a small job a
    // millisecond more (a drawing's graphics system several), for nothing the end of the process
    // does not do anyway.
    std::fflush(nullptr);
    std::_Exit(status);
}
