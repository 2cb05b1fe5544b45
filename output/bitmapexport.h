// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers
//
// The two picture exports of a finished job as 8-bit palettized BMP files: a BITMAPFILEHEADER,
// a 40-byte BITMAPINFOHEADER (8 bits per pixel, uncompressed), a colour table, then the rows
// bottom-up, each padded to 4 bytes. Each pixel is a palette index, byte 3 of a tile pixel.
//
// The colour table lists exactly the NumColors entries of the final palette (biClrUsed =
// NumColors; at least one entry, since 0 would mean 256 to readers). A state whose counts exceed
// its arrays throws std::invalid_argument.
#pragma once

#include "engine/vectorquant.h"

#include <cstdint>
#include <string>
#include <vector>

constexpr int TilesetBitmapColumns = 32; // tiles per row of the tileset sheet

// The mapped picture, TilesAcross * 8 by TilesDown * 8 pixels, from ImageTiles.
std::vector<uint8_t> imageBitmapBytes(const VectorQuant &vq);

// The tileset sheet, 256 pixels wide and ((NumTiles + 31) / 32) * 8 high, tiles left to right,
// then top to bottom. Cells past the last tile hold index 0.
std::vector<uint8_t> tilesetBitmapBytes(const VectorQuant &vq);

// fileName with ".bmp" appended when its last path component has no extension. The component
// has one when it holds a dot after its first character: "tiles.raw" and "tiles." are used as
// they are (a trailing dot asks for no extension, as in save dialogs), while "tiles",
// "dir.v2/tiles" and ".tiles" get ".bmp".
std::string withBitmapExtension(const std::string &fileName);
