// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers
//
// What the picture module (brickweave-pictures.so, the picture loader with Qt's graphics
// libraries) offers the command line, which opens it with dlopen and links no Qt itself: plain
// types only. Both sides are built together; the version guards against a module left over from
// another build.
#pragma once

#include "engine/vectorquant.h"

#include <string>

constexpr int PictureModuleVersion = 2;

struct PictureModuleInterface
{
    int version;
    // loadPictureRaster() of the file name's bytes: true with the raster, or false with the
    // PictureError's message (UTF-8). std::bad_alloc passes through, as it does from
    // loadPictureRaster(). The first call makes the Qt application that the picture needs.
    bool (*loadRaster)(const char *fileName, Raster15 &raster, std::string &message);
};

// The one symbol the module exports.
#define BKW_PICTURE_MODULE_ENTRY "brickweavePictureModule"
extern "C" const PictureModuleInterface *brickweavePictureModule();
