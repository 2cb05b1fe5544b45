// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers
//
// How every loader turns 8-bit channels into the raster's words: transparency composed over
// black as Qt's premultiplied ARGB32 composes it, then each channel's top five bits in the word
// and its low three bits beside it.
#pragma once

#include <cstdint>

// A word 0RRRRRGGGGGBBBBB from 8-bit channels.
inline uint16_t rasterWord(unsigned red, unsigned green, unsigned blue)
{
    return uint16_t((red >> 3) << 10 | (green >> 3) << 5 | (blue >> 3));
}

// The low bits that go with rasterWord(red, green, blue): 0000000RRRGGGBBB.
inline uint16_t rasterLowBits(unsigned red, unsigned green, unsigned blue)
{
    return uint16_t((red & 7) << 6 | (green & 7) << 3 | (blue & 7));
}

// c * a / 255 rounded to nearest, as Qt premultiplies 8-bit channels.
inline unsigned premultiplied8(unsigned c, unsigned a)
{
    const unsigned t = c * a;
    return (t + (t >> 8) + 0x80) >> 8;
}
