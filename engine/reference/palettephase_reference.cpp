// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers

#include "engine/reference/palettephase_reference.h"

#include "engine/distances.h"

void referenceFinalizePalette(VectorQuant &vq)
{
    vq.PrepareFinalPalette();
    TVQSettings &s = vq.VQSettings;
    const auto &pal = s.Palette;

    for (uint32_t t = 0; t < s.NumTiles; ++t) {
        TVQTile &tile = s.Tileset[t];
        // Serpentine order: even rows left to right, odd rows right to left.
        for (int k = 0; k < TilePixels; ++k) {
            const bool reversed = (k & 8) != 0;
            const int p = reversed ? k ^ 7 : k;
            const TVQPixel x = tile[p];

            uint32_t index = 0;
            uint32_t best;
            if (s.PreserveBackground)
                best = x == pal[0] ? 0 : UINT32_MAX; // only a background pixel takes entry 0
            else
                best = ColorDistance(x, pal[0]);
            for (uint32_t e = 1; e < s.NumColors && best > 0; ++e) {
                const uint32_t d = ColorDistance(x, pal[e]);
                if (d < best) {
                    best = d;
                    index = e;
                }
            }

            if (s.Dither)
                vq.DiffuseTileError(tile, k, x, index);

            tile[p] = pal[index];
            tile[p].Flag = uint8_t(index);
        }
    }
}
