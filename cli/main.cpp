// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers

#include "cli/run.h"

#include <QStringList>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <cstdio>
#include <cstdlib>

namespace {

// Qt's own diagnostics (a decoder's warnings about a damaged file, say) are not for the user of
// a command-line tool: the tool reports every failure itself, in one line.
void dropQtMessages(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (type == QtFatalMsg) {
        std::fprintf(stderr, "brickweave-cli: %s\n", message.toLocal8Bit().constData());
        std::abort();
    }
}

} // namespace

int main(int argc, char *argv[])
{
    qInstallMessageHandler(dropQtMessages);
#ifdef __GLIBC__
    // Blocks of half a megabyte and more come straight from the system and go back to it when
    // freed. glibc otherwise raises this threshold each time such a block is freed and then keeps
    // later ones in its heap, so that a large picture's peak memory would depend on the order of
    // unrelated allocations (even on the length of an output name).
    mallopt(M_MMAP_THRESHOLD, 512 * 1024);
#endif
    // The picture module makes the Qt application that a picture needs (a GUI one for drawings),
    // so none is made here.
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    const int status = runCli(arguments);
    // Everything the job writes is written, committed and closed by now. Tearing down the worker
    // threads, the application and Qt's globals would cost a small job a millisecond more (a
    // drawing's graphics system several), for nothing the end of the process does not do anyway.
    std::fflush(nullptr);
    std::_Exit(status);
}
