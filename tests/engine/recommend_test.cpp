// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers
//
// The tile-count estimate: how many distinct weighted channel sums the picture's tiles have.

#include "engine/vectorquant.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <random>
#include <vector>

namespace {

// Builds small tile lists by hand and checks the count RecommendTileCount returns for them, along
// with the histogram it leaves behind. Each tile is reduced to one key, half its red sum plus its
// green sum plus a quarter of its blue sum, and tiles with the same key count once. The helpers
// make flat, patterned and rearranged tiles, and setTiles puts them straight into the state, so no
// picture is loaded.
TVQTile solid(uint8_t r, uint8_t g, uint8_t b)
{
    TVQTile t;
    t.fill(TVQPixel{r, g, b, 1});
    return t;
}

// Red 8 x column, green 8 x row, blue by a hash of the position: a tile with no symmetry.
TVQTile pattern()
{
    TVQTile t;
    for (int i = 0; i < TilePixels; ++i)
        t[size_t(i)] =
            TVQPixel{uint8_t(8 * (i % 8)), uint8_t(8 * (i / 8)), uint8_t(i * 37 % 256), 1};
    return t;
}

// XOR with 7 reverses the column, with 56 the row and with 63 both: pixel 10 (row 1, column 2)
// reads from 13, 50 or 53. Pixels only change places, so the channel sums stay the same.
TVQTile mirrored(const TVQTile &t, int m)
{
    TVQTile out;
    for (int i = 0; i < TilePixels; ++i)
        out[size_t(i)] = t[size_t(i ^ m)];
    return out;
}

// Wraps around at the end of the tile, so no pixel is lost and the sums hold.
TVQTile shifted(const TVQTile &t, int by)
{
    TVQTile out;
    for (int i = 0; i < TilePixels; ++i)
        out[size_t(i)] = t[size_t((i + by) % TilePixels)];
    return out;
}

// The count is set along with the tiles because it, not the vector's size, limits how many are
// read. Weights and map keep their former values.
void setTiles(VectorQuant &vq, const std::vector<TVQTile> &tiles)
{
    vq.VQSettings.ImageTiles = tiles;
    vq.VQSettings.ImageTileCount = int32_t(tiles.size());
}

TEST(RecommendTileCount, CountsDistinctWeightedSums)
{
    TVQTile oneRed = solid(0, 0, 0);
    oneRed[5].R = 1; // red sum 1, halved to 0
    TVQTile threeBlue = solid(0, 0, 0);
    threeBlue[9].B = 3; // blue sum 3, quartered to 0
    TVQTile twoRed = solid(0, 0, 0);
    twoRed[0].R = 2; // red sum 2, halved to 1
    const struct
    {
        const char *name;
        std::vector<TVQTile> tiles;
        uint32_t expected;
    } cases[] = {
        {"all tiles equal", std::vector<TVQTile>(5, pattern()), 1},
        {"mirrored copies share a key",
         {pattern(), mirrored(pattern(), 7), mirrored(pattern(), 56), mirrored(pattern(), 63)},
         1},
        {"a shifted pattern shares a key", {pattern(), shifted(pattern(), 3)}, 1},
        // 64 x 16 / 2 = 64 x 8 = 64 x 32 / 4
        {"different colours with equal weighted sums share a key",
         {solid(16, 0, 0), solid(0, 8, 0), solid(0, 0, 32), solid(8, 4, 0)},
         1},
        {"the shifts drop the low bits", {solid(0, 0, 0), oneRed, threeBlue}, 1},
        {"a red sum of 2 counts", {solid(0, 0, 0), twoRed}, 2},
        {"black, white and red differ",
         {solid(0, 0, 0), solid(255, 255, 255), solid(255, 0, 0)},
         3},
        {"a single tile", {pattern()}, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        VectorQuant vq;
        setTiles(vq, c.tiles);
        EXPECT_EQ(vq.RecommendTileCount(), c.expected);
    }
}

TEST(RecommendTileCount, LeavesOneInTheHistogramPerKeySeen)
{
    VectorQuant vq;
    vq.ColorHistogram.fill(7); // what map finalization left is lost
    // White gives the largest key, 8160 + 16320 + 4080.
    setTiles(vq, {solid(16, 0, 0), solid(255, 255, 255), solid(0, 8, 0), solid(0, 0, 4)});
    // Four tiles give three keys: red 16 and green 8 both reach 512 (64 x 16 / 2 and 64 x 8), and
    // blue 4 gives 64 x 4 / 4 = 64.
    EXPECT_EQ(vq.RecommendTileCount(), 3u);
    for (uint32_t key = 0; key < uint32_t(HistogramSize); ++key) {
        const uint32_t expected = key == 512 || key == 28560 || key == 64 ? 1 : 0;
        // Key 512 must hold 1 although two tiles hit it: entries mark presence and don't add up.
        ASSERT_EQ(vq.ColorHistogram[key], expected) << "key " << key;
    }
}

TEST(RecommendTileCount, OnlyTheCountedTilesAndNothingElse)
{
    VectorQuant vq;
    setTiles(vq, {solid(0, 0, 0), solid(99, 99, 99), solid(200, 0, 0)});
    // Were it read, its key 64 x 200 / 2 = 6400 would make the result 3.
    vq.VQSettings.ImageTileCount = 2; // the third tile is not part of the picture
    vq.VQSettings.TileWeights = {7, 0, 3};
    vq.VQSettings.NumTiles = 9;
    EXPECT_EQ(vq.RecommendTileCount(), 2u);
    EXPECT_EQ(vq.VQSettings.TileWeights, (std::vector<uint8_t>{7, 0, 3}));
    EXPECT_EQ(vq.VQSettings.NumTiles, 9u);
    EXPECT_EQ(vq.VQSettings.ImageTiles[1], solid(99, 99, 99));
}

TEST(RecommendTileCount, NeverMoreThanTheTiles)
{
    std::mt19937 rng(5);
    for (const int count : {1, 7, 100, 1000}) {
        SCOPED_TRACE(count);
        std::vector<TVQTile> tiles(static_cast<size_t>(count));
        for (TVQTile &t : tiles)
            for (TVQPixel &p : t)
                p = TVQPixel{uint8_t(rng()), uint8_t(rng()), uint8_t(rng()), 1};
        VectorQuant vq;
        setTiles(vq, tiles);
        const uint32_t n = vq.RecommendTileCount();
        EXPECT_GE(n, 1u);
        EXPECT_LE(n, uint32_t(count));
        // With a single one per key seen, the histogram's sum is the count itself, even where
        // random tiles collide.
        EXPECT_EQ(n, std::accumulate(vq.ColorHistogram.begin(), vq.ColorHistogram.end(), 0u));
    }
}

} // namespace
