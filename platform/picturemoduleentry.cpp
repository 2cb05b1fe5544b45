// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers

#include "platform/pictureloader.h"
#include "platform/picturemodule_p.h"

#include <QGuiApplication>

namespace {

bool loadRaster(const QString &fileName, Raster15 &raster, QString &message)
{
    try {
        raster = loadPictureRaster(fileName);
        return true;
    } catch (const PictureError &e) {
        message = e.message();
        return false;
    }
}

QCoreApplication *createGuiApplication(int &argc, char **argv)
{
    return new QGuiApplication(argc, argv);
}

constexpr PictureModuleInterface Interface{PictureModuleVersion, loadRaster, createGuiApplication};

} // namespace

extern "C" Q_DECL_EXPORT const PictureModuleInterface *brickweavePictureModule()
{
    return &Interface;
}
