// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers

#include "engine/tilepass.h"

#include "engine/distances.h"

#include <vector>

void TileAverage(const TVQTile &tile, TVQPixel &average)
{
    uint32_t r = 0, g = 0, b = 0, flags = 0;
    for (const TVQPixel &p : tile) {
        r += p.R;
        g += p.G;
        b += p.B;
        flags += p.Flag;
    }
    average = TVQPixel{uint8_t(r >> 6), uint8_t(g >> 6), uint8_t(b >> 6), uint8_t(flags >= 32)};
}

void AccumulateTile(TVQCluster &acc, const TVQTile &tile, uint32_t flip, uint8_t level)
{
    const uint64_t w = uint64_t(1) << level;
    acc.Weight += w;
    const int m = flipXor(flip);
    for (int i = 0; i < TilePixels; ++i) {
        const TVQPixel &s = tile[i ^ m];
        if (s.Flag != 0) {
            TVQPixelSum &sum = acc.PixelSums[i];
            sum.SumR += s.R * w;
            sum.SumG += s.G * w;
            sum.SumB += s.B * w;
            sum.Count += s.Flag * w;
        }
    }
}

void CentroidTile(const TVQCluster &acc, TVQTile &dest, bool preserveBackground,
                  const TVQPixel &backgroundColor)
{
    for (int i = 0; i < TilePixels; ++i) {
        const TVQPixelSum &sum = acc.PixelSums[i];
        if (preserveBackground) {
            if (2 * sum.Count < acc.Weight) {
                dest[i] = TVQPixel{backgroundColor.R, backgroundColor.G, backgroundColor.B, 0};
            } else {
                dest[i] = TVQPixel{uint8_t(sum.SumR / sum.Count), uint8_t(sum.SumG / sum.Count),
                                   uint8_t(sum.SumB / sum.Count), 1};
            }
        } else {
            dest[i] = TVQPixel{uint8_t(sum.SumR / acc.Weight), uint8_t(sum.SumG / acc.Weight),
                               uint8_t(sum.SumB / acc.Weight), 1};
        }
    }
}

void VectorQuant::QuantizeTilesPass()
{
    TVQSettings &s = VQSettings;
    std::vector<TVQCluster> clusters(size_t(LastTile) + 1, TVQCluster{});
    for (uint32_t k = 0; k <= LastTile; ++k)
        TileAverage(s.Tileset[k], s.TilesetAverages[k]);

    MapChanges = 0;
    uint64_t pumpCounter = 0;
    const bool mirrored = s.TileMode < TileMode256Affine;

    for (int32_t j = 0; j < s.ImageTileCount; ++j) {
        const TVQTile &a = s.ImageTiles[j];
        const TVQPixel &avg = s.ImageAverages[j];
        const uint32_t e = s.TileMap[j];
        uint32_t c = e & MapIndexMask;
        uint32_t f = e & FlipMask;
        uint32_t best = FlippedTileDistance(a, s.Tileset[c], f, UINT32_MAX);

        if (LastTile > 0) {
            for (uint32_t k = 0; k <= LastTile; ++k) {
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
                for (uint32_t k = 0; k <= LastTile; ++k) {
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
            MapChanges += 1u << s.TileWeights[j];
            s.TileMap[j] = c | f;
        }
        if (acc.WorstDistance < best) {
            acc.WorstDistance = best;
            acc.WorstTile = uint32_t(j);
        }

        pumpCounter += s.NumTiles;
        if (pumpCounter > uint64_t(s.ImageTileCount)) {
            const bool stop = pump();
            pumpCounter -= uint64_t(s.ImageTileCount);
            if (stop)
                return;
        }
    }

    const uint32_t first = s.ReserveBlank ? 1 : 0;
    for (uint32_t k = first; k <= LastTile; ++k) {
        if (clusters[k].Weight > 0)
            CentroidTile(clusters[k], s.Tileset[k], s.PreserveBackground, s.BackgroundColor);
    }

    Reallocated = 0;
    uint32_t newLast = LastTile;
    for (uint32_t l = first; l < s.NumTiles; ++l) {
        if (l <= LastTile && clusters[l].Weight != 0)
            continue;
        uint32_t m = 0;
        for (uint32_t k = 1; k <= LastTile; ++k) {
            if (clusters[k].WorstDistance > clusters[m].WorstDistance)
                m = k;
        }
        if (clusters[m].WorstDistance == 0)
            break;
        s.Tileset[l] = s.ImageTiles[clusters[m].WorstTile];
        ++Reallocated;
        clusters[m].WorstDistance = 0;
        if (l > newLast)
            newLast = l;
    }
    LastTile = newLast;
}
