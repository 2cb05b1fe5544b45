// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers
//
// Picture loading for a program that links no Qt. PNG pictures and plain BMP pictures are
// decoded here (directraster.h); every other picture, and any that those decoders leave, goes to
// the picture module (brickweave-pictures.so, in ../lib/brickweave seen from the executable: the
// picture loader with Qt's graphics and metafile libraries), opened the first time it is needed.
// Mapping those libraries is most of what a small job costs to start. The module makes the Qt application it needs itself.
#pragma once

#include "engine/vectorquant.h"
#include "platform/picturekind.h"

#include <string>

// What loadPictureRaster() gives, message for message, for a file name in the system's bytes.
// threads is the job's thread count (0: one per core); with 1 the picture is decoded on this
// thread alone. Throws PictureError, also where the module is needed and cannot be opened.
Raster15 loadPictureRasterLean(const std::string &fileName, int threads);
