// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers
//
// The palettes of the 16-colour modes. Every tile is drawn with one of at most NumColors
// palettes of 16 entries, entry 0 of each the background colour (the console shows colour 0 of
// any palette as the backdrop). Which tiles share a palette is chosen together with the
// palettes' colours, to keep the weighted squared error of the whole picture small:
// - fast: one grouping of the tiles by their colours (k-means with splitting), then each group's
//   weighted colours quantized to 15 (the better of the palette passes with palette finalization
//   and a split into boxes, both polished by Lloyd steps), then two rounds in which every tile
//   moves to the palette that draws it best and the palettes of the groups that changed are
//   rebuilt;
// - slow: the same rounds from the fast result on, until no tile moves or a few rounds in a row
//   found nothing better. The best state seen is kept, so slow never ends worse than fast.
// Deterministic and the same for every thread count.
#pragma once

#include "engine/vectorquant.h"

#include <array>
#include <cstdint>
#include <vector>

struct SubPalette
{
    std::array<TVQPixel, SubPaletteSize> entries{}; // entry 0: the background colour, flag 0
    uint32_t count = 1;                             // entries in use, 1..16
    uint32_t colorsBeforeMerge = 1;                 // entries before finalization merged equals
};

struct PaletteGroups
{
    std::vector<SubPalette> palettes; // in palette-number order, each drawing at least one tile
    std::vector<uint8_t> paletteOf;   // per tileset tile 0..NumTiles - 1
    // The picture's error: over every cell, 2^level times the sum of ColorDistance between the
    // pixels of its tile and the entries that draw them.
    uint64_t error = 0;
    uint32_t rounds = 0; // slow rounds run; 0 in the fast mode
    uint32_t colorsBeforeMerge = 0;
};

// Groups the tiles of the state that map finalization leaves (NumTiles tiles in use, widened
// colours with their background flags) and builds their palettes. Reads TileMode (slow or
// fast), NumColors (the palette budget, taken as 1..16), Dither, BackgroundColor, TileMap and
// TileWeights; changes nothing in the state.
PaletteGroups buildPaletteGroups(const VectorQuant &vq);

// Writes a result of buildPaletteGroups into the state: palette p as entries 16p..16p+15 (the
// entries past its count zero), NumColors = 16 x the palettes, LastColor = NumColors - 1, every
// pixel of tiles 0..NumTiles - 1 drawn with its tile's palette (colour and index 16p + i), and
// the palette number in bits 28..31 of every map entry.
void applyPaletteGroups(VectorQuant &vq, const PaletteGroups &groups);

// Whether the palette groups measure colours with the processor's vector instructions where it
// has them (the default) or with plain loops, which give the same results; for the tests. Not
// for use while a job runs.
void setPaletteGroupVectorSearch(bool enabled);
