// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers
//
// A palette that the user gives instead of one made from the picture. The palette phase of the
// job is then only the drawing of each tile with the given colours: the nearest entry for every
// pixel, dithered as set; in the 16-colour modes each tile first takes the bank of 16 that draws
// it best. The palette written is the given one, entry for entry.
#pragma once

#include "engine/vectorquant.h"

#include <array>
#include <cstdint>

struct GivenPalette
{
    // Colours widened from 5 bits (as a finished palette holds them), flags 0.
    std::array<TVQPixel, PaletteSize> colors{};
    uint32_t count = 0;

    // Banks of 16 that the colours fill, the last one perhaps in part.
    uint32_t banks() const { return (count + SubPaletteSize - 1) / SubPaletteSize; }
    // A bank whose 16 words are all zero is a gap left for another background's palette (a
    // palette placed from a later bank), never one to draw with.
    bool isBankInUse(uint32_t bank) const;
};

// The palette in the state becomes the given one (NumColors its count; in the 16-colour modes
// 16 a bank, the entries past the count zero) and tiles firstTile..NumTiles - 1, still in
// colours with their background flags, are drawn with it. In the 16-colour modes the map
// entries of the cells showing those tiles get the tile's bank as their palette number. Tiles
// below firstTile are left as they are (finished tiles of an earlier result).
void finalizeToGivenPalette(VectorQuant &vq, const GivenPalette &palette, uint32_t firstTile = 0);

// Moves the palettes of a finished 16-colour result up by firstBank banks: the palette numbers
// of the map entries, the indices of the tile pixels and the palette entries. NumColors then
// counts from entry 0, the banks below firstBank zero (a palette RAM image from its start). The
// picture drawn is unchanged. firstBank + the palettes must be at most 16.
void placePaletteBanks(VectorQuant &vq, uint32_t firstBank);
