// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers
//
// The quality figure: a finished picture against the picture as it was loaded.

#include "engine/job.h"
#include "engine/vectorquant.h"

#include "enginetest_util.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using testpictures::raster;
using testpictures::word;

constexpr double Infinity = std::numeric_limits<double>::infinity();

// The PSNR of ImageTiles against a raster, read in picture order rather than cell order, every
// channel of both taken to 5 bits and widened as (v << 3) | (v >> 2).
double psnrAgainst(const Raster15 &picture, const TVQSettings &s)
{
    const auto widen = [](int v5) { return (v5 << 3) | (v5 >> 2); };
    uint64_t squares = 0;
    for (int y = 0; y < picture.height; ++y) {
        for (int x = 0; x < picture.width; ++x) {
            const int w = picture.row(y)[x];
            const TVQPixel &p =
                s.ImageTiles[size_t((y / 8) * s.TilesAcross + x / 8)][size_t((y % 8) * 8 + x % 8)];
            const int d[3] = {widen(p.R >> 3) - widen(w >> 10 & 31),
                              widen(p.G >> 3) - widen(w >> 5 & 31),
                              widen(p.B >> 3) - widen(w & 31)};
            for (int v : d)
                squares += uint64_t(v * v);
        }
    }
    if (squares == 0)
        return Infinity;
    return 10 * std::log10(255.0 * 255.0 * 3 * picture.width * picture.height / double(squares));
}

// ImageTiles as a raster, so that a later picture can be measured against it.
Raster15 rasterOf(const TVQSettings &s)
{
    return raster(s.TilesAcross, s.TilesDown, [&s](int x, int y) {
        const TVQPixel &p =
            s.ImageTiles[size_t((y / 8) * s.TilesAcross + x / 8)][size_t((y % 8) * 8 + x % 8)];
        return word(p.R, p.G, p.B);
    });
}

JobResult runJob(VectorQuant &vq, uint32_t tiles, uint32_t colors)
{
    JobSettings settings;
    settings.numTiles = tiles;
    settings.numColors = colors;
    JobObserver quiet;
    return RunConversionJob(vq, settings, quiet);
}

TEST(Psnr, OnePixelChangedAfterLoading)
{
    // squares is the sum of squared channel differences; the figure is
    // 10 log10(255^2 / (squares / (3 pixels))).
    const struct
    {
        const char *what;
        int cellsAcross;
        uint16_t fill;
        int cell, pixel; // -1: nothing changed
        TVQPixel shown;
        double psnr;
    } cases[] = {
        {"unchanged", 2, word(90, 20, 200), -1, 0, {}, Infinity},
        // 255^2 over 3 x 64 channels: 10 log10(192) = 22.83 dB.
        {"red 0 to 255 in one cell", 1, 0, 0, 0, {255, 0, 0, 1}, 10 * std::log10(192.0)},
        // 248 widens to 255 before it is compared: the same figure.
        {"red 248 counts as 255", 1, 0, 0, 63, {248, 0, 0, 1}, 10 * std::log10(192.0)},
        // Green 128 loads as 132, 140 is one 5-bit step above: 8^2 over 3 x 128 channels,
        // 10 log10(255^2 * 6) = 55.91 dB.
        {"one green step in the second cell",
         2,
         word(0, 128, 0),
         1,
         9,
         {0, 140, 0, 1},
         10 * std::log10(65025.0 * 6)},
        // The flag is the palette index in a finished picture, no colour.
        {"only the flag differs", 2, word(40, 80, 120), 1, 5, {41, 82, 123, 0}, Infinity},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        VectorQuant vq;
        vq.LoadTiles(raster(c.cellsAcross, 1, [&c](int, int) { return c.fill; }));
        if (c.cell >= 0)
            vq.VQSettings.ImageTiles[size_t(c.cell)][size_t(c.pixel)] = c.shown;
        const std::optional<double> psnr = vq.loadedPicturePsnr();
        ASSERT_TRUE(psnr.has_value());
        if (std::isinf(c.psnr))
            EXPECT_EQ(*psnr, Infinity);
        else
            EXPECT_NEAR(*psnr, c.psnr, 1e-9);
    }
}

TEST(Psnr, NoFigureWithoutTheLoadedPicture)
{
    const Raster15 picture = testpictures::gameArt(4, 2, 9);
    const struct
    {
        const char *what;
        void (*change)(VectorQuant &loaded, VectorQuant &vq);
    } cases[] = {
        {"picture fields copied into a state that never loaded",
         [](VectorQuant &loaded, VectorQuant &vq) { vq.VQSettings = loaded.VQSettings; }},
        {"cells added by hand",
         [](VectorQuant &loaded, VectorQuant &vq) {
             vq = loaded;
             TVQSettings &s = vq.VQSettings;
             s.TilesDown = 3;
             s.ImageTileCount = 12;
             s.ImageTiles.resize(12);
             s.ImageAverages.resize(12);
             s.TileWeights.resize(12);
             s.TileMap.resize(12);
         }},
        {"the same cells in another shape",
         [](VectorQuant &loaded, VectorQuant &vq) {
             vq = loaded;
             vq.VQSettings.TilesAcross = 2;
             vq.VQSettings.TilesDown = 4;
         }},
        {"the loaded picture forgotten",
         [](VectorQuant &loaded, VectorQuant &vq) {
             vq = loaded;
             vq.forgetLoadedPicture();
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        VectorQuant loaded;
        loaded.LoadTiles(picture);
        ASSERT_TRUE(loaded.loadedPicturePsnr().has_value());
        VectorQuant vq;
        c.change(loaded, vq);
        EXPECT_FALSE(vq.loadedPicturePsnr().has_value());
        // A whole job on such a state still finishes, without a figure.
        const JobResult result = runJob(vq, 4, 8);
        EXPECT_EQ(result.outcome, JobOutcome::Done);
        EXPECT_FALSE(result.psnr.has_value());
    }
}

TEST(Psnr, JobsAreMeasuredAgainstTheLoadedPicture)
{
    // Eight flat cells of eight colours, with a tile and a colour for each: nothing is lost.
    const Raster15 flat = raster(
        4, 2, [](int x, int y) { return word(uint8_t(x / 8 * 64), uint8_t(y / 8 * 200), 48); });
    VectorQuant exact;
    exact.LoadTiles(flat);
    const JobResult lossless = runJob(exact, 8, 256);
    ASSERT_EQ(lossless.outcome, JobOutcome::Done);
    EXPECT_EQ(lossless.psnr, Infinity);

    const Raster15 picture = testpictures::gameArt(16, 12, 5);
    VectorQuant vq;
    vq.LoadTiles(picture);
    const JobResult first = runJob(vq, 40, 32);
    ASSERT_EQ(first.outcome, JobOutcome::Done);
    ASSERT_TRUE(first.psnr.has_value());
    EXPECT_NEAR(*first.psnr, psnrAgainst(picture, vq.VQSettings), 1e-9);
    EXPECT_GT(*first.psnr, 10.0);

    // The second job quantizes the first one's picture of at most 40 tiles and 32 colours and, with
    // a tile for every cell, redraws it exactly; against the file's picture it scores the same.
    const Raster15 firstPicture = rasterOf(vq.VQSettings);
    const JobResult second = runJob(vq, 192, 256);
    ASSERT_EQ(second.outcome, JobOutcome::Done);
    ASSERT_TRUE(second.psnr.has_value());
    EXPECT_EQ(psnrAgainst(firstPicture, vq.VQSettings), Infinity);
    EXPECT_NEAR(*second.psnr, psnrAgainst(picture, vq.VQSettings), 1e-9);
    EXPECT_EQ(*second.psnr, *first.psnr);
}

TEST(Psnr, Text)
{
    const struct
    {
        double psnr;
        const char *text;
    } rows[] = {
        {10 * std::log10(192.0), "PSNR: 22.83 dB"},
        {28.3149, "PSNR: 28.31 dB"},
        {9.996, "PSNR: 10.00 dB"},
        {0.0, "PSNR: 0.00 dB"},
        {101.5, "PSNR: 101.50 dB"},
        {Infinity, "PSNR: inf dB"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.text);
        EXPECT_EQ(jobrules::psnrText(r.psnr), r.text);
    }
}

} // namespace
