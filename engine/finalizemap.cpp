// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers

#include "engine/distances.h"
#include "engine/tilepass.h"
#include "engine/tilesearch.h"
#include "engine/vectorquant.h"

#include <algorithm>
#include <vector>

using namespace tilesearch;

void VectorQuant::FinalizeMap()
{
    TVQSettings &s = VQSettings;
    for (uint32_t k = 0; k <= LastTile; ++k)
        TileAverage(s.Tileset[k], s.TilesetAverages[k]);

    ColorHistogram.fill(0);
    uint32_t n = s.ReserveBlank ? 1 : 0; // next free position of the first-use order
    uint64_t pumpCounter = 0;
    const bool mirrored = s.TileMode <= TileMode256;
    const Kernels &kern = kernels();
    const uint32_t entries = LastTile + 1;

    // Plane copies of the entries in use, kept in step with Tileset as entries are placed.
    std::vector<PlanarTile> tiles(entries);
    for (uint32_t k = 0; k < entries; ++k)
        toPlanar(s.Tileset[k], 0, tiles[k]);
    AverageTable averages;
    averages.assign(s.TilesetAverages, entries);
    std::vector<uint32_t> est(averages.padded());
    Orientations o;
    TVQTile scratch;

    for (int32_t j = 0; j < s.ImageTileCount; ++j) {
        orientations(s.ImageTiles[size_t(j)], mirrored, o);
        kern.averageDistances(averages, s.ImageAverages[size_t(j)], est.data());
        uint32_t best = UINT32_MAX;
        uint32_t c = 0;
        uint32_t f = 0;

        for (uint32_t l = 0; l < entries; ++l) {
            if (est[l] <= best) {
                const uint32_t d = kern.distance(o.o[0], tiles[l], best);
                if (d < best) {
                    best = d;
                    c = l;
                    f = 0;
                }
            }
        }
        if (mirrored) {
            for (uint32_t l = 0; l < entries; ++l) {
                if (est[l] <= best) {
                    for (int m = 1; m < 4; ++m) {
                        const uint32_t d = kern.distance(o.o[m], tiles[l], best);
                        if (d < best) {
                            best = d;
                            c = l;
                            f = orientationFlip(m);
                        }
                    }
                }
            }
        }

        // First use: store the entry at the next free position, as this cell shows it.
        if (c >= n) {
            scratch = s.Tileset[c];
            s.Tileset[c] = s.Tileset[n];
            tiles[c] = tiles[n];
            const int m = flipXor(f);
            for (int i = 0; i < TilePixels; ++i)
                s.Tileset[n][i] = scratch[i ^ m];
            toPlanar(s.Tileset[n], 0, tiles[n]);
            std::swap(s.TilesetAverages[c], s.TilesetAverages[n]);
            averages.swap(c, n);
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
