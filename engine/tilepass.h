// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers
//
// The pieces of one tile quantization pass: per-entry accumulators, averages and centroids.
#pragma once

#include "engine/vectorquant.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace tilesearch {
struct CellRef;
}

// Weighted sums of the counted pixels at one position of a tileset entry. 64 bits wide, so that
// even a large picture enhanced throughout and sharing one entry cannot wrap.
struct TVQPixelSum
{
    uint64_t SumR;
    uint64_t SumG;
    uint64_t SumB;
    uint64_t Count;
};

struct TVQCluster
{
    std::array<TVQPixelSum, TilePixels> PixelSums;
    uint64_t Weight;        // summed weights of the image tiles assigned to the entry
    uint32_t WorstDistance; // largest distance of an assigned image tile; 0 when none
    uint32_t WorstTile;     // the first image tile with that distance
};

// Truncated mean colour of the 64 pixels; Flag 1 when at least 32 pixels have Flag 1.
void TileAverage(const TVQTile &tile, TVQPixel &average);

// Adds an image tile of enhancement level `level`, mirrored back from `flip`, to an accumulator.
void AccumulateTile(TVQCluster &acc, const TVQTile &tile, uint32_t flip, uint8_t level);

// The accumulated mean. With a preserved background a position becomes background when its
// counted weight is less than half of the entry's weight. Only for accumulators with Weight > 0.
void CentroidTile(const TVQCluster &acc, TVQTile &dest, bool preserveBackground,
                  const TVQPixel &backgroundColor);

// What CentroidTile does, with one division per divisor instead of three; the tile passes use it.
void fastCentroid(const TVQCluster &acc, TVQTile &dest, bool preserveBackground,
                  const TVQPixel &backgroundColor);

// An accumulator summed again after its cells moved: the sums of `left` (as they were summed)
// taken away, those of `came` added. The sums are exact integers, so the result equals a fresh
// sum of the cells that stayed and those that came; the worst distance and tile are left alone.
void updateSums(TVQCluster &acc, const tilesearch::CellRef *left, size_t leftCount,
                const tilesearch::CellRef *came, size_t cameCount);
