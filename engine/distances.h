// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers
//
// The integer distance measures behind every tile and colour decision. Their exact values
// matter: searches compare them strictly, and ties decide which tile or colour wins.
#pragma once

#include "engine/vectorquant.h"

#include <cstdint>

namespace detail {

// X = (sR + 1024) dR^2 + (1534 - sR) dB^2 with sR the sum of the two reds: the red and blue part
// of the red-mean weighted difference, scaled by 512 so that it stays integral.
inline uint32_t redBlueTerm(const TVQPixel &a, const TVQPixel &b)
{
    const int dr = int(a.R) - int(b.R);
    const int db = int(a.B) - int(b.B);
    const uint32_t sr = uint32_t(a.R) + uint32_t(b.R);
    return (sr + 1024) * uint32_t(dr * dr) + (1534 - sr) * uint32_t(db * db);
}

inline uint32_t greenSquare(const TVQPixel &a, const TVQPixel &b)
{
    const int dg = int(a.G) - int(b.G);
    return uint32_t(dg * dg);
}

// One pixel's share of a tile distance: ColorDistance / 512, plus 2^20 when one pixel is
// background and the other colour (more than any colour difference can cost).
inline uint32_t pixelTerm(const TVQPixel &a, const TVQPixel &b)
{
    return (redBlueTerm(a, b) >> 9) + 4 * greenSquare(a, b) + (uint32_t(a.Flag ^ b.Flag) << 20);
}

} // namespace detail

// 512 times the red-mean weighted squared difference: red weighted 2 + r/256, green 4, blue
// 2 + (255 - r)/256, r the mean of the two reds. At most 299,505,150; the flags are ignored.
inline uint32_t ColorDistance(const TVQPixel &a, const TVQPixel &b)
{
    return detail::redBlueTerm(a, b) + 2048 * detail::greenSquare(a, b);
}

// Estimate of a tile distance from two averages (64 pixel terms of the mean colours), plus 2^26
// when the majority flags differ. Searches skip a candidate whose estimate exceeds their best.
inline uint32_t AverageDistance(const TVQPixel &a, const TVQPixel &b)
{
    return (detail::redBlueTerm(a, b) >> 3) + 256 * detail::greenSquare(a, b) +
           (uint32_t(a.Flag ^ b.Flag) << 26);
}

// Sum of the pixel terms of image tile a read through index XOR m against tileset tile b, stopping
// once the sum reaches limit (the partial sum is then returned, never below the limit).
inline uint32_t FlippedTileDistanceXor(const TVQTile &a, const TVQTile &b, int m, uint32_t limit)
{
    uint32_t s = 0;
    for (int i = 0; i < TilePixels; ++i) {
        s += detail::pixelTerm(a[i ^ m], b[i]);
        if (s >= limit)
            break;
    }
    return s;
}

inline uint32_t TileDistance(const TVQTile &a, const TVQTile &b, uint32_t limit)
{
    return FlippedTileDistanceXor(a, b, 0, limit);
}

// How well tileset tile b, drawn with the given flip part, reproduces image tile a.
inline uint32_t FlippedTileDistance(const TVQTile &a, const TVQTile &b, uint32_t flip,
                                    uint32_t limit)
{
    return FlippedTileDistanceXor(a, b, flipXor(flip), limit);
}

// Best of the three mirrored orientations (FlipH, FlipV, both, in that order; strictly better
// only). Returns the limit and leaves flip alone when none is below the limit.
inline uint32_t BestFlip(const TVQTile &a, const TVQTile &b, uint32_t &flip, uint32_t limit)
{
    uint32_t best = limit;
    for (const uint32_t m : {FlipH, FlipV, FlipH | FlipV}) {
        const uint32_t d = FlippedTileDistance(a, b, m, best);
        if (d < best) {
            best = d;
            flip = m;
        }
    }
    return best;
}

// Snaps a channel to 5 bits and widens it back: the top three bits repeat below the top five.
inline uint8_t expandChannel(uint8_t v)
{
    return uint8_t((v & 0xF8) | (v >> 5));
}

inline void Expand5To8(TVQPixel &p)
{
    p.R = expandChannel(p.R);
    p.G = expandChannel(p.G);
    p.B = expandChannel(p.B);
}

// The console's widening of a 5-bit channel value f to 8 bits: f << 3 | f >> 2.
constexpr uint8_t widenChannel(uint32_t f)
{
    return uint8_t((f << 3) | (f >> 2));
}

// The widened console channel value nearest to sum / weight (the lower of two equally near; 0
// for a weight of 0). Widened values rise with f, so it is the last one at most the mean or the
// one after it, and the last is found by halving.
constexpr uint8_t nearestShownMean(uint64_t sum, uint64_t weight)
{
    if (weight == 0)
        return 0;
    uint32_t f = 0;
    for (uint32_t step = 16; step > 0; step >>= 1) {
        if (uint64_t(widenChannel(f + step)) * weight <= sum)
            f += step;
    }
    if (f == 31)
        return widenChannel(31);
    const uint64_t below = sum - uint64_t(widenChannel(f)) * weight;
    const uint64_t above = uint64_t(widenChannel(f + 1)) * weight - sum;
    return widenChannel(above < below ? f + 1 : f);
}

// The widened console channel value nearest to an 8-bit one: how a picture loads with nearest
// colours. Widened values are unchanged.
constexpr uint8_t nearestChannel(uint8_t v)
{
    return nearestShownMean(v, 1);
}

// Twice the middle of the 8-bit channel values that load as the 5-bit value f: 8f .. 8f + 7
// when loading keeps the top five bits, the values nearest to f's widened value with nearest
// colours.
constexpr uint32_t twiceLoadedRangeMiddle(uint32_t f, bool nearest)
{
    if (!nearest)
        return 2 * (f << 3) + 7;
    // Halfway between two neighbouring widened values goes to the lower one.
    const uint32_t low = f == 0 ? 0 : (widenChannel(f - 1) + widenChannel(f)) / 2 + 1;
    const uint32_t high = f == 31 ? 255 : (widenChannel(f) + widenChannel(f + 1)) / 2;
    return low + high;
}
