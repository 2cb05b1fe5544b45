// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers

#include "output/rawfiles.h"

#include "output/gbaformat.h"
#include "output/littleendian_p.h"

#include <stdexcept>
#include <string>

using namespace LittleEndian;

// A 32-bit tile count, then 32 or 64 bytes a tile: 10 tiles in a 256-colour mode make 4 + 640 =
// 644 bytes.
std::vector<uint8_t> tilesetFileBytes(const VectorQuant &vq)
{
    const TVQSettings &s = vq.VQSettings;
    // Must come before gbaTileBytes, which is asked for NumTiles tiles from this vector.
    if (s.NumTiles > s.Tileset.size())
        throw std::invalid_argument("the tileset holds " + std::to_string(s.Tileset.size()) +
                                    " tiles, not " + std::to_string(s.NumTiles));

    // The console's own tile layout behind a count.
    const std::vector<uint8_t> tiles =
        gbaTileBytes(s.Tileset, s.NumTiles, isSixteenColorMode(s.TileMode) ? 4 : 8);
    std::vector<uint8_t> out;
    out.reserve(4 + tiles.size());
    appendU32(out, s.NumTiles);
    out.insert(out.end(), tiles.begin(), tiles.end());
    return out;
}

// Width and height in cells, then one 32-bit word a cell: 30 x 20 cells make 8 + 2400 = 2408
// bytes. A side of zero leaves just the two sizes.
std::vector<uint8_t> mapFileBytes(const VectorQuant &vq)
{
    const TVQSettings &s = vq.VQSettings;
    // The signs are tested first, since a negative side would become a huge size_t in the product.
    // A TileMap longer than the picture is accepted and the surplus is not written.
    if (s.TilesAcross < 0 || s.TilesDown < 0 ||
        size_t(s.TilesAcross) * size_t(s.TilesDown) > s.TileMap.size())
        throw std::invalid_argument("the tile map does not cover " + std::to_string(s.TilesAcross) +
                                    " x " + std::to_string(s.TilesDown) + " cells");

    const size_t cells = size_t(s.TilesAcross) * size_t(s.TilesDown);
    std::vector<uint8_t> out;
    out.reserve(8 + 4 * cells);
    appendI32(out, s.TilesAcross);
    appendI32(out, s.TilesDown);
    // Entries go out whole, with the palette number in bits 28..31 and without the tile limits of
    // the console's map formats.
    for (size_t i = 0; i < cells; ++i)
        appendU32(out, s.TileMap[i]);
    return out;
}

std::vector<uint8_t> paletteFileBytes(const VectorQuant &vq)
{
    const TVQSettings &s = vq.VQSettings;
    // The palette array has a fixed PaletteSize entries, so a larger count would read past its
    // end.
    if (s.NumColors > PaletteSize)
        throw std::invalid_argument("a palette holds at most 256 colours, not " +
                                    std::to_string(s.NumColors));

    // The console's palette words, padded to whole 32-bit words, behind a count.
    const std::vector<uint8_t> colors = gbaPaletteBytes(s.Palette, s.NumColors);
    std::vector<uint8_t> out;
    out.reserve(4 + colors.size());
    // The count is the unpadded one, which lets a reader tell colours from padding: 3 colours take
    // 6 bytes, padded to 8, so the file has 12.
    appendU32(out, s.NumColors);
    out.insert(out.end(), colors.begin(), colors.end());
    return out;
}
