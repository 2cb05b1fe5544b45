// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers
//
// Building on an earlier result: its tiles stay the first entries of the tileset, unchanged, and
// its palette stays the palette. A new picture is drawn with those tiles (mirrored too where the
// mode mirrors) and with new tiles that the tile phase made for it, of which only the ones that
// some cell takes are kept, after the earlier ones.
#pragma once

#include "engine/givenpalette.h"
#include "engine/vectorquant.h"

#include <vector>

struct EarlierResult
{
    // Finished tiles: the palette index in Flag (in the 16-colour modes the index within the
    // bank, 0..15; the bank is the map entry's).
    std::vector<TVQTile> tiles;
    GivenPalette palette;
};

// After the tile phase left newCount tiles in Tileset (0: a map from the earlier tiles alone):
// maps every cell to the nearest earlier tile in any bank in use, or new tile, in any
// orientation the mode allows (the first of equally near ones, earlier tiles first), then makes
// the tileset the earlier tiles followed by the new tiles used, in their order, and draws those
// with the earlier palette. NumTiles counts them all. Picture tiles are left for
// RenderMappedImage.
void buildOnEarlierResult(VectorQuant &vq, const EarlierResult &earlier, uint32_t newCount);
