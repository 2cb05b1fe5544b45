// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers

#include "engine/vectorquant.h"

#include <numeric>

uint32_t VectorQuant::RecommendTileCount()
{
    // Tiles count as alike when their weighted channel sums agree; the histogram serves as the
    // table of keys seen (the largest key is 8160 + 16320 + 4080 = 28560).
    ColorHistogram.fill(0);
    for (int32_t t = 0; t < VQSettings.ImageTileCount; ++t) {
        uint32_t r = 0, g = 0, b = 0;
        for (const TVQPixel &p : VQSettings.ImageTiles[t]) {
            r += p.R;
            g += p.G;
            b += p.B;
        }
        ColorHistogram[(r >> 1) + g + (b >> 2)] = 1;
    }
    return std::accumulate(ColorHistogram.begin(), ColorHistogram.end(), 0u);
}
