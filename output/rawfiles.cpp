// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers

#include "output/rawfiles.h"

#include "output/littleendian_p.h"

#include <stdexcept>
#include <string>

using namespace LittleEndian;

std::vector<uint8_t> tilesetFileBytes(const VectorQuant &vq)
{
    const TVQSettings &s = vq.VQSettings;
    if (s.NumTiles > s.Tileset.size())
        throw std::invalid_argument("the tileset holds " + std::to_string(s.Tileset.size()) +
                                    " tiles, not " + std::to_string(s.NumTiles));

    const bool fourBit = isSixteenColorMode(s.TileMode);
    std::vector<uint8_t> out;
    out.reserve(4 + size_t(fourBit ? Tile4BitBytes : TilePixels) * s.NumTiles);
    appendU32(out, s.NumTiles);
    for (uint32_t t = 0; t < s.NumTiles; ++t) {
        const TVQTile &tile = s.Tileset[t];
        if (fourBit) {
            for (int k = 0; k < TilePixels; k += 2)
                out.push_back(uint8_t((tile[size_t(k)].Flag & Nibble) |
                                      (tile[size_t(k) + 1].Flag & Nibble) << 4));
        } else {
            for (const TVQPixel &pixel : tile)
                out.push_back(pixel.Flag);
        }
    }
    return out;
}

std::vector<uint8_t> mapFileBytes(const VectorQuant &vq)
{
    const TVQSettings &s = vq.VQSettings;
    if (s.TilesAcross < 0 || s.TilesDown < 0 ||
        size_t(s.TilesAcross) * size_t(s.TilesDown) > s.TileMap.size())
        throw std::invalid_argument("the tile map does not cover " + std::to_string(s.TilesAcross) +
                                    " x " + std::to_string(s.TilesDown) + " cells");

    const size_t cells = size_t(s.TilesAcross) * size_t(s.TilesDown);
    std::vector<uint8_t> out;
    out.reserve(8 + 4 * cells);
    appendI32(out, s.TilesAcross);
    appendI32(out, s.TilesDown);
    for (size_t i = 0; i < cells; ++i)
        appendU32(out, s.TileMap[i]);
    return out;
}

std::vector<uint8_t> paletteFileBytes(const VectorQuant &vq)
{
    const TVQSettings &s = vq.VQSettings;
    if (s.NumColors > PaletteSize)
        throw std::invalid_argument("a palette holds at most 256 colours, not " +
                                    std::to_string(s.NumColors));

    std::vector<uint8_t> out;
    out.reserve(4 + 2 * PaletteSize);
    appendU32(out, s.NumColors);
    for (uint32_t i = 0; i < s.NumColors; ++i)
        appendU16(out, color555(s.Palette[i]));
    // The colour block is padded to whole 32-bit words.
    while (out.size() % 4 != 0)
        out.push_back(0);
    return out;
}
