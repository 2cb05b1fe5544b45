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
    std::vector<uint32_t> cand(averages.padded());
    Orientations o;
    TVQTile scratch;

    for (int32_t j = 0; j < s.ImageTileCount; ++j) {
        kern.orientations(s.ImageTiles[size_t(j)], mirrored, o);
        // Position 0 always passes the gate against the starting best of 2^32 - 1 and sets
        // the first real best, so only the entries within that of the estimate can win later.
        uint32_t best = kern.distance(o.o[0], tiles[0], UINT32_MAX);
        uint32_t c = 0;
        uint32_t f = 0;
        const size_t found =
            kern.candidates(averages, s.ImageAverages[size_t(j)], best, est.data(), cand.data());
        for (size_t i = 0; i < found; ++i) {
            const uint32_t l = cand[i];
            if (l != 0 && est[l] <= best) {
                const uint32_t d = kern.distance(o.o[0], tiles[l], best);
                if (d < best) {
                    best = d;
                    c = l;
                    f = 0;
                }
            }
        }
        if (mirrored) {
            for (size_t i = 0; i < found; ++i) {
                const uint32_t l = cand[i];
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
