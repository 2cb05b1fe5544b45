// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers
//
// Nearest colours: loading at the console colours nearest to the file's channels, palettes
// centred on the file colours they draw, and the PSNR against the file.

#include "engine/distances.h"
#include "engine/job.h"
#include "engine/pictureset.h"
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

// The file colour of pixel k of a cell.
std::array<int, 3> fileColour(const Raster15 &picture, size_t cell, int k)
{
    const int across = picture.width / 8;
    const size_t i = size_t((int(cell) / across * 8 + k / 8) * picture.width +
                            int(cell) % across * 8 + k % 8);
    const uint16_t w = picture.words[i], low = picture.lowBits[i];
    return {(w >> 10 & 31) << 3 | (low >> 6 & 7), (w >> 5 & 31) << 3 | (low >> 3 & 7),
            (w & 31) << 3 | (low & 7)};
}

// Each tile pixel is quantized from the mean of the file colours it draws: through the map's
// mirroring, each cell counted 2^level, rounded to the nearest 8-bit value; with a kept
// background, a pixel drawn over background in at least half of its weight stays background.
TEST(NearestColors, TilePixelsSitOnTheFileColoursTheyDraw)
{
    const Raster15 picture = photo(3, 1, 23);
    for (const bool background : {false, true}) {
        SCOPED_TRACE(background);
        VectorQuant vq;
        vq.setNearestColors(true);
        vq.LoadTiles(picture);
        TVQSettings &s = vq.VQSettings;
        s.PreserveBackground = background;
        // Background: the loaded colour of cell 1's first row, which cell 0 never loads at.
        s.BackgroundColor = s.ImageTiles[1][0];
        s.BackgroundColor.Flag = 0;
        s.Tileset.assign(2, TVQTile{});
        s.Tileset[1].fill(TVQPixel{1, 2, 3, 1});
        s.TileMap = {0, FlipH, 0 | FlipV};
        s.TileWeights = {0, 1, 0};
        const std::vector<TVQTile> means = vq.fileMeanTiles(2);
        ASSERT_EQ(means.size(), 2u);
        EXPECT_EQ(means[1], s.Tileset[1]); // draws nothing
        for (int k = 0; k < TilePixels; ++k) {
            SCOPED_TRACE(k);
            uint32_t sum[3] = {}, weight = 0, colourWeight = 0;
            for (size_t cell = 0; cell < 3; ++cell) {
                const int drawnAt = k ^ flipXor(s.TileMap[cell]);
                const uint32_t w = 1u << s.TileWeights[cell];
                const std::array<int, 3> f = fileColour(picture, cell, drawnAt);
                for (int c = 0; c < 3; ++c)
                    sum[c] += w * uint32_t(f[c]);
                weight += w;
                const TVQPixel loaded = s.ImageTiles[cell][size_t(drawnAt)];
                const bool isBackground = background && loaded.R == s.BackgroundColor.R &&
                                          loaded.G == s.BackgroundColor.G &&
                                          loaded.B == s.BackgroundColor.B;
                colourWeight += isBackground ? 0 : w;
            }
            const TVQPixel &m = means[0][size_t(k)];
            if (2 * colourWeight < weight) {
                EXPECT_EQ(m, s.BackgroundColor);
                continue;
            }
            EXPECT_EQ(m.Flag, 1);
            EXPECT_EQ(m.R, (2 * sum[0] + weight) / (2 * weight));
            EXPECT_EQ(m.G, (2 * sum[1] + weight) / (2 * weight));
            EXPECT_EQ(m.B, (2 * sum[2] + weight) / (2 * weight));
        }
    }
}

// The tiles made again on the file's colours after map finalization draw the picture nearer its
// file, keep a reserved blank entry and the mode's mirroring, and come out the same for any
// number of threads; the default rule leaves them alone.
TEST(NearestColors, RefinedTilesDrawTheFileNearer)
{
    const Raster15 picture = photo(16, 12, 31);
    const struct
    {
        uint8_t mode;
        bool background, reserveBlank;
    } cases[] = {{TileMode256, false, false}, {TileMode256Affine, true, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(int(c.mode));
        std::optional<VectorQuant> first;
        for (const int threads : {1, 4}) {
            VectorQuant vq;
            vq.setThreadCount(threads);
            vq.setNearestColors(true);
            vq.LoadTiles(picture);
            TVQSettings &s = vq.VQSettings;
            s.NumTiles = 40;
            s.NumColors = 256;
            s.TileMode = c.mode;
            s.ReserveBlank = c.reserveBlank;
            s.PreserveBackground = c.background;
            s.BackgroundColor = TVQPixel{0x10, 0x21, 0x31, 0};
            vq.InitQuantizer();
            for (int pass = 0; pass < 6; ++pass)
                vq.QuantizeTilesPass();
            vq.FinalizeMap();
            const TVQTile blank = s.Tileset[0];
            VectorQuant unrefined = vq;
            unrefined.RenderMappedImage();
            vq.setNearestColors(false);
            vq.RefineTilesToFileColors();
            EXPECT_EQ(vq.VQSettings.TileMap, unrefined.VQSettings.TileMap);
            vq.setNearestColors(true);
            vq.RefineTilesToFileColors();
            vq.RenderMappedImage();
            EXPECT_GT(*vq.filePicturePsnr(), *unrefined.filePicturePsnr() + 0.3);
            if (c.reserveBlank) {
                EXPECT_EQ(s.Tileset[0], blank);
            }
            for (const uint32_t e : s.TileMap) {
                EXPECT_LT(e & MapIndexMask, s.NumTiles);
                if (c.mode == TileMode256Affine) {
                    EXPECT_EQ(e & FlipMask, 0u);
                }
            }
            if (!first) {
                first.emplace(vq);
                continue;
            }
            EXPECT_EQ(first->VQSettings.TileMap, s.TileMap);
            EXPECT_EQ(first->VQSettings.Tileset, s.Tileset);
            EXPECT_EQ(first->ColorHistogram, vq.ColorHistogram);
        }
    }
}

// After palette finalization each cell moves to the finished tile that draws its file colours
// best, and an entry no cell takes any more goes to the cell drawn worst of those that share
// their entry, with that cell's colours.
TEST(NearestColors, RemapGivesAnEmptyEntryToTheWorstCellOfASharedEntry)
{
    const std::array<uint8_t, 3> colours[] = {{40, 80, 120}, {250, 10, 10}, {60, 100, 140}};
    const Raster15 picture = fileRaster(3, 1, [&](int x, int) { return colours[x / 8]; });
    VectorQuant vq;
    vq.setNearestColors(true);
    vq.LoadTiles(picture);
    TVQSettings &s = vq.VQSettings;
    s.TileMode = TileMode256;
    s.NumTiles = 3;
    const auto finished = [](uint8_t r, uint8_t g, uint8_t b, uint8_t index) {
        TVQTile tile;
        tile.fill(TVQPixel{r, g, b, index});
        return tile;
    };
    // Cell 1 is drawn worst, but alone on entry 1 once it is there; cell 2 moves to entry 0,
    // beside cell 0, and then to entry 2, which nothing is near.
    s.Tileset = {finished(41, 82, 123, 0), finished(150, 60, 60, 1), finished(255, 255, 255, 2)};
    s.TileMap = {0, 0, 1};
    EXPECT_EQ(vq.RemapToFileColors(), 2u);
    EXPECT_EQ(s.TileMap, (std::vector<uint32_t>{0, 1, 2}));
    TVQTile own;
    own.fill(TVQPixel{60, 100, 140, 1});
    EXPECT_EQ(s.Tileset[2], own);
}

// A lean picture keeps no words while the cells hold them: every result and every figure, the
// file's PSNR of the whole set and of each picture, is the same as with the words kept, also for
// the next job on the picture under the other rule.
TEST(NearestColors, ALeanPictureGivesTheSameResultsAndFigures)
{
    // Stops the tile passes after the first one, as a Ctrl-C does.
    struct StopAfterAPass : JobObserver
    {
        bool stopping = false;
        bool stopRequested() override { return stopping; }
        void clearStopRequest() override { stopping = false; }
        void tilePassFinished(const TilePassReport &) override { stopping = true; }
    };
    const struct
    {
        const char *what;
        uint8_t mode;
        uint32_t tiles, colors;
        bool dither, nearestJob, stop;
    } cases[] = {
        {"8bit", TileMode256, 9, 40, false, false, false},
        {"affine, dithered", TileMode256Affine, 12, 64, true, false, false},
        // A budget below the cells: the budget search restores the cells and draws again.
        {"4bit with the budget search", TileMode16Slow, 14, 4, false, false, false},
        {"4bit stopped in the passes", TileMode16Fast, 10, 3, false, false, true},
        {"loaded truncating, the job nearest", TileMode256, 9, 40, false, true, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const auto run = [&c](bool lean) {
            struct Outcome
            {
                std::vector<JobResult> results;
                std::vector<TVQSettings> states;
                std::vector<std::optional<double>> figures;
            } outcome;
            VectorQuant vq;
            vq.setThreadCount(3);
            vq.setLeanPicture(lean);
            std::vector<Raster15> pictures;
            pictures.push_back(photo(4, 3, 11));
            pictures.push_back(photo(2, 5, 12));
            const std::vector<PictureCells> cells = loadPictureSet(vq, std::move(pictures));
            for (bool nearest : {c.nearestJob, !c.nearestJob}) {
                JobSettings settings;
                settings.tileMode = c.mode;
                settings.numTiles = c.tiles;
                settings.numColors = c.colors;
                settings.dither = c.dither;
                settings.nearestColors = nearest;
                StopAfterAPass stopper;
                JobObserver quiet;
                outcome.results.push_back(
                    RunConversionJob(vq, settings, c.stop ? stopper : quiet));
                outcome.states.push_back(vq.VQSettings);
                for (const PictureCells &picture : cells)
                    outcome.figures.push_back(
                        vq.filePicturePsnr(picture.firstCell, picture.cellCount()));
                outcome.figures.push_back(vq.loadedPicturePsnr());
            }
            return outcome;
        };
        const auto kept = run(false);
        const auto lean = run(true);
        for (size_t job = 0; job < 2; ++job) {
            SCOPED_TRACE(job);
            ASSERT_EQ(lean.results[job].outcome, JobOutcome::Done);
            ASSERT_TRUE(lean.results[job].psnr.has_value());
            EXPECT_EQ(lean.results[job].psnr, kept.results[job].psnr);
            EXPECT_EQ(lean.results[job].tilesUsed, kept.results[job].tilesUsed);
            const TVQSettings &a = kept.states[job], &b = lean.states[job];
            EXPECT_EQ(b.NumTiles, a.NumTiles);
            EXPECT_EQ(b.NumColors, a.NumColors);
            EXPECT_EQ(b.TileMap, a.TileMap);
            EXPECT_EQ(b.Palette, a.Palette);
            EXPECT_EQ(b.ImageTiles, a.ImageTiles);
            EXPECT_TRUE(std::equal(a.Tileset.begin(), a.Tileset.begin() + a.NumTiles,
                                   b.Tileset.begin()));
        }
        EXPECT_EQ(lean.figures, kept.figures);
        EXPECT_TRUE(std::all_of(lean.figures.begin(), lean.figures.end(),
                                [](const std::optional<double> &f) { return f.has_value(); }));
    }
}

// Before the cells change, a lean picture's kept words are in the cells alone: no figure yet.
TEST(NearestColors, ALeanPictureHasNoFigureBeforeItsCellsAreDrawn)
{
    VectorQuant vq;
    vq.setLeanPicture(true);
    vq.LoadTiles(photo(2, 2, 3));
    EXPECT_FALSE(vq.filePicturePsnr().has_value());
    // Under the nearest rule the cells are not the words: they are kept as they are.
    VectorQuant nearest;
    nearest.setLeanPicture(true);
    nearest.setNearestColors(true);
    nearest.LoadTiles(photo(2, 2, 3));
    EXPECT_EQ(nearest.loadedPicturePsnr(), std::numeric_limits<double>::infinity());
}

} // namespace
