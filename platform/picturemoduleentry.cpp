// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers

#include "platform/pictureloader.h"
#include "platform/picturemodule_p.h"

#include <QFile>
#include <QGuiApplication>

#include <cstdio>
#include <cstdlib>
#include <new>

namespace {

// Qt's own diagnostics (a decoder's warnings about a damaged file, say) are not for the user of
// the command line: it reports every failure itself, in one line.
void dropQtMessages(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (type == QtFatalMsg) {
        std::fprintf(stderr, "brickweave-cli: %s\n", message.toLocal8Bit().constData());
        std::abort();
    }
}

// The application that loading fileName takes, made once for the life of the process.
void makeApplication(const std::string &fileName)
{
    if (QCoreApplication::instance())
        return;
    qInstallMessageHandler(dropQtMessages);
    // Qt keeps references to these for the life of the application.
    static int argc = 1;
    static char name[] = "brickweave-cli";
    static char *argv[] = {name, nullptr};
    const PictureNeeds needs = pictureNeeds(fileName);
    // Drawings (SVG and metafiles) are rendered through Qt's graphics system, which needs a GUI
    // application; the offscreen platform gives one without a display. Raster pictures only need
    // an image reader: without the graphics system the job starts sooner, and no font
    // configuration is loaded.
    if (needs == PictureNeeds::GuiApplication) {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        new QGuiApplication(argc, argv);
    } else {
        new QCoreApplication(argc, argv);
    }
    QCoreApplication::setApplicationName(QStringLiteral("brickweave-cli"));
    // Qt reads the description of every image plugin before it decodes a picture, even one it
    // decodes itself; without plugin folders a PNG or BMP picture skips that.
    if (needs == PictureNeeds::BuiltInDecoder)
        QCoreApplication::setLibraryPaths(QStringList());
}

PictureModuleResult loadRaster(const char *fileName, Raster15 &raster, std::string &message)
{
    try {
        makeApplication(fileName);
        raster = loadPictureRaster(std::string(fileName));
        return PictureModuleResult::Loaded;
    } catch (const std::bad_alloc &) {
        return PictureModuleResult::OutOfMemory;
    } catch (const PictureError &e) {
        message = e.message();
    } catch (const std::exception &e) {
        message = e.what();
    }
    return PictureModuleResult::Refused;
}

constexpr PictureModuleInterface Interface{PictureModuleVersion, loadRaster};

} // namespace

extern "C" Q_DECL_EXPORT const PictureModuleInterface *brickweavePictureModule()
{
    return &Interface;
}
