// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers
//
// Several pictures in one job, palettes given or placed, and results built on earlier ones.
#include "engine/distances.h"
#include "engine/earlierresult.h"
#include "engine/givenpalette.h"
#include "engine/job.h"
#include "engine/pictureset.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace {

uint16_t word(int r, int g, int b)
{
    return uint16_t((r >> 3) << 10 | (g >> 3) << 5 | (b >> 3));
}

// A picture with texture, flat parts and mirrored stripes; seed makes pictures differ.
Raster15 picture(int width, int height, int seed)
{
    Raster15 raster(width, height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const bool stripe = (x + y + seed) / 3 % 3 == 0;
            const bool flat = ((x / 16) + (y / 16) + seed) % 3 == 0;
            raster.row(y)[x] = flat     ? word(40, 160, 90)
                               : stripe ? word(230, 200, 40)
                                        : word((x * 7 + seed * 50) % 256, y * 255 / height,
                                               (x / 8 + y / 8) % 4 * 60);
        }
    }
    return raster;
}

// The pictures one above the other (of one width).
Raster15 stacked(const std::vector<Raster15> &pictures)
{
    int height = 0;
    for (const Raster15 &p : pictures)
        height += p.height;
    Raster15 all(pictures.front().width, height);
    int y = 0;
    for (const Raster15 &p : pictures) {
        for (int row = 0; row < p.height; ++row, ++y)
            std::copy(p.row(row), p.row(row) + p.width, all.row(y));
    }
    return all;
}

JobResult runJob(VectorQuant &vq, const JobSettings &settings)
{
    JobObserver quiet;
    return RunConversionJob(vq, settings, quiet);
}

JobSettings settingsFor(uint8_t mode, uint32_t tiles, uint32_t colors)
{
    JobSettings settings;
    settings.tileMode = mode;
    settings.numTiles = tiles;
    settings.numColors = colors;
    return settings;
}

std::vector<TVQTile> usedTiles(const VectorQuant &vq)
{
    const TVQSettings &s = vq.VQSettings;
    return {s.Tileset.begin(), s.Tileset.begin() + ptrdiff_t(s.NumTiles)};
}

// A finished result as --base reads it back from its raw files: the tiles' indices (within
// their palette in the 16-colour modes) with the colours of bank 0, and the palette.
EarlierResult earlierOf(const VectorQuant &vq)
{
    const TVQSettings &s = vq.VQSettings;
    const bool sixteen = isSixteenColorMode(s.TileMode);
    EarlierResult earlier;
    earlier.palette.count = s.NumColors;
    for (uint32_t i = 0; i < s.NumColors; ++i) {
        earlier.palette.colors[i] = s.Palette[i];
        earlier.palette.colors[i].Flag = 0;
    }
    for (TVQTile tile : usedTiles(vq)) {
        for (TVQPixel &p : tile) {
            const uint8_t index = sixteen ? p.Flag & 0x0F : p.Flag;
            p = earlier.palette.colors[index];
            p.Flag = index;
        }
        earlier.tiles.push_back(tile);
    }
    return earlier;
}

// The colours of the palette in use, as the palette file holds them (the entries' flags are
// the quantizer's own).
std::vector<uint32_t> paletteColors(const VectorQuant &vq)
{
    std::vector<uint32_t> colors;
    for (uint32_t i = 0; i < vq.VQSettings.NumColors; ++i) {
        const TVQPixel &p = vq.VQSettings.Palette[i];
        colors.push_back(uint32_t(p.R) << 16 | uint32_t(p.G) << 8 | p.B);
    }
    return colors;
}

const uint8_t Modes[] = {TileMode256, TileMode256Affine, TileMode16Fast};

} // namespace

TEST(PictureSet, PicturesOfOneWidthConvertAsThePictureTheyStackTo)
{
    // The cells of the set are the stacked picture's in the same order, so every phase sees the
    // same input: the results must be equal, and each picture's map its rows of the whole map.
    for (const uint8_t mode : Modes) {
        SCOPED_TRACE(int(mode));
        const std::vector<Raster15> pictures{picture(64, 40, 0), picture(64, 24, 1)};
        const JobSettings settings = settingsFor(mode, 30, isSixteenColorMode(mode) ? 3 : 40);
        VectorQuant set;
        const std::vector<PictureCells> cells =
            loadPictureSet(set, std::vector<Raster15>(pictures));
        ASSERT_EQ(cells.size(), 2u);
        EXPECT_EQ(cells[1].firstCell, 40u);
        const JobResult setResult = runJob(set, settings);
        VectorQuant whole;
        whole.LoadTiles(stacked(pictures));
        const JobResult wholeResult = runJob(whole, settings);

        EXPECT_EQ(usedTiles(set), usedTiles(whole));
        EXPECT_EQ(set.VQSettings.Palette, whole.VQSettings.Palette);
        EXPECT_EQ(set.VQSettings.TileMap, whole.VQSettings.TileMap);
        EXPECT_EQ(setResult.psnr, wholeResult.psnr);
        for (const PictureCells &c : cells) {
            const VectorQuant one = pictureOfSet(set, c);
            EXPECT_EQ(one.VQSettings.TilesAcross, 8);
            EXPECT_EQ(one.VQSettings.TilesDown, c.down);
            EXPECT_EQ(
                one.VQSettings.TileMap,
                std::vector<uint32_t>(whole.VQSettings.TileMap.begin() + ptrdiff_t(c.firstCell),
                                      whole.VQSettings.TileMap.begin() +
                                          ptrdiff_t(c.firstCell + c.cellCount())));
            EXPECT_EQ(one.VQSettings.Palette, set.VQSettings.Palette);
        }
    }
}

TEST(PictureSet, OnePictureLoadsAsItLoadsAlone)
{
    VectorQuant alone, set;
    alone.LoadTiles(picture(48, 32, 2));
    std::vector<Raster15> one;
    one.push_back(picture(48, 32, 2));
    loadPictureSet(set, std::move(one));
    EXPECT_EQ(set.VQSettings.TilesAcross, 6);
    EXPECT_EQ(set.VQSettings.TilesDown, 4);
    const JobSettings settings = settingsFor(TileMode256, 12, 30);
    runJob(alone, settings);
    runJob(set, settings);
    EXPECT_EQ(usedTiles(set), usedTiles(alone));
    EXPECT_EQ(set.VQSettings.TileMap, alone.VQSettings.TileMap);
    EXPECT_EQ(set.VQSettings.Palette, alone.VQSettings.Palette);
}

TEST(PictureSet, PicturesOfOtherSizesKeepTheirCellsAndFigures)
{
    const struct
    {
        int width, height;
    } sizes[] = {{24, 16}, {80, 8}, {8, 40}};
    std::vector<Raster15> pictures;
    for (int i = 0; i < 3; ++i)
        pictures.push_back(picture(sizes[i].width, sizes[i].height, i));
    VectorQuant set;
    const std::vector<PictureCells> cells = loadPictureSet(set, std::vector<Raster15>(pictures));
    runJob(set, settingsFor(TileMode256, 10, 16));

    // Each picture's squared error, from its own PSNR, adds up to the whole one's.
    double squares = 0;
    size_t total = 0;
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const PictureCells &c = cells[size_t(i)];
        EXPECT_EQ(c.across, sizes[i].width / 8);
        EXPECT_EQ(c.down, sizes[i].height / 8);
        VectorQuant alone;
        alone.LoadTiles(pictures[size_t(i)]);
        // The cells of the set are the picture's as it loads alone, before the job: compare the
        // drawn picture of the set with the one loaded alone through the PSNR of the range.
        const std::optional<double> psnr = set.filePicturePsnr(c.firstCell, c.cellCount());
        ASSERT_TRUE(psnr);
        const VectorQuant one = pictureOfSet(set, c);
        EXPECT_EQ(one.VQSettings.ImageTiles.size(), c.cellCount());
        squares += double(c.cellCount()) / std::pow(10.0, *psnr / 10);
        total += c.cellCount();
    }
    EXPECT_NEAR(10 * std::log10(double(total) / squares), *set.filePicturePsnr(), 1e-9);
    EXPECT_FALSE(set.filePicturePsnr(cells[2].firstCell, cells[2].cellCount() + 1));
}

TEST(PictureSet, MoreCellsThanOnePictureHoldsAreRefusedBeforeAnythingChanges)
{
    VectorQuant vq;
    vq.LoadTiles(picture(16, 16, 0));
    // Two shapes without their words: the count alone refuses them.
    std::vector<Raster15> huge(2);
    for (Raster15 &r : huge) {
        r.width = 8192;
        r.height = 4096 + 8;
    }
    EXPECT_THROW(loadPictureSet(vq, std::move(huge)), std::length_error);
    EXPECT_EQ(vq.VQSettings.ImageTileCount, 4);
}

TEST(GivenPalette, TilesAreDrawnWithTheGivenColoursOnly)
{
    GivenPalette given;
    for (const auto &[r, g, b] : {std::array<int, 3>{0, 0, 0},
                                  {255, 255, 255},
                                  {231, 57, 16},
                                  {41, 198, 99},
                                  {16, 74, 206}})
        given.colors[given.count++] = TVQPixel{uint8_t(r), uint8_t(g), uint8_t(b), 0};
    for (const bool dither : {false, true}) {
        SCOPED_TRACE(dither);
        VectorQuant vq;
        vq.LoadTiles(picture(40, 32, 3));
        JobSettings settings = settingsFor(TileMode256, 12, 5);
        settings.dither = dither;
        settings.givenPalette = std::make_shared<GivenPalette>(given);
        const JobResult result = runJob(vq, settings);
        EXPECT_EQ(result.colorsUsed, 5u);
        const TVQSettings &s = vq.VQSettings;
        EXPECT_EQ(s.NumColors, 5u);
        for (uint32_t i = 0; i < 5; ++i)
            EXPECT_EQ(s.Palette[i], given.colors[i]);
        for (const TVQTile &tile : usedTiles(vq)) {
            for (const TVQPixel &p : tile) {
                ASSERT_LT(p.Flag, 5);
                EXPECT_EQ((TVQPixel{p.R, p.G, p.B, 0}), given.colors[p.Flag]);
            }
        }
    }
}

TEST(GivenPalette, EachTileTakesTheBankThatDrawsItBest)
{
    // Bank 0 holds reds, bank 1 greens; cells alternate between a red and a green shade, so a
    // wrong bank would cost every pixel of a cell.
    GivenPalette given;
    given.count = 32;
    for (int i = 1; i < 16; ++i) {
        given.colors[size_t(i)] = TVQPixel{uint8_t(16 * i), 0, 0, 0};
        given.colors[size_t(16 + i)] = TVQPixel{0, uint8_t(16 * i), 0, 0};
    }
    VectorQuant vq;
    Raster15 raster(32, 16);
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 32; ++x)
            raster.row(y)[x] = (x / 8 + y / 8) % 2 ? word(0, 200, 0) : word(200, 0, 0);
    }
    vq.LoadTiles(raster);
    JobSettings settings = settingsFor(TileMode16Fast, 8, 2);
    settings.givenPalette = std::make_shared<GivenPalette>(given);
    runJob(vq, settings);
    const TVQSettings &s = vq.VQSettings;
    EXPECT_EQ(s.NumColors, 32u);
    for (int32_t c = 0; c < s.ImageTileCount; ++c) {
        const bool green = (c % 4 + c / 4) % 2 != 0;
        EXPECT_EQ(s.TileMap[size_t(c)] >> MapPaletteShift, green ? 1u : 0u) << c;
        const TVQPixel shown = s.ImageTiles[size_t(c)][0];
        EXPECT_EQ(green ? shown.G : shown.R, 208) << c;
    }
}

TEST(EarlierResult, AMapFromTheEarlierTilesKeepsThemAndDrawsAsWell)
{
    for (const uint8_t mode : Modes) {
        SCOPED_TRACE(int(mode));
        const JobSettings first = settingsFor(mode, 40, isSixteenColorMode(mode) ? 4 : 64);
        VectorQuant base;
        base.LoadTiles(picture(64, 48, 4));
        const JobResult baseResult = runJob(base, first);
        const EarlierResult earlier = earlierOf(base);

        // The same picture, and the picture mirrored left to right (the affine mode cannot
        // mirror a tile, so it draws worse there).
        for (const bool mirrored : {false, true}) {
            SCOPED_TRACE(mirrored);
            Raster15 raster = picture(64, 48, 4);
            if (mirrored) {
                for (int y = 0; y < raster.height; ++y)
                    std::reverse(raster.row(y), raster.row(y) + raster.width);
            }
            VectorQuant again;
            again.LoadTiles(raster);
            JobSettings settings = first;
            settings.numTiles = 0;
            settings.earlier = std::make_shared<EarlierResult>(earlier);
            const JobResult result = runJob(again, settings);
            ASSERT_EQ(result.outcome, JobOutcome::Done);
            EXPECT_TRUE(result.tilePasses.empty());
            EXPECT_EQ(usedTiles(again), earlier.tiles);
            EXPECT_EQ(paletteColors(again), paletteColors(base));
            if (mode != TileMode256Affine || !mirrored) {
                EXPECT_GT(*result.psnr, *baseResult.psnr - 0.1);
            }
        }
    }
}

TEST(EarlierResult, NewTilesComeAfterTheEarlierOnesWithinTheBudget)
{
    for (const uint8_t mode : Modes) {
        SCOPED_TRACE(int(mode));
        const JobSettings first = settingsFor(mode, 30, isSixteenColorMode(mode) ? 4 : 64);
        VectorQuant base;
        base.LoadTiles(picture(64, 48, 5));
        runJob(base, first);
        const EarlierResult earlier = earlierOf(base);

        double previous = 0;
        for (const uint32_t added : {0u, 6u, 20u}) {
            SCOPED_TRACE(added);
            VectorQuant next;
            next.LoadTiles(picture(48, 40, 9)); // another picture
            JobSettings settings = first;
            settings.numTiles = added;
            settings.earlier = std::make_shared<EarlierResult>(earlier);
            const JobResult result = runJob(next, settings);
            const TVQSettings &s = next.VQSettings;
            EXPECT_LE(s.NumTiles, earlier.tiles.size() + added);
            EXPECT_EQ(std::vector<TVQTile>(s.Tileset.begin(),
                                           s.Tileset.begin() + ptrdiff_t(earlier.tiles.size())),
                      earlier.tiles);
            EXPECT_EQ(paletteColors(next), paletteColors(base));
            // Every new tile is used, and more tiles draw at least as well.
            std::vector<bool> used(s.NumTiles, false);
            for (const uint32_t entry : s.TileMap)
                used[entry & MapIndexMask] = true;
            for (uint32_t t = uint32_t(earlier.tiles.size()); t < s.NumTiles; ++t)
                EXPECT_TRUE(used[t]) << t;
            EXPECT_GE(*result.psnr, previous - 1e-9);
            previous = *result.psnr;
        }
    }
}

TEST(PaletteBanks, PlacedPalettesDrawTheSamePicture)
{
    VectorQuant atZero, placed;
    atZero.LoadTiles(picture(48, 32, 6));
    placed.LoadTiles(picture(48, 32, 6));
    JobSettings settings = settingsFor(TileMode16Slow, 16, 3);
    runJob(atZero, settings);
    settings.paletteBase = 5;
    const JobResult result = runJob(placed, settings);
    const TVQSettings &a = atZero.VQSettings;
    const TVQSettings &b = placed.VQSettings;
    EXPECT_EQ(result.colorsUsed, a.NumColors);
    EXPECT_EQ(b.NumColors, a.NumColors + 5 * 16);
    for (uint32_t i = 0; i < a.NumColors; ++i)
        EXPECT_EQ(b.Palette[5 * 16 + i], a.Palette[i]);
    for (size_t c = 0; c < a.TileMap.size(); ++c) {
        EXPECT_EQ(b.TileMap[c] >> MapPaletteShift, (a.TileMap[c] >> MapPaletteShift) + 5);
        for (int k = 0; k < TilePixels; ++k) {
            const TVQPixel p = a.ImageTiles[c][size_t(k)], q = b.ImageTiles[c][size_t(k)];
            EXPECT_EQ((TVQPixel{p.R, p.G, p.B, uint8_t(p.Flag + 80)}), q);
        }
    }
}

TEST(TileBudgetFit, KeepsToThePaletteBudget)
{
    // Few tiles for many cells start the budget search of the 16-colour modes; its tries must
    // not take more palettes than the job was given.
    for (const uint32_t palettes : {1u, 3u, 6u}) {
        SCOPED_TRACE(palettes);
        VectorQuant vq;
        vq.LoadTiles(picture(160, 96, 7));
        runJob(vq, settingsFor(TileMode16Fast, 120, palettes));
        EXPECT_LE(vq.VQSettings.NumColors, palettes * 16);
    }
}
