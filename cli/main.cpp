// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers

#include "cli/options.h"
#include "cli/run.h"
#include "platform/picturemodule.h"

#include <QCoreApplication>

#include <memory>
#include <optional>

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

// What loading the picture of the job the arguments ask for takes; nothing but the core
// application when they ask for no job. The arguments are read as QCoreApplication reads them
// on this system, before there is one.
std::optional<PictureNeeds> jobNeeds(int argc, char *argv[])
{
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    const CliParseResult parsed = parseCommandLine(arguments);
    if (parsed.request != CliRequest::Run)
        return std::nullopt;
    return pictureNeeds(parsed.options.picture);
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
    // Drawings (SVG and metafiles) are rendered through Qt's graphics system, which needs a GUI
    // application; the offscreen platform gives one without a display. Raster pictures only need
    // an image reader: without the graphics system a small job starts and ends in a few
    // milliseconds, and no font configuration is loaded.
    // The graphics system comes with the picture module; without the module the picture's
    // loading says that it is missing.
    const std::optional<PictureNeeds> needs = jobNeeds(argc, argv);
    std::unique_ptr<QCoreApplication> app;
    if (needs == PictureNeeds::GuiApplication) {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        app = createGuiApplicationFromModule(argc, argv);
    }
    if (!app)
        app = std::make_unique<QCoreApplication>(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("brickweave-cli"));
    // Qt reads the description of every image plugin before it decodes a picture, even one it
    // decodes itself; without plugin folders a PNG or BMP job skips that.
    if (needs == PictureNeeds::BuiltInDecoder)
        QCoreApplication::setLibraryPaths(QStringList());
    const int status = runCli(QCoreApplication::arguments().mid(1));
    // Everything the job writes is written, committed and closed by now. Tearing down the worker
    // threads, the application and Qt's globals would cost a small job a millisecond more (a
    // drawing's graphics system several), for nothing the end of the process does not do anyway.
    std::fflush(nullptr);
    std::_Exit(status);
}
