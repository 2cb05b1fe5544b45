// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers

#include "engine/distances.h"
#include "engine/vectorquant.h"

#include <algorithm>

void VectorQuant::DiffuseError(TVQPixel &pixel, int er, int eg, int eb, int weight) const
{
    if (VQSettings.PreserveBackground && pixel == VQSettings.Palette[0])
        return;
    // weight sixteenths of the error, truncated toward zero
    const auto add = [weight](uint8_t &channel, int error) {
        int v = error * weight;
        if (v < 0)
            v += 15;
        v >>= 4;
        channel = uint8_t(std::clamp(int(channel) + v, 0, 255));
    };
    add(pixel.R, er);
    add(pixel.G, eg);
    add(pixel.B, eb);
}

void VectorQuant::FinalizePalette()
{
    TVQSettings &s = VQSettings;
    auto &pal = s.Palette;
    const uint32_t first = s.PreserveBackground ? 1 : 0;

    for (uint32_t i = 0; i <= LastColor; ++i)
        Expand5To8(pal[i]);
    SortPaletteByBrightness(first, LastColor);

    // Merge equal neighbours; the survivor keeps a fixed mark.
    uint32_t i = 0;
    while (i < LastColor) {
        if (pal[i].R == pal[i + 1].R && pal[i].G == pal[i + 1].G && pal[i].B == pal[i + 1].B) {
            if (pal[i].Flag == 0)
                pal[i + 1].Flag = 0;
            std::copy(pal.begin() + i + 1, pal.begin() + LastColor + 1, pal.begin() + i);
            --LastColor;
        } else {
            ++i;
        }
    }
    s.NumColors = LastColor + 1;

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

            // The error goes to the pixels not yet visited: ahead in the row (6/16), below
            // (6/16) and below ahead (4/16); never across the tile's edge.
            if (s.Dither && !(s.PreserveBackground && index == 0)) {
                const int er = int(x.R) - int(pal[index].R);
                const int eg = int(x.G) - int(pal[index].G);
                const int eb = int(x.B) - int(pal[index].B);
                const int step = k & 7;
                const int ahead = reversed ? -1 : 1;
                if (step < 7)
                    DiffuseError(tile[p + ahead], er, eg, eb, 6);
                if (k < 56)
                    DiffuseError(tile[p + 8], er, eg, eb, 6);
                if (k < 56 && step < 7)
                    DiffuseError(tile[p + 8 + ahead], er, eg, eb, 4);
            }

            tile[p] = pal[index];
            tile[p].Flag = uint8_t(index);
        }
    }
}
