// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers

#include "engine/distances.h"

#include <gtest/gtest.h>

namespace {

// Pins pixel and tile distances to exact integers, so that a change in weighting, rounding, early
// exit or tie order shows up. The tables compare single pixels, tiles that solid fills with one
// value, and colour ramps against their mirror images. The last test covers cutting channels to
// five bits and widening them again.
TVQTile solid(TVQPixel p)
{
    TVQTile t;
    t.fill(p);
    return t;
}

TEST(Distances, ColorAndAverageExamples)
{
    // Green differs by 10 and adds 2048 x 100 = 204800; red and blue differ by 20 and together add
    // 2558 x 400 = 1023200, which makes 1228000.
    const TVQPixel a{200, 100, 50, 1}, b{180, 110, 70, 1}, b0{180, 110, 70, 0};
    // The average distance is an eighth of the colour distance, plus 64 << 20 when flags differ. A
    // tile adds 1228000 / 512 = 2398 per pixel, truncated before summing: 64 pixels give 153472,
    // and a limit of 100000 ends the sum after 42 pixels, at 100716.
    struct Row { const char *what; uint32_t actual; uint32_t expected; } rows[] = {
        {"colour", ColorDistance(a, b), 1228000},
        {"colour swapped", ColorDistance(b, a), 1228000},
        {"colour ignores flags", ColorDistance(a, b0), 1228000},
        {"black against white", ColorDistance({0, 0, 0, 1}, {255, 255, 255, 1}), 299505150},
        {"average, equal flags", AverageDistance(a, b), 153500},
        {"average, flags differ", AverageDistance(a, b0), 67262364},
        {"full tile", TileDistance(solid(a), solid(b), UINT32_MAX), 153472},
        {"tile stops at limit", TileDistance(solid(a), solid(b), 100000), 100716},
        {"background against colour", TileDistance(solid(a), solid({200, 100, 50, 0}), UINT32_MAX), 64u << 20},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(r.actual, r.expected);
    }
}

TEST(Distances, MirroredTilesAndBestFlipTies)
{
    // Red ramps left to right against its left-right mirror; blue ramps top to bottom against
    // its top-bottom mirror.
    struct Case { const char *what; uint32_t d0, dH, dV, dHV; uint32_t best; uint32_t flip; };
    TVQTile red{}, redMirror{}, blue{}, blueMirror{};
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            red[8 * y + x] = {uint8_t(32 * x), 0, 0, 1};
            redMirror[8 * y + x] = {uint8_t(32 * (7 - x)), 0, 0, 1};
            blue[8 * y + x] = {0, 0, uint8_t(8 * y), 1};
            blueMirror[8 * y + x] = {0, 0, uint8_t(8 * (7 - y)), 1};
        }
    // Red does not change down a column, so a vertical flip leaves its distance as it was, and
    // flipping both ways equals flipping horizontally. Blue is the reverse case.
    const Case cases[] = {{"left-right", 3354624, 0, 3354624, 0, 0, FlipH},
                          {"top-bottom", 257664, 257664, 0, 0, 0, FlipV}};
    const TVQTile *tiles[][2] = {{&red, &redMirror}, {&blue, &blueMirror}};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(cases[i].what);
        const TVQTile &a = *tiles[i][0], &b = *tiles[i][1];
        EXPECT_EQ(FlippedTileDistance(a, b, 0, UINT32_MAX), cases[i].d0);
        EXPECT_EQ(TileDistance(a, b, UINT32_MAX), cases[i].d0);
        EXPECT_EQ(FlippedTileDistance(a, b, FlipH, UINT32_MAX), cases[i].dH);
        EXPECT_EQ(FlippedTileDistance(a, b, FlipV, UINT32_MAX), cases[i].dV);
        EXPECT_EQ(FlippedTileDistance(a, b, FlipH | FlipV, UINT32_MAX), cases[i].dHV);
        uint32_t flip = 0;
        // The single flip and the double flip both reach 0 here; the expected result is the single
        // one, so ties must not go to FlipH | FlipV.
        EXPECT_EQ(BestFlip(a, b, flip, cases[i].d0), cases[i].best);
        EXPECT_EQ(flip, cases[i].flip);
    }
    // Nothing below the limit: the limit comes back and the flip is left alone.
    uint32_t flip = FlipV;
    EXPECT_EQ(BestFlip(red, red, flip, 0), 0u);
    EXPECT_EQ(flip, FlipV);
}

TEST(Distances, Expand5To8)
{
    const std::pair<uint8_t, uint8_t> rows[] = {{0, 0},     {8, 8},     {13, 8},   {127, 123},
                                                {128, 132}, {200, 206}, {255, 255}};
    // The top five bits are kept and their upper three repeated below: 200 is 25 in five bits,
    // giving 200 + 6 = 206. Flag 5 must survive.
    for (auto [in, out] : rows) {
        TVQPixel p{in, in, in, 5};
        Expand5To8(p);
        EXPECT_EQ(p, (TVQPixel{out, out, out, 5})) << int(in);
    }
}

} // namespace
