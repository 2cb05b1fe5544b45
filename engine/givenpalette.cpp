// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers

#include "engine/givenpalette.h"

#include "engine/distances.h"
#include "engine/tilesearch.h"
#include "support/workerpool.h"

#include <algorithm>
#include <vector>

// Replaces a job's palette with fixed colours, redraws its tiles in them, and can then move the
// finished result to later banks. Drawing first turns each usable bank, or the whole palette in
// the other modes, into a range of candidate entries, then picks a range per tile and an entry per
// pixel. A pixel's Flag changes meaning on the way: 0 marks background before drawing, and
// afterwards it is the index into the whole palette. The bank move adds to those indices, so it
// must follow drawing and run once.
bool GivenPalette::isBankInUse(uint32_t bank) const
{
    const uint32_t first = bank * SubPaletteSize;
    const uint32_t last = std::min<uint32_t>(count, first + SubPaletteSize);
    for (uint32_t i = first; i < last; ++i) {
        if (colors[i].R != 0 || colors[i].G != 0 || colors[i].B != 0)
            return true;
    }
    return false;
}

namespace {

// The entries that colour pixels may take, [from, count) of the palette, and the entry of a
// background pixel (only when the background is preserved).
struct EntryRange
{
    tilesearch::PalettePlanes planes;
    uint32_t background = 0;
};

// The sum of ColorDistance from each colour pixel of the tile to its nearest entry, undithered:
// how well a bank draws the tile.
uint64_t rangeError(const TVQTile &tile, const EntryRange &range, bool preserve)
{
    const auto nearestColor = tilesearch::kernels().nearestColor;
    uint64_t error = 0;
    for (const TVQPixel &p : tile) {
        // Background pixels cost the same in every bank, so they have no say; an all-background
        // tile scores 0 everywhere and takes the first range.
        if (preserve && p.Flag == 0)
            continue;
        // The index counts from the start of the palette, not of the range, so it also serves for
        // s.Palette.
        const uint32_t index = nearestColor(range.planes, p);
        TVQPixel entry{};
        entry.R = uint8_t(range.planes.r[index]);
        entry.G = uint8_t(range.planes.g[index]);
        entry.B = uint8_t(range.planes.b[index]);
        error += ColorDistance(p, entry);
    }
    return error;
}

} // namespace

void finalizeToGivenPalette(VectorQuant &vq, const GivenPalette &given, uint32_t firstTile)
{
    TVQSettings &s = vq.VQSettings;
    const bool sixteen = isSixteenColorMode(s.TileMode);
    const bool preserve = s.PreserveBackground;
    s.Palette.fill(TVQPixel{0, 0, 0, 0});
    std::copy(given.colors.begin(), given.colors.begin() + given.count, s.Palette.begin());
    for (TVQPixel &entry : s.Palette)
        entry.Flag = 0;
    // Whole banks are counted: 20 given colours in a 16-colour mode make 2 banks, so NumColors is
    // 32 and LastColor 31.
    s.NumColors = sixteen ? given.banks() * SubPaletteSize : given.count;
    vq.LastColor = s.NumColors - 1;

    // One range for the 256-colour modes, one per bank in use in the 16-colour modes.
    std::vector<EntryRange> ranges;
    // Runs parallel to ranges, because skipped gaps make the two numberings differ: with banks 0
    // and 2 in use, range 1 is bank 2.
    std::vector<uint32_t> bankOf;
    const auto addRange = [&](uint32_t first, uint32_t count, uint32_t bank) {
        EntryRange range;
        range.background = first;
        // Keeps the background entry from colour pixels unless it is the range's only one: with 20
        // colours bank 1 offers 17 to 19, with 17 colours it still offers 16.
        const uint32_t from = preserve && count > first + 1 ? first + 1 : first;
        range.planes.assign(s.Palette, from, count);
        ranges.push_back(range);
        bankOf.push_back(bank);
    };
    if (sixteen) {
        for (uint32_t b = 0; b < given.banks(); ++b) {
            if (given.isBankInUse(b))
                addRange(b * SubPaletteSize,
                         std::min<uint32_t>(given.count, (b + 1) * SubPaletteSize), b);
        }
    } else {
        addRange(0, given.count, 0);
    }
    if (ranges.empty())
        return;

    const uint32_t tiles = std::min<uint32_t>(s.NumTiles, uint32_t(s.Tileset.size()));
    std::vector<uint32_t> rangeOfTile(tiles, 0);
    const auto nearestColor = tilesearch::kernels().nearestColor;
    const auto drawTile = [&](uint32_t t) {
        TVQTile &tile = s.Tileset[t];
        uint32_t chosen = 0;
        if (ranges.size() > 1) {
            uint64_t best = UINT64_MAX;
            for (uint32_t r = 0; r < ranges.size(); ++r) {
                const uint64_t error = rangeError(tile, ranges[r], preserve);
                // Strictly less, so the lowest bank wins a tie.
                if (error < best) {
                    best = error;
                    chosen = r;
                }
            }
        }
        rangeOfTile[t] = chosen;
        const EntryRange &range = ranges[chosen];
        // Serpentine order, as palette finalization draws: the error stays inside the tile.
        for (int k = 0; k < TilePixels; ++k) {
            const int p = (k & 8) ? k ^ 7 : k;
            // Copied before the pixel is overwritten: it includes the error received so far, and
            // its Flag still tells background from colour.
            const TVQPixel x = tile[p];
            const bool background = preserve && x.Flag == 0;
            const uint32_t index = background ? range.background : nearestColor(range.planes, x);
            // Takes the entry itself rather than its index, since the background is entry 16, 32
            // and so on in later banks, not just 0.
            if (s.Dither && !background)
                vq.DiffuseTileError(tile, k, x, s.Palette[index]);
            tile[p] = s.Palette[index];
            tile[p].Flag = uint8_t(index);
        }
    };
    // Blocks count from 0, so firstTile is added back below; the test keeps the unsigned
    // difference from wrapping.
    workerpool::inBlocks(vq.jobThreads(), tiles > firstTile ? tiles - firstTile : 0, 16,
                         [&](size_t from, size_t to) {
                             for (size_t t = from; t < to; ++t)
                                 drawTile(firstTile + uint32_t(t));
                         });
    if (!sixteen)
        return;
    for (uint32_t &entry : s.TileMap) {
        const uint32_t t = entry & MapIndexMask;
        if (t >= firstTile && t < tiles)
            entry = (entry & ~MapPaletteMask) | bankOf[rangeOfTile[t]] << MapPaletteShift;
    }
}

void placePaletteBanks(VectorQuant &vq, uint32_t firstBank)
{
    TVQSettings &s = vq.VQSettings;
    if (firstBank == 0 || !isSixteenColorMode(s.TileMode))
        return;
    const uint32_t shift = firstBank * SubPaletteSize;
    const uint32_t colors = std::min<uint32_t>(s.NumColors, PaletteSize - shift);
    // Source and target can overlap, so the copy runs from the end: moving 48 entries up by 32
    // would otherwise overwrite entries 32 to 47 before they are read.
    std::copy_backward(s.Palette.begin(), s.Palette.begin() + colors,
                       s.Palette.begin() + shift + colors);
    std::fill(s.Palette.begin(), s.Palette.begin() + shift, TVQPixel{0, 0, 0, 0});
    s.NumColors = shift + colors;
    vq.LastColor = s.NumColors - 1;
    const uint32_t tiles = std::min<uint32_t>(s.NumTiles, uint32_t(s.Tileset.size()));
    for (uint32_t t = 0; t < tiles; ++t) {
        for (TVQPixel &p : s.Tileset[t])
            p.Flag = uint8_t(std::min<uint32_t>(p.Flag + shift, PaletteSize - 1));
    }
    for (uint32_t &entry : s.TileMap) {
        // The bank rises in step with the pixel indices: palette 1 with index 21 moved by 2 banks
        // becomes palette 3 with index 53.
        const uint32_t bank = std::min<uint32_t>((entry >> MapPaletteShift) + firstBank, 15);
        entry = (entry & ~MapPaletteMask) | bank << MapPaletteShift;
    }
}
