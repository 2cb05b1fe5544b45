// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers
//
// Nearest colours: loading at the console colours nearest to the file's channels, palettes
// centred on the file colours they draw, and the PSNR against the file.

#include "engine/distances.h"
#include "engine/job.h"
#include "engine/vectorquant.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <random>

namespace {

// 8-bit colours as a raster with its low bits.
template <typename Paint> Raster15 fileRaster(int cellsAcross, int cellsDown, Paint paint)
{
    Raster15 r(cellsAcross * 8, cellsDown * 8);
    r.lowBits.resize(r.words.size());
    for (int y = 0; y < r.height; ++y) {
        for (int x = 0; x < r.width; ++x) {
            const std::array<uint8_t, 3> c = paint(x, y);
            r.row(y)[x] = uint16_t((c[0] >> 3) << 10 | (c[1] >> 3) << 5 | (c[2] >> 3));
            r.lowBitsRow(y)[x] = uint16_t((c[0] & 7) << 6 | (c[1] & 7) << 3 | (c[2] & 7));
        }
    }
    return r;
}

// A photo-like picture: smooth gradients with noise, so that every low bit occurs.
Raster15 photo(int cellsAcross, int cellsDown, uint32_t seed)
{
    std::mt19937 rng(seed);
    return fileRaster(cellsAcross, cellsDown, [&](int x, int y) {
        const int n = int(rng() % 25) - 12;
        const auto c = [](int v) { return uint8_t(std::clamp(v, 0, 255)); };
        return std::array<uint8_t, 3>{c(x * 3 + n), c(y * 4 - n), c(200 - x - y + n)};
    });
}

TEST(NearestColors, ChannelsLoadAtTheNearestConsoleValue)
{
    // Widened values 0, 8, 16 .. 247, 255: the lower of two equally near wins.
    const struct
    {
        uint8_t file, nearest, truncated;
    } cases[] = {{0x00, 0x00, 0x00}, {0x03, 0x00, 0x00}, {0x04, 0x00, 0x00}, {0x05, 0x08, 0x00},
                 {0x0F, 0x10, 0x08}, {0x84, 0x84, 0x84}, {0x87, 0x84, 0x84}, {0x89, 0x8C, 0x8C},
                 {0x80, 0x84, 0x84}, {0xFB, 0xF7, 0xFF}, {0xFC, 0xFF, 0xFF}, {0xF9, 0xF7, 0xFF},
                 {0xFF, 0xFF, 0xFF}};
    for (const auto &c : cases) {
        SCOPED_TRACE(int(c.file));
        EXPECT_EQ(nearestChannel(c.file), c.nearest);
        for (const bool nearest : {false, true}) {
            VectorQuant vq;
            vq.setNearestColors(nearest);
            const uint8_t other = uint8_t(255 - c.file);
            vq.LoadTiles(fileRaster(1, 1, [&](int, int) {
                return std::array<uint8_t, 3>{c.file, other, c.file};
            }));
            const TVQPixel p = vq.VQSettings.ImageTiles[0][0];
            const uint8_t wanted = nearest ? c.nearest : c.truncated;
            EXPECT_EQ(p.R, wanted);
            EXPECT_EQ(p.G, nearest ? nearestChannel(other) : expandChannel(other));
            EXPECT_EQ(p.B, wanted);
            EXPECT_EQ(vq.loadedChannel(c.file), wanted);
        }
    }
}

// The nearest widened value to a mean, against the distance to each of the 32: every sum of
// small weights (the ties between two values among them), and large sums of large weights.
TEST(NearestColors, MeansGoToTheNearestWidenedValue)
{
    const auto byScan = [](uint64_t sum, uint64_t weight) {
        uint8_t best = 0;
        uint64_t bestGap = UINT64_MAX;
        for (uint32_t f = 0; f < 32; ++f) {
            const uint64_t v = uint64_t(widenChannel(f)) * weight;
            const uint64_t gap = v > sum ? v - sum : sum - v;
            if (gap < bestGap) {
                bestGap = gap;
                best = widenChannel(f);
            }
        }
        return best;
    };
    for (uint64_t weight = 1; weight <= 12; ++weight) {
        for (uint64_t sum = 0; sum <= 256 * weight; ++sum)
            ASSERT_EQ(nearestShownMean(sum, weight), byScan(sum, weight)) << sum << " / " << weight;
    }
    std::mt19937_64 rng(7);
    for (int i = 0; i < 20000; ++i) {
        const uint64_t weight = 1 + rng() % (uint64_t(1) << 40);
        const uint64_t sum = rng() % (256 * weight);
        ASSERT_EQ(nearestShownMean(sum, weight), byScan(sum, weight)) << sum << " / " << weight;
    }
    EXPECT_EQ(nearestShownMean(0, 0), 0);
    EXPECT_EQ(nearestShownMean(6, 2), 0);  // 3: nearer 0 than 8
    EXPECT_EQ(nearestShownMean(8, 2), 0);  // 4: between 0 and 8, the lower
    EXPECT_EQ(nearestShownMean(10, 2), 8); // 5
    EXPECT_EQ(nearestShownMean(1020, 4), 255);
}

// The ranges of file values that load as each console value, as the 16-colour polish takes
// their middles, against a count over every 8-bit value.
TEST(NearestColors, LoadedRangesCoverEveryValueOnce)
{
    for (const bool nearest : {false, true}) {
        for (uint32_t f = 0; f < 32; ++f) {
            uint32_t low = 255, high = 0;
            for (uint32_t v = 0; v < 256; ++v) {
                const uint8_t loaded =
                    nearest ? nearestChannel(uint8_t(v)) : expandChannel(uint8_t(v));
                if (loaded == widenChannel(f)) {
                    low = std::min(low, v);
                    high = v;
                }
            }
            SCOPED_TRACE(testing::Message() << nearest << " " << f);
            EXPECT_EQ(twiceLoadedRangeMiddle(f, nearest), low + high);
        }
    }
}

// Turning the rule while the picture is as loaded loads it again; once a job has replaced the
// picture tiles, it leaves them alone.
TEST(NearestColors, TurningTheRuleLoadsThePictureAgainUntilAJob)
{
    const Raster15 picture = photo(4, 3, 5);
    VectorQuant truncated, nearest;
    nearest.setNearestColors(true);
    truncated.LoadTiles(picture);
    nearest.LoadTiles(picture);
    ASSERT_NE(truncated.VQSettings.ImageTiles, nearest.VQSettings.ImageTiles);

    VectorQuant vq;
    vq.LoadTiles(picture);
    vq.setNearestColors(true);
    EXPECT_EQ(vq.VQSettings.ImageTiles, nearest.VQSettings.ImageTiles);
    EXPECT_EQ(vq.VQSettings.ImageAverages, nearest.VQSettings.ImageAverages);
    EXPECT_EQ(vq.loadedPicturePsnr(), std::numeric_limits<double>::infinity());
    vq.setNearestColors(false);
    EXPECT_EQ(vq.VQSettings.ImageTiles, truncated.VQSettings.ImageTiles);

    JobSettings settings;
    settings.numTiles = 6;
    settings.numColors = 8;
    JobObserver quiet;
    ASSERT_EQ(RunConversionJob(vq, settings, quiet).outcome, JobOutcome::Done);
    const std::vector<TVQTile> result = vq.VQSettings.ImageTiles;
    vq.setNearestColors(true);
    EXPECT_EQ(vq.VQSettings.ImageTiles, result);
}

// The two figures: against the loaded picture a picture equal to its load is lossless; against
// the file only where the file holds console colours. A raster without low bits counts as
// console colours.
TEST(NearestColors, PsnrAgainstTheFile)
{
    for (const bool nearest : {false, true}) {
        SCOPED_TRACE(nearest);
        VectorQuant vq;
        vq.setNearestColors(nearest);
        const Raster15 picture = photo(3, 2, 9);
        vq.LoadTiles(picture);
        EXPECT_EQ(vq.loadedPicturePsnr(), std::numeric_limits<double>::infinity());
        // Worked out here: the loaded pixels against the file's channels.
        uint64_t squares = 0;
        for (int y = 0; y < picture.height; ++y) {
            for (int x = 0; x < picture.width; ++x) {
                const uint16_t w = picture.row(y)[x];
                const uint16_t low = picture.lowBits[size_t(y) * size_t(picture.width) + size_t(x)];
                const TVQPixel &p =
                    vq.VQSettings
                        .ImageTiles[size_t((y / 8) * 3 + x / 8)][size_t((y % 8) * 8 + x % 8)];
                const int file[3] = {(w >> 10 & 31) << 3 | (low >> 6 & 7),
                                     (w >> 5 & 31) << 3 | (low >> 3 & 7),
                                     (w & 31) << 3 | (low & 7)};
                const int shown[3] = {p.R, p.G, p.B};
                for (int k = 0; k < 3; ++k)
                    squares += uint64_t((file[k] - shown[k]) * (file[k] - shown[k]));
            }
        }
        const double expected =
            10 * std::log10(255.0 * 255.0 * 3 * picture.width * picture.height / double(squares));
        ASSERT_TRUE(vq.filePicturePsnr().has_value());
        EXPECT_NEAR(*vq.filePicturePsnr(), expected, 1e-9);
        vq.forgetLoadedPicture();
        EXPECT_FALSE(vq.filePicturePsnr().has_value());
    }
    Raster15 consoleColours = photo(2, 2, 3);
    consoleColours.lowBits.clear();
    VectorQuant vq;
    vq.LoadTiles(consoleColours);
    EXPECT_EQ(vq.filePicturePsnr(), std::numeric_limits<double>::infinity());
}

// Whole jobs with nearest colours in every mode, with dither and a kept background: each movable
// palette entry that draws a pixel is the console colour nearest to the mean of the file colours
// it draws (worked out here from the map, the tileset and the file), the result is the same for
// 1 and 15 threads, and nearer the file than the default conversion.
TEST(NearestColors, PalettesSitOnTheFileColoursTheyDraw)
{
    const Raster15 picture = photo(10, 8, 17);
    const struct
    {
        uint8_t mode;
        bool dither;
        bool background;
        uint32_t tiles, colors;
    } cases[] = {{TileMode256, false, false, 30, 40},
                 {TileMode256, true, true, 30, 24},
                 {TileMode256Affine, true, false, 24, 64},
                 {TileMode16Fast, false, true, 30, 3},
                 {TileMode16Slow, true, true, 30, 4}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.mode) << " dither " << c.dither);
        JobSettings settings;
        settings.numTiles = c.tiles;
        settings.numColors = c.colors;
        settings.tileMode = c.mode;
        settings.dither = c.dither;
        settings.preserveBackground = c.background;
        settings.backgroundColor = backgroundOfColorValue(0x102030);
        JobObserver quiet;
        double psnr[2] = {0, 0};
        std::optional<VectorQuant> results[2];
        for (const int threads : {1, 15}) {
            for (const bool nearest : {false, true}) {
                VectorQuant vq;
                vq.setThreadCount(threads);
                vq.setNearestColors(nearest);
                vq.LoadTiles(picture);
                settings.nearestColors = nearest;
                const JobResult result = RunConversionJob(vq, settings, quiet);
                ASSERT_EQ(result.outcome, JobOutcome::Done);
                ASSERT_TRUE(result.psnr.has_value());
                psnr[nearest] = *result.psnr;
                if (!nearest)
                    continue;
                if (threads == 1) {
                    results[0].emplace(vq);
                    continue;
                }
                const TVQSettings &a = results[0]->VQSettings, &b = vq.VQSettings;
                EXPECT_EQ(a.Palette, b.Palette);
                EXPECT_EQ(a.TileMap, b.TileMap);
                EXPECT_EQ(a.ImageTiles, b.ImageTiles);
            }
            EXPECT_GT(psnr[1], psnr[0]);
        }

        const TVQSettings &s = results[0]->VQSettings;
        const bool sixteen = isSixteenColorMode(c.mode);
        uint64_t sums[PaletteSize][4] = {};
        for (int y = 0; y < picture.height; ++y) {
            for (int x = 0; x < picture.width; ++x) {
                const size_t cell = size_t((y / 8) * s.TilesAcross + x / 8);
                const uint32_t e = s.TileMap[cell];
                const TVQPixel drawn = mappedPixel(s.Tileset[e & MapIndexMask], e,
                                                   (y % 8) * 8 + x % 8, sixteen, s.Palette);
                const TVQPixel &entry = s.Palette[drawn.Flag];
                EXPECT_TRUE(drawn.R == entry.R && drawn.G == entry.G && drawn.B == entry.B);
                const uint16_t w = picture.row(y)[x];
                const uint16_t low = picture.lowBits[size_t(y) * size_t(picture.width) + size_t(x)];
                uint64_t *sum = sums[drawn.Flag];
                sum[0] += (w >> 10 & 31) << 3 | (low >> 6 & 7);
                sum[1] += (w >> 5 & 31) << 3 | (low >> 3 & 7);
                sum[2] += (w & 31) << 3 | (low & 7);
                sum[3] += 1;
            }
        }
        int centred = 0;
        for (size_t j = 0; j < PaletteSize; ++j) {
            const bool background = s.PreserveBackground && j % (sixteen ? 16 : 256) == 0;
            if (sums[j][3] == 0 || background)
                continue;
            SCOPED_TRACE(j);
            EXPECT_EQ(s.Palette[j].R, nearestShownMean(sums[j][0], sums[j][3]));
            EXPECT_EQ(s.Palette[j].G, nearestShownMean(sums[j][1], sums[j][3]));
            EXPECT_EQ(s.Palette[j].B, nearestShownMean(sums[j][2], sums[j][3]));
            ++centred;
        }
        EXPECT_GT(centred, 2);
    }
}

} // namespace
