// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers

#include "engine/earlierresult.h"

#include "engine/distances.h"
#include "support/workerpool.h"

#include <algorithm>

namespace {

// A tile as the search compares it: colours with their background flags, and the map entry that
// shows it unmirrored.
struct Candidate
{
    TVQTile tile;
    uint32_t entry;
};

} // namespace

void buildOnEarlierResult(VectorQuant &vq, const EarlierResult &earlier, uint32_t newCount)
{
    TVQSettings &s = vq.VQSettings;
    const bool sixteen = isSixteenColorMode(s.TileMode);
    const bool preserve = s.PreserveBackground;
    const bool mirrored = s.TileMode != TileMode256Affine;
    const uint32_t earlierCount = uint32_t(earlier.tiles.size());
    const GivenPalette &palette = earlier.palette;

    std::vector<Candidate> candidates;
    const uint32_t banks = sixteen ? palette.banks() : 1;
    for (uint32_t b = 0; b < banks; ++b) {
        if (sixteen && !palette.isBankInUse(b))
            continue;
        for (uint32_t t = 0; t < earlierCount; ++t) {
            Candidate c{{}, t | (sixteen ? b << MapPaletteShift : 0)};
            for (int k = 0; k < TilePixels; ++k) {
                const uint32_t index = earlier.tiles[t][k].Flag + b * SubPaletteSize;
                c.tile[k] = palette.colors[std::min<uint32_t>(index, PaletteSize - 1)];
                // Entry 0 (of any bank) is where the background is drawn.
                const bool background = preserve && (index % (sixteen ? SubPaletteSize : 256)) == 0;
                c.tile[k].Flag = background ? 0 : 1;
            }
            candidates.push_back(c);
        }
    }
    newCount = std::min<uint32_t>(newCount, uint32_t(s.Tileset.size()));
    for (uint32_t t = 0; t < newCount; ++t)
        candidates.push_back({s.Tileset[t], earlierCount + t});

    // Each cell on its own: the nearest candidate, strictly better only, unmirrored first.
    const size_t cells = size_t(std::max(0, s.ImageTileCount));
    workerpool::inBlocks(vq.jobThreads(), cells, 16, [&](size_t from, size_t to) {
        for (size_t j = from; j < to; ++j) {
            const TVQTile &cell = s.ImageTiles[j];
            uint32_t best = UINT32_MAX;
            uint32_t chosen = 0;
            for (const Candidate &c : candidates) {
                const uint32_t d = TileDistance(cell, c.tile, best);
                if (d < best) {
                    best = d;
                    chosen = c.entry;
                }
                if (mirrored) {
                    uint32_t flip = 0;
                    const uint32_t f = BestFlip(cell, c.tile, flip, best);
                    if (f < best) {
                        best = f;
                        chosen = c.entry | flip;
                    }
                }
            }
            s.TileMap[j] = chosen;
        }
    });

    // The new tiles that some cell takes, renumbered after the earlier ones.
    std::vector<uint32_t> renumbered(newCount, UINT32_MAX);
    for (const uint32_t entry : s.TileMap) {
        const uint32_t t = entry & MapIndexMask;
        if (t >= earlierCount)
            renumbered[t - earlierCount] = 0;
    }
    std::vector<TVQTile> tileset(earlier.tiles);
    for (uint32_t t = 0; t < newCount; ++t) {
        if (renumbered[t] == 0) {
            renumbered[t] = uint32_t(tileset.size());
            tileset.push_back(s.Tileset[t]);
        }
    }
    for (uint32_t &entry : s.TileMap) {
        const uint32_t t = entry & MapIndexMask;
        if (t >= earlierCount)
            entry = (entry & ~MapIndexMask) | renumbered[t - earlierCount];
    }
    // The earlier tiles hold indices within their banks; drawn in 16 colours, the bank goes in
    // the index's high nibble as the state keeps it. Their map entries carry their bank already.
    s.Tileset = std::move(tileset);
    s.NumTiles = uint32_t(s.Tileset.size());
    vq.LastTile = s.NumTiles - 1;
    s.TilesetAverages.resize(s.NumTiles, TVQPixel{});
    finalizeToGivenPalette(vq, palette, earlierCount);
}
