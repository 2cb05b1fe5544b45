// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers
//
// What every picture loader shares, without Qt: the error, the size limits, and what a file needs
// to be loaded, judged from its name and first bytes. File names are the system's bytes.
#pragma once

#include "engine/vectorquant.h"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

// A picture that cannot be loaded. what() is a complete sentence for the user, in UTF-8, that
// names the file as it was given and says why.
class PictureError : public std::runtime_error
{
public:
    explicit PictureError(const std::string &message);
    std::string message() const { return what(); }
};

// The message for a picture that cannot be loaded for want of memory: "Cannot load "name":
// there is not enough memory to decode a picture of W x H pixels." (without the size where
// width or height is 0).
std::string notEnoughMemoryMessage(const std::string &fileName, int64_t width, int64_t height);

// Pictures larger than this are refused from their header, before anything is decoded: a
// 64-megapixel picture already gives a million cells, far more than a console background holds,
// and it keeps the largest decode (16 bits a channel) at 512 MiB.
constexpr int64_t MaxPicturePixels = 67108864; // 64 megapixels
constexpr int MaxPictureSide = 32768;

// Whether a picture of this size is one a job takes: neither side under a cell, neither over the
// limits.
constexpr bool isAcceptedPictureSize(int64_t width, int64_t height)
{
    return width >= TileSize && height >= TileSize && width <= MaxPictureSide &&
           height <= MaxPictureSide && width * height <= MaxPicturePixels;
}

// What a decoder may allocate for one picture, in MiB: the largest picture at 8 bytes a pixel.
constexpr int PictureAllocationLimitMiB = int(MaxPicturePixels * 8 / (1024 * 1024));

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
PictureNeeds pictureNeeds(const std::string &fileName);

// Windows metafiles, recognised by their first bytes whatever the file is called.
enum class Metafile { None, Wmf, Emf };
Metafile metafileKind(std::string_view head);

// The size a BMP, GIF or PNG header claims, where Qt's readers tell less or tell it late: its BMP
// reader gives no size for some large or top-down pictures, its GIF reader gives the first
// frame's size although it decodes the whole logical screen, and its PNG reader reads every
// chunk before the picture data to find the size. Width and height are 0 for other files.
struct DeclaredSize
{
    int64_t width = 0;
    int64_t height = 0;
};
DeclaredSize declaredSize(std::string_view head);
