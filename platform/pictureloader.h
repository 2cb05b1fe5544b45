// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers
//
// Picture files to the engine's 15-bit raster. Everything Qt's image readers decode here, plus
// Windows metafiles (WMF, EMF) when the build found the libraries that render them.
#pragma once

#include "engine/vectorquant.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <stdexcept>

// A picture that cannot be loaded. what() is a complete sentence for the user, in UTF-8, that
// names the file as it was given and says why.
class PictureError : public std::runtime_error
{
public:
    explicit PictureError(const QString &message);
    QString message() const { return QString::fromUtf8(what()); }
};

// Pictures larger than this are refused from their header, before anything is decoded: a
// 64-megapixel picture already gives a million cells, far more than a console background holds,
// and it keeps the largest decode (16 bits a channel) at 512 MiB.
constexpr int64_t MaxPicturePixels = 67108864; // 64 megapixels
constexpr int MaxPictureSide = 32768;
// What a decoder may allocate for one picture, in MiB: the largest picture at 8 bytes a pixel.
constexpr int PictureAllocationLimitMiB = int(MaxPicturePixels * 8 / (1024 * 1024));

// Loads a picture and reduces it to 15-bit colour: the top-left part whose sides are multiples
// of 8 pixels, each channel's top five bits in a word 0RRRRRGGGGGBBBBB, transparent parts
// composed over black. The decoder is chosen by the file's contents, so a misnamed file still
// loads. Throws PictureError; nothing else is changed in either case.
Raster15 loadPictureRaster(const QString &fileName);

// What loading a file takes, judged from its name and first bytes.
enum class PictureNeeds {
    // A PNG or BMP picture under a name that is not a drawing's: Qt decodes these itself, so
    // neither its image plugins nor its graphics system are needed.
    BuiltInDecoder,
    // Another raster picture (JPEG, GIF, TIFF, WebP by their signatures), or a file that cannot
    // be read, which the loader refuses before it decodes anything.
    ImagePlugins,
    // A drawing (SVG, metafiles) or a file not recognised as a raster picture: a QGuiApplication.
    GuiApplication,
};
PictureNeeds pictureNeeds(const QString &fileName);

// Whether the build can read WMF and EMF metafiles.
bool hasMetafileSupport();

// Lower-case file name suffixes (without the dot) of every picture format that can be loaded.
QStringList supportedPictureSuffixes();

// A file dialog filter: all pictures first, then one entry per kind of picture, then all files.
QString pictureFileFilter();
