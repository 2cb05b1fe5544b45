// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers

#include "cli/libbridge_p.h"
#include "cli/options.h"
#include "cli/run.h"
#include "platform/picturemodule.h"

#include <QCoreApplication>

#include <clocale>
#include <memory>
#include <optional>
#include <string>
#include <vector>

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
// application when they ask for no job.
std::optional<PictureNeeds> jobNeeds(const std::vector<std::string> &arguments)
{
    const CliParseResult parsed = parseCommandLine(arguments);
    if (parsed.request != CliRequest::Run)
        return std::nullopt;
    return pictureNeeds(qtName(parsed.options.picture));
}

} // namespace

int main(int argc, char *argv[])
{
    // The user's language for the system's error texts (strerror), as every program has it.
    std::setlocale(LC_ALL, "");
#ifdef __GLIBC__
    // Blocks of half a megabyte and more come straight from the system and go back to it when
    // freed. glibc otherwise raises this threshold each time such a block is freed and then keeps
    // later ones in its heap, so that a large picture's peak memory would depend on the order of
    // unrelated allocations (even on the length of an output name).
    mallopt(M_MMAP_THRESHOLD, 512 * 1024);
#endif
    // The names are the system's bytes, taken as they are.
    const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);

    qInstallMessageHandler(dropQtMessages);
    // Drawings (SVG and metafiles) are rendered through Qt's graphics system, which needs a GUI
    // application; the offscreen platform gives one without a display. Raster pictures only need
    // an image reader: without the graphics system a small job starts and ends in a few
    // milliseconds, and no font configuration is loaded.
    // The graphics system comes with the picture module; without the module the picture's
    // loading says that it is missing.
    const std::optional<PictureNeeds> needs = jobNeeds(arguments);
    std::unique_ptr<QCoreApplication> app;
    if (needs == PictureNeeds::GuiApplication) {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        app = createGuiApplicationFromModule(argc, argv);
    }
    if (!app)
        app = std::make_unique<QCoreApplication>(argc, argv);
    // Qt reads the description of every image plugin before it decodes a picture, even one it
    // decodes itself; without plugin folders a PNG or BMP job skips that.
    if (needs == PictureNeeds::BuiltInDecoder)
        QCoreApplication::setLibraryPaths(QStringList());

    const int status = runCli(arguments);
    // Everything the job writes is written, committed and closed by now. Tearing down the worker
    // threads, the application and Qt's globals would cost a small job a millisecond more (a
    // drawing's graphics system several), for nothing the end of the process does not do anyway.
    std::fflush(nullptr);
    std::_Exit(status);
}
