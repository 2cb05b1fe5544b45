// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers
//
// PNG pictures (with libpng) and the plainest BMP pictures decoded straight into the 15-bit
// raster, without Qt: what the command line reads these with before it falls back on the picture
// module. File names are the system's bytes.
#pragma once

#include "engine/vectorquant.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

// The raster that loadPictureRaster() gives for the same file, or nothing wherever this decoder
// cannot be sure of giving exactly that: a file that is no PNG picture or not an ordinary file,
// any error or warning from libpng, data that ends early, a size outside the limits, a layout
// that Qt's reader treats apart, too little memory for what Qt's reader would need. The caller
// then loads the file with loadPictureRaster(), which gives the result or the message. Never
// throws.
std::optional<Raster15> loadPngDirectly(const std::string &fileName);

// The same for BMP files of the plainest kind: the Windows 3 header, 24 bits a pixel, no
// compression, pixel data at or after the headers. Anything else is left to loadPictureRaster().
std::optional<Raster15> loadBmpDirectly(const std::string &fileName);

// A faster decoder for the PNG pictures it knows, given the whole file: true with the raster
// that loadPictureRaster() gives, false to leave the picture to libpng here.
using PngShortcut = std::function<bool(const uint8_t *data, size_t size, Raster15 &raster)>;

// A picture of the kind these decoders read that they left for want of memory: its size, 0 x 0
// where the file could not even be read into memory.
struct MemoryShortage
{
    bool happened = false;
    int64_t width = 0;
    int64_t height = 0;
};

// loadPngDirectly() or loadBmpDirectly(), as the file's first bytes say, reading the file once.
// A PNG picture that passes every check before decoding (structure, size, memory, libpng's
// reading of the header) goes to shortcut first where one is given. Where the picture is one
// these decoders read and memory ran short, shortage (where given) says so: Qt's reader would
// not have the memory either.
std::optional<Raster15> loadPictureDirectly(const std::string &fileName,
                                            const PngShortcut &shortcut = {},
                                            MemoryShortage *shortage = nullptr);
