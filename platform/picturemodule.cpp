// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers

#include "platform/picturemodule.h"

#include "engine/displayname.h"
#include "engine/workerpool.h"
#include "platform/directraster.h"
#include "platform/picturemodule_p.h"
#include "platform/pngraster.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QFile>

#include <climits>

#include <dlfcn.h>
#include <unistd.h>

namespace {

struct OpenedModule
{
    const PictureModuleInterface *api = nullptr;
    QString failure; // why there is no interface, for "... cannot be opened (failure)"
};

QByteArray executableFolder()
{
    char path[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path);
    if (length <= 0 || length == ssize_t(sizeof path))
        return QByteArray();
    const QByteArray executable(path, qsizetype(length));
    return executable.left(executable.lastIndexOf('/') + 1);
}

// Opened once and never closed: Qt's graphics system, once started, stays to the end.
const OpenedModule &pictureModule()
{
    static const OpenedModule opened = [] {
        OpenedModule module;
        const QByteArray folder = executableFolder();
        // Without its folder the module's bare name would be looked for on the library path.
        if (folder.isEmpty()) {
            module.failure = QStringLiteral("the program's own folder is unknown");
            return module;
        }
        const QByteArray path = folder + BKW_PICTURE_MODULE_NAME;
        // Bound lazily, as libraries linked at start are: binding every symbol of Qt's graphics
        // libraries at once would cost a picture of any other kind a millisecond or more.
        void *handle = dlopen(path.constData(), RTLD_LAZY | RTLD_LOCAL);
        if (!handle) {
            module.failure = QString::fromLocal8Bit(dlerror());
            return module;
        }
        using Entry = const PictureModuleInterface *(*)();
        const auto entry = reinterpret_cast<Entry>(dlsym(handle, BKW_PICTURE_MODULE_ENTRY));
        const PictureModuleInterface *api = entry ? entry() : nullptr;
        if (api && api->version == PictureModuleVersion)
            module.api = api;
        else
            module.failure = QStringLiteral("%1 is from another build of Brickweave")
                                 .arg(QFile::decodeName(path));
        return module;
    }();
    return opened;
}

} // namespace

Raster15 loadPictureRasterLean(const QString &fileName, int threads)
{
    if (pictureNeeds(fileName) == PictureNeeds::BuiltInDecoder) {
        // The short way inflates on one thread and unfilters on another.
        const int shortWayThreads = workerpool::resolveThreadCount(threads) > 1 ? 2 : 1;
        const auto shortWay = [shortWayThreads](const uint8_t *data, size_t size,
                                                Raster15 &raster) {
            return readPngRaster(data, size, shortWayThreads, raster);
        };
        if (std::optional<Raster15> raster = loadPictureDirectly(fileName, shortWay))
            return std::move(*raster);
    }
    const OpenedModule &module = pictureModule();
    if (!module.api)
        throw PictureError(
            QStringLiteral("Cannot load %1: pictures of this kind are read by the picture module, "
                           "which cannot be opened (%2).")
                .arg(QString::fromStdString(quotedFileName(fileName.toStdString())),
                     module.failure));
    Raster15 raster;
    QString message;
    if (!module.api->loadRaster(fileName, raster, message))
        throw PictureError(message);
    return raster;
}

std::unique_ptr<QCoreApplication> createGuiApplicationFromModule(int &argc, char **argv)
{
    const OpenedModule &module = pictureModule();
    if (!module.api)
        return nullptr;
    return std::unique_ptr<QCoreApplication>(module.api->createGuiApplication(argc, argv));
}
