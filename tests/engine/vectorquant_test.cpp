// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers

#include "engine/vectorquant.h"

#include "enginetest_util.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace {

using testpictures::raster;

// Checks how VectorQuant cuts a 15-bit raster into 8 x 8 pixel cells, prepares a job and draws the
// tile map back into pixels. Each test hands a raster to LoadTiles and then reads or changes
// VQSettings directly, the state that loading, InitQuantizer and RenderMappedImage share.
// LoadTiles has to come before the job options and maps are set up, because it sizes ImageTiles,
// TileMap and TileWeights to the picture.
TEST(LoadTiles, WordsBecomeWidenedPixels)
{
    // A five-bit channel v widens to v << 3 | v >> 2: 0x4210 holds 16 in each channel, which gives
    // 128 | 4 = 132. The last row sets the top bit, which must not change the pixel.
    const struct { uint16_t word; TVQPixel pixel; } rows[] = {
        {0x7FFF, {255, 255, 255, 1}}, {0x0000, {0, 0, 0, 1}},   {0x7C00, {255, 0, 0, 1}},
        {0x03E0, {0, 255, 0, 1}},     {0x001F, {0, 0, 255, 1}}, {0x4210, {132, 132, 132, 1}},
        {0x2D6B, {90, 90, 90, 1}},    {0xFFFF, {255, 255, 255, 1}},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.word);
        VectorQuant vq;
        vq.LoadTiles(raster(1, 1, [&](int, int) { return row.word; }));
        // All 64 pixels are alike, so one from the middle stands for the tile, and the average
        // must equal it exactly: 64 * v >> 6 is v.
        EXPECT_EQ(vq.VQSettings.ImageTiles[0][37], row.pixel);
        EXPECT_EQ(vq.VQSettings.ImageAverages[0].R, row.pixel.R);
    }
}

TEST(LoadTiles, CellsAveragesAndReset)
{
    VectorQuant vq;
    // A changed flag that LoadTiles has to put back to 1, as the last check of this test expects.
    vq.VQSettings.Palette[9].Flag = 0;
    // 12 x 6 cells; cell (c, r) has red 255 in its left half and 0 in its right half, green c*8.
    vq.LoadTiles(raster(12, 6, [](int x, int y) {
        return testpictures::word(x % 8 < 4 ? 255 : 0, uint8_t((x / 8) * 8), uint8_t((y / 8) * 8));
    }));
    const TVQSettings &s = vq.VQSettings;
    EXPECT_EQ(s.TilesAcross, 12);
    EXPECT_EQ(s.TilesDown, 6);
    EXPECT_EQ(s.ImageTileCount, 72);
    ASSERT_EQ(s.ImageTiles.size(), 72u);
    EXPECT_EQ(s.TileMap.size(), 72u);
    EXPECT_EQ(s.TileWeights, std::vector<uint8_t>(72, 0));
    EXPECT_EQ(s.ImageAverages[0].R, 127); // 8160 >> 6; the mean 127.5 is truncated
    // Cells are numbered row by row, so column 1 of row 1 is 1 * 12 + 1 = 13.
    EXPECT_EQ(s.ImageAverages[13].G, 8);  // cell (1, 1)
    EXPECT_EQ(s.ImageAverages[13].B, 8);
    EXPECT_EQ(s.ImageTiles[13][0], (TVQPixel{255, 8, 8, 1}));
    EXPECT_EQ(s.Palette[9].Flag, 1);
}

TEST(LoadTiles, EveryPixelInItsCellForAnyThreadCount)
{
    // Distinct words almost everywhere, so a pixel in the wrong place shows; more cells than a
    // thread takes at a time, so that several threads cut, render and measure.
    constexpr int Across = 41, Down = 37;
    const Raster15 picture =
        raster(Across, Down, [](int x, int y) { return uint16_t((x * 7 + y * 331) & 0x7FFF); });
    std::vector<TVQTile> rendered;
    double changedPsnr = 0;
    for (const int threads : {1, 2, 8}) {
        for (const bool moved : {false, true}) {
            SCOPED_TRACE(std::to_string(threads) + (moved ? " threads, moved raster" : " threads"));
            VectorQuant vq;
            vq.setThreadCount(threads);
            // The move takes a temporary copy, so picture stays whole for the checks below and for
            // the later rounds.
            if (moved)
                vq.LoadTiles(Raster15(picture));
            else
                vq.LoadTiles(picture);
            TVQSettings &s = vq.VQSettings;
            ASSERT_EQ(s.ImageTiles.size(), size_t(Across * Down));
            for (int cell = 0; cell < Across * Down; ++cell) {
                for (int k = 0; k < TilePixels; ++k) {
                    // Turns cell and pixel numbers into picture coordinates: cell 42, pixel 10
                    // lies in cell column 1, cell row 1, so it is read from row 9, column 10.
                    const uint16_t w =
                        picture.row((cell / Across) * 8 + k / 8)[(cell % Across) * 8 + k % 8];
                    // Moves each five-bit channel to the top of a byte; r | r >> 5 then fills the
                    // low three bits with the top three, so 0xF8 becomes 0xFF.
                    const uint8_t r = uint8_t((w >> 7) & 0xF8), g = uint8_t((w >> 2) & 0xF8),
                                  b = uint8_t((w << 3) & 0xF8);
                    ASSERT_EQ(s.ImageTiles[size_t(cell)][k],
                              (TVQPixel{uint8_t(r | r >> 5), uint8_t(g | g >> 5),
                                        uint8_t(b | b >> 5), 1}))
                        << "cell " << cell << " pixel " << k;
                }
            }
            // Nothing has been drawn yet, so the tiles still equal the loaded picture and the
            // error is zero.
            EXPECT_EQ(vq.loadedPicturePsnr(), std::numeric_limits<double>::infinity());

            // The map draws cell i with tile i % 3 in the flips of i % 4.
            s.Tileset = {s.ImageTiles[5], s.ImageTiles[900], s.ImageTiles[1500]};
            for (size_t i = 0; i < s.TileMap.size(); ++i)
                s.TileMap[i] = uint32_t(i % 3) | uint32_t(i % 4) << 26;
            vq.RenderMappedImage();
            const double psnr = vq.loadedPicturePsnr().value_or(-1);
            // The first round, one thread and a copied raster, sets the reference; the five later
            // rounds must give the same pixels and the very same PSNR.
            if (rendered.empty()) {
                rendered = s.ImageTiles;
                changedPsnr = psnr;
                EXPECT_EQ(s.ImageTiles[7][0], s.Tileset[1][63]); // both flips
            }
            EXPECT_TRUE(s.ImageTiles == rendered);
            EXPECT_EQ(psnr, changedPsnr);
        }
    }
}

TEST(InitQuantizer, BackgroundFlagsAndMajority)
{
    VectorQuant vq;
    // 90 survives the cut to five bits and back (90 >> 3 is 11, and 88 | 2 is 90), so loaded
    // pixels can match this colour exactly.
    const TVQPixel bg{90, 90, 90, 0};
    // Cell 0: 32 non-background pixels; cell 1: 31; pixels that match only in red and green
    // count as colour.
    vq.LoadTiles(raster(2, 1, [](int x, int y) {
        const int p = y * 8 + x % 8;
        if (x < 8)
            return p < 32 ? testpictures::word(90, 90, 90) : testpictures::word(90, 90, 0);
        return p < 33 ? testpictures::word(90, 90, 90) : testpictures::word(0, 0, 0);
    }));
    TVQSettings &s = vq.VQSettings;
    s.NumTiles = 2;
    s.PreserveBackground = true;
    s.BackgroundColor = bg;
    vq.InitQuantizer();
    EXPECT_EQ(s.ImageTiles[0][0].Flag, 0);
    EXPECT_EQ(s.ImageTiles[0][40].Flag, 1);
    // A tie counts as colour: 32 of 64 pixels are enough to set the cell's flag, 31 are not.
    EXPECT_EQ(s.ImageAverages[0].Flag, 1);
    EXPECT_EQ(s.ImageAverages[1].Flag, 0);
    // Entry 0 holds the background, so the first entry for picture colours is 1.
    EXPECT_EQ(vq.LastColor, 1u);
    EXPECT_EQ(s.Palette[0], bg);
    EXPECT_EQ(s.Palette[1].Flag, 1);
    for (const TVQPixel &p : s.Tileset[0])
        EXPECT_EQ(p, bg);
}

TEST(InitQuantizer, PlainJobReservedBlankAndWeights)
{
    VectorQuant vq;
    vq.LoadTiles(raster(12, 6, [](int x, int) { return uint16_t(x); }));
    TVQSettings &s = vq.VQSettings;
    s.NumTiles = 4;
    s.ReserveBlank = true;
    // Leftovers in the tileset, map and palette show that InitQuantizer resizes and clears them
    // instead of building on the old job.
    s.Tileset.assign(2, TVQTile{});
    s.Tileset[1].fill(TVQPixel{9, 9, 9, 3}); // a previous job's tile
    s.TileMap.assign(72, 5);
    s.Palette[3].Flag = 0;
    vq.InitQuantizer();
    EXPECT_EQ(vq.LastTile, 1u);
    EXPECT_EQ(vq.LastColor, 0u);
    // A cell of weight 0 counts once, so 72 cells give 72.
    EXPECT_EQ(vq.TotalWeight, 72u);
    ASSERT_EQ(s.Tileset.size(), 4u);
    for (int i = 0; i < TilePixels; ++i) {
        EXPECT_EQ(s.Tileset[0][i], (TVQPixel{0, 0, 0, 1}));
        EXPECT_EQ(s.Tileset[1][i], (TVQPixel{0, 0, 0, 0}));
    }
    EXPECT_EQ(s.TileMap, std::vector<uint32_t>(72, 0));
    EXPECT_EQ(s.Palette[3].Flag, 1);
    for (const TVQPixel &a : s.ImageAverages)
        EXPECT_EQ(a.Flag, 1);

    // Weight 7 counts 128 times, so the sum is 71 + 128 = 199. It also shows that the total starts
    // afresh on a second call.
    s.TileWeights[5] = 7;
    vq.InitQuantizer();
    EXPECT_EQ(vq.TotalWeight, 199u);
}

TEST(RenderMappedImage, AppliesFlips)
{
    VectorQuant vq;
    vq.LoadTiles(raster(4, 1, [](int, int) { return uint16_t(0); }));
    TVQSettings &s = vq.VQSettings;
    s.Tileset.assign(2, TVQTile{});
    // Each pixel carries its own position in Flag, so the drawn tile tells where every pixel came
    // from.
    for (int i = 0; i < TilePixels; ++i)
        s.Tileset[1][i] = TVQPixel{uint8_t(i), 0, 0, uint8_t(i)};
    s.TileMap = {1, 1 | FlipH, 1 | FlipV, 1 | FlipH | FlipV};
    vq.RenderMappedImage();
    // XOR with 7 mirrors the column, with 56 the row, with 63 both: pixel 0 of the second cell
    // must come from pixel 7, that of the last from pixel 63.
    const int xors[] = {0, 7, 56, 63};
    for (int t = 0; t < 4; ++t)
        for (int i = 0; i < TilePixels; ++i)
            ASSERT_EQ(s.ImageTiles[t][i].Flag, i ^ xors[t]) << t << " " << i;
}

} // namespace
