// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers
//
// What the picture module (brickweave-pictures.so, the picture loader with Qt's graphics
// libraries) offers the command line, which opens it with dlopen. Both sides are built together;
// the version guards against a module left over from another build.
#pragma once

#include "engine/vectorquant.h"

#include <QString>

class QCoreApplication;

constexpr int PictureModuleVersion = 1;

struct PictureModuleInterface
{
    int version;
    // loadPictureRaster(): true with the raster, or false with the PictureError's message.
    // std::bad_alloc passes through, as it does from loadPictureRaster().
    bool (*loadRaster)(const QString &fileName, Raster15 &raster, QString &message);
    // A new QGuiApplication, which drawings need.
    QCoreApplication *(*createGuiApplication)(int &argc, char **argv);
};

// The one symbol the module exports.
#define BKW_PICTURE_MODULE_ENTRY "brickweavePictureModule"
extern "C" const PictureModuleInterface *brickweavePictureModule();
