// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers
//
// Tiles that the console draws alike, stored once. Two tiles are drawn alike when their palette
// indices are equal, mirrored or not where the map can mirror them, and in the 16-colour modes
// when their indices within their palettes are equal whatever the palettes (the map entry names
// the palette). The map entries are rewritten so that every cell still shows what it showed.
#pragma once

#include "engine/vectorquant.h"

#include <cstdint>
#include <vector>

struct TileMerge
{
    std::vector<uint32_t> kept;   // the old number of each distinct tile, in the new order
    std::vector<uint32_t> target; // per old tile: the number of the tile that draws it
    std::vector<uint32_t> flip;   // per old tile: the FlipH / FlipV bits that turn target into it
};

// Finds the distinct tiles among tiles 0..count - 1 by their indices (Flag; its low four bits
// when fourBit), mirrored ones too when mirrors. The first tile of each kind is kept, as it is,
// and the kept ones keep their order, so a blank tile 0 stays tile 0. Deterministic.
TileMerge findTilesDrawnAlike(const std::vector<TVQTile> &tileset, uint32_t count, bool fourBit,
                              bool mirrors);

// A map entry of the old tileset for the merged one: the tile number and mirror bits rewritten,
// every other bit (the palette number) kept.
inline uint32_t mergedEntry(const TileMerge &merge, uint32_t entry)
{
    const uint32_t t = entry & MapIndexMask;
    if (t >= merge.target.size())
        return entry;
    return (entry & ~(MapIndexMask | FlipMask)) | merge.target[t] |
           ((entry & FlipMask) ^ merge.flip[t]);
}

// A finished tileset (the 16-colour modes: after their palettes are applied), in the tile mode
// of the settings: stores each kind of tile once in Tileset, NumTiles (and LastTile) the distinct
// tiles, every map entry rewritten. The picture that RenderMappedImage draws is unchanged. Returns
// the tiles that were merged away.
uint32_t mergeTilesDrawnAlike(VectorQuant &vq);
