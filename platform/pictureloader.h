// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers
//
// Picture files to the engine's 15-bit raster. Everything Qt's image readers decode here, plus
// Windows metafiles (WMF, EMF) when the build found the libraries that render them.
#pragma once

#include "engine/vectorquant.h"
#include "platform/picturekind.h"

#include <QString>
#include <QStringList>

#include <string>

// Loads a picture and reduces it to 15-bit colour: the top-left part whose sides are multiples
// of 8 pixels, each channel's top five bits in a word 0RRRRRGGGGGBBBBB, transparent parts
// composed over black. The decoder is chosen by the file's contents, so a misnamed file still
// loads. Throws PictureError; nothing else is changed in either case.
Raster15 loadPictureRaster(const QString &fileName);
// The same for a name in the system's bytes, as the command line has it: a name that is not
// valid UTF-8 (Latin-1 bytes from an old archive) is read as any other.
Raster15 loadPictureRaster(const std::string &fileName);

// Whether the build can read WMF and EMF metafiles.
bool hasMetafileSupport();

// Lower-case file name suffixes (without the dot) of every picture format that can be loaded.
QStringList supportedPictureSuffixes();

// A file dialog filter: all pictures first, then one entry per kind of picture, then all files.
QString pictureFileFilter();
