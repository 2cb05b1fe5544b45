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

constexpr int PictureModuleVersion = 4;

// No exception crosses between the two: the command line carries its own copy of the C++
// library, the module uses the system's.
enum class PictureModuleResult : int {
    Loaded,
    Refused,    // the message says why (a PictureError's, or another exception's what())
    OutOfMemory // std::bad_alloc
};

struct PictureModuleInterface
{
    int version;
    // loadPictureRaster() of the file name's bytes: the raster, or why not (UTF-8). The first
    // call makes the Qt application that the picture needs.
    PictureModuleResult (*loadRaster)(const char *fileName, Raster15 &raster, std::string &message);
};

// The one symbol the module exports.
#define BKW_PICTURE_MODULE_ENTRY "brickweavePictureModule"
extern "C" const PictureModuleInterface *brickweavePictureModule();
