// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers

#include "engine/reference/tilephase_reference.h"

#include "engine/distances.h"
#include "engine/tilepass.h"

#include <algorithm>
#include <vector>

// Matches picture cells to tileset entries, working directly on the quantizer's state. The pass
// assigns each cell its closest gated entry while the tiles stay fixed, and only then replaces
// tiles by the weighted means of their cells and seeds empty or new entries from badly matched
// cells. The finalization searches again from nothing, renumbers entries by first use and counts
// colours. Both refresh the entry averages first, since these decide which full distances are
// computed.
void referenceQuantizeTilesPass(VectorQuant &vq)
{
    TVQSettings &s = vq.VQSettings;
    std::vector<TVQCluster> clusters(size_t(vq.LastTile) + 1, TVQCluster{});
    for (uint32_t k = 0; k <= vq.LastTile; ++k)
        TileAverage(s.Tileset[k], s.TilesetAverages[k]);

    vq.MapChanges = 0;
    uint64_t pumpCounter = 0;
    const bool mirrored = s.TileMode < TileMode256Affine;

    for (int32_t j = 0; j < s.ImageTileCount; ++j) {
        const TVQTile &a = s.ImageTiles[j];
        const TVQPixel &avg = s.ImageAverages[j];
        const uint32_t e = s.TileMap[j];
        uint32_t c = e & MapIndexMask;
        uint32_t f = e & FlipMask;
        uint32_t best = FlippedTileDistance(a, s.Tileset[c], f, UINT32_MAX);

        if (vq.LastTile > 0) {
            for (uint32_t k = 0; k <= vq.LastTile; ++k) {
                // The whole map entry is compared, flip bits included, so a cell that is drawn
                // mirrored still tries its own entry unmirrored.
                if (k == e)
                    continue;
                if (AverageDistance(avg, s.TilesetAverages[k]) <= best) {
                    const uint32_t d = TileDistance(a, s.Tileset[k], best);
                    if (d < best) {
                        best = d;
                        c = k;
                        f = 0;
                    }
                }
            }
            if (mirrored) {
                for (uint32_t k = 0; k <= vq.LastTile; ++k) {
                    if (AverageDistance(avg, s.TilesetAverages[k]) <= best) {
                        const uint32_t d = BestFlip(a, s.Tileset[k], f, best);
                        if (d < best) {
                            best = d;
                            c = k;
                        }
                    }
                }
            }
        }

        TVQCluster &acc = clusters[c];
        AccumulateTile(acc, a, f, s.TileWeights[j]);
        if ((c | f) != s.TileMap[j]) {
            vq.MapChanges += 1u << s.TileWeights[j];
            s.TileMap[j] = c | f;
        }
        // Strictly less, so the first of several equally bad cells stays the worst tile.
        if (acc.WorstDistance < best) {
            acc.WorstDistance = best;
            acc.WorstTile = uint32_t(j);
        }

        pumpCounter += s.NumTiles;
        // With 1000 cells and 256 tiles the counter reaches 1024 at the fourth cell, pumps, and
        // carries 24 over.
        if (pumpCounter > uint64_t(s.ImageTileCount)) {
            // A stop keeps the map changes made so far but leaves the tiles and LastTile as they
            // were.
            const bool stop = vq.pump();
            pumpCounter -= uint64_t(s.ImageTileCount);
            if (stop)
                return;
        }
    }

    const uint32_t first = s.ReserveBlank ? 1 : 0;
    for (uint32_t k = first; k <= vq.LastTile; ++k) {
        // An entry without cells has weight 0, which the mean would divide by; the seeding below
        // handles it.
        if (clusters[k].Weight > 0)
            CentroidTile(clusters[k], s.Tileset[k], s.PreserveBackground, s.BackgroundColor);
    }

    vq.Reallocated = 0;
    // LastTile must stay put during the loop, as it bounds the accumulators that exist.
    uint32_t newLast = vq.LastTile;
    for (uint32_t l = first; l < s.NumTiles; ++l) {
        if (l <= vq.LastTile && clusters[l].Weight != 0)
            continue;
        uint32_t m = 0;
        for (uint32_t k = 1; k <= vq.LastTile; ++k) {
            if (clusters[k].WorstDistance > clusters[m].WorstDistance)
                m = k;
        }
        if (clusters[m].WorstDistance == 0)
            break;
        s.Tileset[l] = s.ImageTiles[clusters[m].WorstTile];
        ++vq.Reallocated;
        // Each entry gives away one cell at most. With worst distances 5, 9, 0, 2, no empty
        // entries and 8 tiles allowed, entries 4, 5 and 6 are seeded from 1, 0 and 3, then the
        // loop ends.
        clusters[m].WorstDistance = 0;
        if (l > newLast)
            newLast = l;
    }
    vq.LastTile = newLast;
}

// The old map is not read, so ties go to the lowest entry, unmirrored before mirrored.
void referenceFinalizeMap(VectorQuant &vq)
{
    TVQSettings &s = vq.VQSettings;
    for (uint32_t k = 0; k <= vq.LastTile; ++k)
        TileAverage(s.Tileset[k], s.TilesetAverages[k]);

    vq.ColorHistogram.fill(0);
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

        for (uint32_t l = 0; l <= vq.LastTile; ++l) {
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
            for (uint32_t l = 0; l <= vq.LastTile; ++l) {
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
            // Positions below n are already named by earlier cells and must not move. With n = 2
            // and c = 5, the tile at 2 moves to 5 and the chosen one lands at 2, its flip baked
            // in, so the cell needs none.
            scratch = s.Tileset[c];
            s.Tileset[c] = s.Tileset[n];
            const int m = flipXor(f);
            for (int i = 0; i < TilePixels; ++i)
                s.Tileset[n][i] = scratch[i ^ m];
            // Later cells still gate by index, so the averages move with their tiles.
            std::swap(s.TilesetAverages[c], s.TilesetAverages[n]);
            c = n;
            ++n;
            f = 0;
        }
        s.TileMap[j] = c | f;

        const uint32_t w = 1u << s.TileWeights[j];
        // Counted before the expansion below, while the channels are still in the form that the
        // key is built from here.
        for (const TVQPixel &p : s.Tileset[c])
            vq.ColorHistogram[colorKey(p.R, p.G, p.B)] += w;

        pumpCounter += s.NumTiles;
        if (pumpCounter > uint64_t(s.ImageTileCount)) {
            // The stop answer is ignored here: finalization runs to its end.
            vq.pump();
            pumpCounter -= uint64_t(s.ImageTileCount);
        }
    }

    // Entries that no cell chose lie at n and beyond and are dropped; a reserved entry 0 counts
    // even if unused.
    s.NumTiles = n;
    for (uint32_t k = 0; k < n; ++k) {
        for (TVQPixel &p : s.Tileset[k])
            Expand5To8(p);
    }
}
