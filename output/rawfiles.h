// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers
//
// The raw result files in the console's layouts, each behind its counts. All values are
// little-endian; there is no magic number or version. The state must be that of a finished job:
// NumTiles and NumColors are the counts in use and byte 3 of each tileset pixel is its palette
// index. A state whose counts exceed its arrays throws std::invalid_argument.
#pragma once

#include "engine/vectorquant.h"

#include <cstdint>
#include <vector>

// Console colour word of a palette entry: 0BBBBBGGGGGRRRRR.
constexpr int Color555RedShift = 0;
constexpr int Color555GreenShift = 5;
constexpr int Color555BlueShift = 10;

constexpr uint16_t color555(const TVQPixel &color)
{
    return uint16_t(((color.R >> 3) << Color555RedShift) | ((color.G >> 3) << Color555GreenShift) |
                    ((color.B >> 3) << Color555BlueShift));
}

// 4 + 64 * NumTiles bytes: NumTiles, then per tile its 64 palette indices, row by row. In the
// 16-colour modes 4 + 32 * NumTiles bytes: two pixels a byte, the left one in the low nibble,
// each its index within the tile's palette (the palette number is in the map entry).
std::vector<uint8_t> tilesetFileBytes(const VectorQuant &vq);

// 8 + 4 * TilesAcross * TilesDown bytes: TilesAcross, TilesDown, then the TileMap words row by
// row, flip bits and palette numbers included.
std::vector<uint8_t> mapFileBytes(const VectorQuant &vq);

// 4 + ((2 * NumColors + 3) & ~3) bytes: NumColors, then one colour word per entry, then two zero
// bytes when NumColors is odd.
std::vector<uint8_t> paletteFileBytes(const VectorQuant &vq);
