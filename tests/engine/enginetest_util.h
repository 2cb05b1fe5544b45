// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers
//
// Small pictures for the engine tests, built in code.
#pragma once

#include "engine/vectorquant.h"

#include <cstdint>
#include <random>

namespace testpictures {

inline uint16_t word(uint8_t r, uint8_t g, uint8_t b)
{
    return uint16_t((r >> 3) << 10 | (g >> 3) << 5 | (b >> 3));
}

// A raster of cellsAcross x cellsDown cells whose pixel (x, y) is paint(x, y) as a 15-bit word.
template <typename Paint>
Raster15 raster(int cellsAcross, int cellsDown, Paint paint)
{
    Raster15 r(cellsAcross * 8, cellsDown * 8);
    for (int y = 0; y < r.height; ++y)
        for (int x = 0; x < r.width; ++x)
            r.row(y)[x] = paint(x, y);
    return r;
}

// Game-like art: a few motifs, placed plain or mirrored, over a gradient, with some noise.
inline Raster15 gameArt(int cellsAcross, int cellsDown, uint32_t seed)
{
    std::mt19937 rng(seed);
    const int motifs = 6;
    uint16_t motif[motifs][64];
    for (auto &m : motif)
        for (uint16_t &w : m)
            w = uint16_t(rng() & 0x7FFF);
    std::vector<int> choice(size_t(cellsAcross * cellsDown));
    for (int &c : choice)
        c = int(rng() % (motifs * 4 + 4));
    return raster(cellsAcross, cellsDown, [&](int x, int y) {
        const int cell = (y / 8) * cellsAcross + x / 8;
        const int c = choice[size_t(cell)];
        if (c >= motifs * 4) // plain gradient cells
            return word(uint8_t(x * 4), uint8_t(y * 4), uint8_t(128 + (c & 3) * 32));
        const int flip = ((c & 1) ? 7 : 0) | ((c & 2) ? 56 : 0);
        return motif[c / 4][((y % 8) * 8 + x % 8) ^ flip];
    });
}

} // namespace testpictures
