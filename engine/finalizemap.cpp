// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers

#include "engine/distances.h"
#include "engine/tilepass.h"
#include "engine/vectorquant.h"

#include <algorithm>

void VectorQuant::FinalizeMap()
{
    TVQSettings &s = VQSettings;
    for (uint32_t k = 0; k <= LastTile; ++k)
        TileAverage(s.Tileset[k], s.TilesetAverages[k]);

    ColorHistogram.fill(0);
    uint32_t n = s.ReserveBlank ? 1 : 0; // next free position of the first-use order
    uint64_t pumpCounter = 0;
    const bool mirrored = s.TileMode <= TileMode256;
    TVQTile scratch;

    for (int32_t j = 0; j < s.ImageTileCount; ++j) {
        const TVQTile &a = s.ImageTiles[j];
        const TVQPixel &avg = s.ImageAverages[j];
        uint32_t best = UINT32_MAX;
        uint32_t c = 0;
        uint32_t f = 0;

        for (uint32_t l = 0; l <= LastTile; ++l) {
            if (AverageDistance(avg, s.TilesetAverages[l]) <= best) {
                const uint32_t d = TileDistance(a, s.Tileset[l], best);
                if (d < best) {
                    best = d;
                    c = l;
                    f = 0;
                }
            }
        }
        if (mirrored) {
            for (uint32_t l = 0; l <= LastTile; ++l) {
                if (AverageDistance(avg, s.TilesetAverages[l]) <= best) {
                    uint32_t flip = f;
                    const uint32_t d = BestFlip(a, s.Tileset[l], flip, best);
                    if (d < best) {
                        best = d;
                        c = l;
                        f = flip;
                    }
                }
            }
        }

        // First use: store the entry at the next free position, as this cell shows it.
        if (c >= n) {
            scratch = s.Tileset[c];
            s.Tileset[c] = s.Tileset[n];
            const int m = flipXor(f);
            for (int i = 0; i < TilePixels; ++i)
                s.Tileset[n][i] = scratch[i ^ m];
            std::swap(s.TilesetAverages[c], s.TilesetAverages[n]);
            c = n;
            ++n;
            f = 0;
        }
        s.TileMap[j] = c | f;

        const uint32_t w = 1u << s.TileWeights[j];
        for (const TVQPixel &p : s.Tileset[c])
            ColorHistogram[colorKey(p.R, p.G, p.B)] += w;

        pumpCounter += s.NumTiles;
        if (pumpCounter > uint64_t(s.ImageTileCount)) {
            pump();
            pumpCounter -= uint64_t(s.ImageTileCount);
        }
    }

    s.NumTiles = n;
    for (uint32_t k = 0; k < n; ++k) {
        for (TVQPixel &p : s.Tileset[k])
            Expand5To8(p);
    }
}
