// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers

#include "engine/vectorquant.h"

#include <numeric>

namespace {

// Tiles count as alike when their weighted channel sums agree: the key of a tile (the largest
// is 8160 + 16320 + 4080 = 28560, inside the histogram).
uint32_t recommendKey(const TVQTile &tile)
{
    uint32_t r = 0, g = 0, b = 0;
    for (const TVQPixel &p : tile) {
        r += p.R;
        g += p.G;
        b += p.B;
    }
    return (r >> 1) + g + (b >> 2);
}

} // namespace

uint32_t VectorQuant::RecommendTileCount()
{
    // The histogram serves as the table of keys seen.
    ColorHistogram.fill(0);
    for (int32_t t = 0; t < VQSettings.ImageTileCount; ++t)
        ColorHistogram[recommendKey(VQSettings.ImageTiles[size_t(t)])] = 1;
    return std::accumulate(ColorHistogram.begin(), ColorHistogram.end(), 0u);
}

uint32_t VectorQuant::RecommendLoadedTileCount()
{
    if (!keptPictureFits())
        return RecommendTileCount();
    ColorHistogram.fill(0);
    for (int32_t t = 0; t < VQSettings.ImageTileCount; ++t)
        ColorHistogram[recommendKey(loadedTile(size_t(t)))] = 1;
    return std::accumulate(ColorHistogram.begin(), ColorHistogram.end(), 0u);
}
