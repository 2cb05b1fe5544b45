// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers
//
// The 16-colour modes: pictures whose right palettes are known, the layout of the results, and
// the slow mode against the fast one.

#include "engine/job.h"
#include "engine/palettegroups.h"
#include "engine/tilemerge.h"

#include "enginetest_util.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <set>
#include <string>

namespace {

using testpictures::raster;
using testpictures::word;

constexpr uint8_t Modes[] = {TileMode16Slow, TileMode16Fast};

JobSettings sixteen(uint8_t mode, uint32_t tiles, uint32_t palettes)
{
    JobSettings s;
    s.tileMode = mode;
    s.numTiles = tiles;
    s.numColors = palettes;
    return s;
}

JobResult run(VectorQuant &vq, const JobSettings &settings)
{
    JobObserver quiet;
    return RunConversionJob(vq, settings, quiet);
}

// A channel value that loading keeps as it is: five bits widened.
uint8_t exact(int v5)
{
    return uint8_t(v5 << 3 | v5 >> 2);
}

// The palette number of every cell, from its map entry; and every pixel of the cell must be drawn
// with an entry of that palette.
std::vector<uint32_t> checkPaletteBits(const VectorQuant &vq)
{
    const TVQSettings &s = vq.VQSettings;
    std::vector<uint32_t> paletteOfCell;
    for (int32_t i = 0; i < s.ImageTileCount; ++i) {
        const uint32_t e = s.TileMap[size_t(i)];
        const uint32_t p = e >> MapPaletteShift;
        EXPECT_LT(p * 16, s.NumColors);
        for (const TVQPixel &px : s.ImageTiles[size_t(i)]) {
            EXPECT_EQ(px.Flag / 16, p) << "cell " << i;
            const TVQPixel &entry = s.Palette[px.Flag];
            EXPECT_TRUE(px.R == entry.R && px.G == entry.G && px.B == entry.B);
        }
        paletteOfCell.push_back(p);
    }
    return paletteOfCell;
}

// Left half red shades, right half blue shades: ten of each, more than one palette holds, each
// family fewer than 15. Each family must get a palette of its own, and every colour exact.
TEST(SixteenColorModes, TwoColourFamiliesGetAPaletteEach)
{
    std::mt19937 rng(7);
    std::vector<uint16_t> shade(64 * 32);
    for (uint16_t &w : shade)
        w = uint16_t(rng() % 10);
    const Raster15 picture = raster(8, 4, [&](int x, int y) {
        const int k = int(shade[size_t(y * 64 + x)]);
        return x < 32 ? word(exact(12 + k * 2), exact(4), exact(6))
                      : word(exact(3), exact(8 + k), exact(14 + k));
    });
    for (const uint8_t mode : Modes) {
        SCOPED_TRACE(int(mode));
        VectorQuant vq;
        vq.LoadTiles(picture);
        const JobResult result = run(vq, sixteen(mode, 32, 2));
        ASSERT_EQ(result.outcome, JobOutcome::Done);
        EXPECT_TRUE(result.psnr && std::isinf(*result.psnr)) << result.psnr.value_or(0);
        EXPECT_EQ(vq.VQSettings.NumColors, 32u);
        EXPECT_EQ(result.colorsUsed, 32u);
        const std::vector<uint32_t> p = checkPaletteBits(vq);
        for (int i = 0; i < 32; ++i)
            EXPECT_EQ(p[size_t(i)], p[size_t(i % 8 < 4 ? 0 : 4)]) << "cell " << i;
        EXPECT_NE(p[0], p[4]);
    }
}

// One palette and fifteen colours besides the background: all exact. The background (black by
// default) is entry 0 and draws the black pixels with index 0.
TEST(SixteenColorModes, OnePaletteHoldsFifteenColoursExactly)
{
    const Raster15 picture = raster(4, 4, [](int x, int y) {
        const int k = (x * 7 + y * 3 + (x / 8) * 5) % 16; // 0: black, the background
        return k == 0 ? uint16_t(0) : word(exact(k * 2 - 1), exact(31 - k), exact((k * 5) % 32));
    });
    for (const uint8_t mode : Modes) {
        for (const bool dither : {false, true}) {
            SCOPED_TRACE(testing::Message() << int(mode) << (dither ? " dither" : ""));
            VectorQuant vq;
            vq.LoadTiles(picture);
            JobSettings settings = sixteen(mode, 16, 1);
            settings.dither = dither;
            const JobResult result = run(vq, settings);
            ASSERT_EQ(result.outcome, JobOutcome::Done);
            EXPECT_TRUE(result.psnr && std::isinf(*result.psnr)) << result.psnr.value_or(0);
            const TVQSettings &s = vq.VQSettings;
            EXPECT_EQ(s.NumColors, 16u);
            EXPECT_EQ(s.Palette[0], (TVQPixel{0, 0, 0, 0}));
            checkPaletteBits(vq);
            for (int32_t i = 0; i < s.ImageTileCount; ++i) {
                for (const TVQPixel &px : s.ImageTiles[size_t(i)])
                    EXPECT_EQ(px.Flag == 0, px.R == 0 && px.G == 0 && px.B == 0);
            }
        }
    }
}

// A kept background colour of the user's: entry 16p of every palette, index 0 for the
// background pixels and for the whole reserved blank tile.
TEST(SixteenColorModes, BackgroundIsColourZeroOfEveryPalette)
{
    const uint8_t bg = exact(16);
    const Raster15 picture = testpictures::gameArt(12, 8, 3);
    Raster15 withBackground = picture;
    for (int y = 0; y < picture.height; ++y)
        for (int x = 0; x < picture.width; ++x)
            if ((x * x + y) % 5 == 0)
                withBackground.row(y)[x] = word(bg, bg, bg);
    for (const uint8_t mode : Modes) {
        SCOPED_TRACE(int(mode));
        VectorQuant vq;
        vq.LoadTiles(withBackground);
        JobSettings settings = sixteen(mode, 40, 5);
        settings.reserveBlank = true;
        settings.dither = true;
        // Snapped to what the picture holds.
        settings.backgroundColor = TVQPixel{0x80, 0x80, 0x80, 0};
        ASSERT_EQ(run(vq, settings).outcome, JobOutcome::Done);
        const TVQSettings &s = vq.VQSettings;
        ASSERT_EQ(s.NumColors % 16, 0u);
        ASSERT_GE(s.NumColors, 16u);
        EXPECT_EQ(vq.LastColor, s.NumColors - 1);
        std::set<uint32_t> used;
        for (uint32_t t = 0; t < s.NumTiles; ++t)
            for (const TVQPixel &px : s.Tileset[t])
                used.insert(px.Flag);
        for (uint32_t p = 0; p < s.NumColors / 16; ++p) {
            EXPECT_EQ(s.Palette[16 * p], (TVQPixel{bg, bg, bg, 0})) << "palette " << p;
            for (uint32_t i = 1; i < 16; ++i) {
                if (!used.count(16 * p + i))
                    continue;
                EXPECT_FALSE(s.Palette[16 * p + i].R == bg && s.Palette[16 * p + i].G == bg &&
                             s.Palette[16 * p + i].B == bg);
            }
        }
        for (const TVQPixel &px : s.Tileset[0])
            EXPECT_EQ(px.Flag % 16, 0);
        checkPaletteBits(vq);
        // Index 0 of a palette shows the background, and only background pixels take it.
        for (int32_t i = 0; i < s.ImageTileCount; ++i) {
            for (const TVQPixel &px : s.ImageTiles[size_t(i)]) {
                if (px.Flag % 16 == 0) {
                    EXPECT_TRUE(px.R == bg && px.G == bg && px.B == bg) << "cell " << i;
                }
            }
        }
    }
}

// The state map finalization leaves, for buildPaletteGroups on its own.
class MapFinalized : public JobObserver
{
public:
    explicit MapFinalized(VectorQuant &vq) : m_vq(vq) {}
    void mapFinalized() override { state = std::make_unique<VectorQuant>(m_vq); }
    std::unique_ptr<VectorQuant> state;

private:
    VectorQuant &m_vq;
};

TEST(SixteenColorModes, SlowNeverEndsWorseThanFast)
{
    for (const uint32_t seed : {1u, 2u, 3u}) {
        for (const bool dither : {false, true}) {
            SCOPED_TRACE(testing::Message() << "seed " << seed << (dither ? " dither" : ""));
            std::mt19937 rng(seed);
            const Raster15 picture = raster(16, 12, [&](int x, int y) {
                return word(uint8_t(x * 2 + rng() % 24), uint8_t(y * 2 + rng() % 24),
                            uint8_t((x + y) + rng() % 64));
            });
            VectorQuant vq;
            vq.LoadTiles(picture);
            MapFinalized observer(vq);
            JobSettings settings = sixteen(TileMode16Slow, 120, 4);
            settings.dither = dither;
            ASSERT_EQ(RunConversionJob(vq, settings, observer).outcome, JobOutcome::Done);
            ASSERT_TRUE(observer.state);
            VectorQuant &at = *observer.state;
            const PaletteGroups slow = buildPaletteGroups(at);
            at.VQSettings.TileMode = TileMode16Fast;
            const PaletteGroups fast = buildPaletteGroups(at);
            EXPECT_LE(slow.error, fast.error);
            EXPECT_GT(slow.rounds, 0u);
            EXPECT_LE(slow.palettes.size(), 4u);
            EXPECT_EQ(slow.paletteOf.size(), size_t(at.VQSettings.NumTiles));
        }
    }
}

// Whether two of tiles 0..count - 1 have the same 4-bit indices, mirrored or not.
bool twoTilesDrawnAlike(const TVQSettings &s)
{
    for (uint32_t a = 0; a < s.NumTiles; ++a) {
        for (uint32_t b = a + 1; b < s.NumTiles; ++b) {
            for (const int mask : {0, 7, 56, 63}) {
                bool alike = true;
                for (int k = 0; k < TilePixels && alike; ++k)
                    alike = s.Tileset[a][size_t(k)].Flag % 16 ==
                            s.Tileset[b][size_t(k ^ mask)].Flag % 16;
                if (alike)
                    return true;
            }
        }
    }
    return false;
}

// K shapes of two shades, each drawn once in red and once in blue: 2K different cells that two
// palettes draw with the same K tiles.
Raster15 twoHues(int shapes, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::vector<uint8_t> light(size_t(shapes) * 64);
    for (uint8_t &bit : light)
        bit = uint8_t(rng() % 2);
    return raster(shapes, 2, [&](int x, int y) {
        const bool on = light[size_t(x / 8) * 64 + size_t(y % 8) * 8 + size_t(x % 8)];
        const uint8_t v = exact(on ? 28 : 12);
        return y < 8 ? word(v, 0, 0) : word(0, 0, v);
    });
}

TEST(SixteenColorModes, TilesDrawnAlikeAreStoredOnceAndThePictureStays)
{
    const struct
    {
        const char *name;
        Raster15 picture;
        JobSettings settings;
    } cases[] = {
        {"game art, fast", testpictures::gameArt(16, 12, 5), sixteen(TileMode16Fast, 150, 4)},
        {"game art, slow", testpictures::gameArt(16, 12, 7), sixteen(TileMode16Slow, 100, 3)},
        {"game art, blank tile", testpictures::gameArt(12, 10, 9),
         [] {
             JobSettings s = sixteen(TileMode16Fast, 200, 2);
             s.reserveBlank = true;
             return s;
         }()},
        {"two hues", twoHues(30, 4), sixteen(TileMode16Slow, 60, 2)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        VectorQuant vq;
        vq.LoadTiles(c.picture);
        MapFinalized observer(vq);
        const JobResult result = RunConversionJob(vq, c.settings, observer);
        ASSERT_EQ(result.outcome, JobOutcome::Done);
        const TVQSettings &s = vq.VQSettings;
        EXPECT_FALSE(twoTilesDrawnAlike(s));
        EXPECT_LE(s.NumTiles, c.settings.numTiles);
        EXPECT_EQ(result.tilesUsed, s.NumTiles);
        EXPECT_NE(result.doneText.find("Tiles Used: " + std::to_string(s.NumTiles) + " ("),
                  std::string::npos);
        checkPaletteBits(vq);
        if (c.settings.reserveBlank) {
            for (const TVQPixel &px : s.Tileset[0])
                EXPECT_EQ(px.Flag % 16, 0);
        }

        // The merge on its own, from the map the job made: the same picture from fewer tiles.
        ASSERT_TRUE(observer.state);
        VectorQuant &at = *observer.state;
        at.RenderMappedImage();
        applyPaletteGroups(at, buildPaletteGroups(at));
        at.RenderMappedImage();
        const std::vector<TVQTile> before = at.VQSettings.ImageTiles;
        const uint32_t tilesBefore = at.VQSettings.NumTiles;
        const uint32_t merged = mergeTilesDrawnAlike(at);
        EXPECT_GT(merged, 0u);
        EXPECT_EQ(at.VQSettings.NumTiles, tilesBefore - merged);
        EXPECT_FALSE(twoTilesDrawnAlike(at.VQSettings));
        at.RenderMappedImage();
        EXPECT_EQ(at.VQSettings.ImageTiles, before);
        checkPaletteBits(at);
    }
}

// The job's own budget leaves fewer distinct tiles than it allows once the palettes merged the
// red and blue cells of a shape: the budget search gives the freed tiles back to the picture,
// here until it is exact, never passing the budget.
TEST(SixteenColorModes, TilesFreedByTheMergeGoBackToThePicture)
{
    for (const uint8_t mode : Modes) {
        SCOPED_TRACE(int(mode));
        VectorQuant vq;
        vq.LoadTiles(twoHues(40, 5));
        MapFinalized observer(vq);
        const JobResult result = RunConversionJob(vq, sixteen(mode, 60, 2), observer);
        ASSERT_EQ(result.outcome, JobOutcome::Done);
        ASSERT_TRUE(observer.state);
        VectorQuant &own = *observer.state; // the result of the budget itself
        own.RenderMappedImage();
        applyPaletteGroups(own, buildPaletteGroups(own));
        own.RenderMappedImage();
        const std::optional<double> ownPsnr = own.loadedPicturePsnr();
        ASSERT_TRUE(ownPsnr && result.psnr);
        EXPECT_FALSE(std::isinf(*ownPsnr));
        EXPECT_TRUE(std::isinf(*result.psnr)) << *result.psnr;
        EXPECT_EQ(vq.VQSettings.NumTiles, 40u);
        EXPECT_FALSE(twoTilesDrawnAlike(vq.VQSettings));
    }
}

TEST(SixteenColorModes, SameResultForEveryThreadCount)
{
    const Raster15 picture = testpictures::gameArt(24, 16, 11);
    for (const uint8_t mode : Modes) {
        SCOPED_TRACE(int(mode));
        std::unique_ptr<VectorQuant> first;
        for (const int threads : {1, 2, 5}) {
            auto vq = std::make_unique<VectorQuant>();
            vq->setThreadCount(threads);
            vq->LoadTiles(picture);
            JobSettings settings = sixteen(mode, 150, 16);
            settings.dither = true;
            ASSERT_EQ(run(*vq, settings).outcome, JobOutcome::Done);
            if (!first) {
                first = std::move(vq);
                continue;
            }
            EXPECT_EQ(vq->VQSettings.Tileset, first->VQSettings.Tileset) << threads;
            EXPECT_EQ(vq->VQSettings.TileMap, first->VQSettings.TileMap) << threads;
            EXPECT_EQ(vq->VQSettings.Palette, first->VQSettings.Palette) << threads;
            EXPECT_EQ(vq->VQSettings.NumColors, first->VQSettings.NumColors) << threads;
        }
    }
}

// The vector searches against the plain loops, on a picture with tiles of few colours and of
// many, and background pixels among them: the same tiles, map and palettes in every mode.
TEST(SixteenColorModes, VectorSearchesGiveThePlainResults)
{
    Raster15 picture = testpictures::gameArt(24, 16, 5);
    std::mt19937 rng(3);
    for (int y = 0; y < picture.height; ++y) {
        for (int x = 0; x < picture.width; ++x) {
            if (y < picture.height / 3)
                picture.row(y)[x] = uint16_t(rng() & 0x7FFF);
            if ((x / 5 + y / 3) % 7 == 0)
                picture.row(y)[x] = 0; // the background colour
        }
    }
    for (const uint8_t mode : Modes) {
        for (const bool dither : {false, true}) {
            SCOPED_TRACE(std::to_string(mode) + (dither ? ", dither" : ""));
            std::unique_ptr<VectorQuant> plain;
            for (const bool vector : {false, true}) {
                setPaletteGroupVectorSearch(vector);
                auto vq = std::make_unique<VectorQuant>();
                vq->LoadTiles(picture);
                JobSettings settings = sixteen(mode, 160, 6);
                settings.dither = dither;
                const JobOutcome outcome = run(*vq, settings).outcome;
                setPaletteGroupVectorSearch(true);
                ASSERT_EQ(outcome, JobOutcome::Done);
                if (!plain) {
                    plain = std::move(vq);
                    continue;
                }
                EXPECT_EQ(vq->VQSettings.Tileset, plain->VQSettings.Tileset);
                EXPECT_EQ(vq->VQSettings.TileMap, plain->VQSettings.TileMap);
                EXPECT_EQ(vq->VQSettings.Palette, plain->VQSettings.Palette);
            }
        }
    }
}

// The palette budget is taken as 1..16 and the tile budget as in the 256-colour modes.
TEST(SixteenColorModes, BudgetsAreClamped)
{
    const struct
    {
        uint32_t asked, atMost;
    } cases[] = {{0, 16}, {1, 16}, {17, 256}, {256, 256}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.asked);
        VectorQuant vq;
        vq.LoadTiles(testpictures::gameArt(8, 8, 5));
        const JobResult result = run(vq, sixteen(TileMode16Fast, 30, c.asked));
        ASSERT_EQ(result.outcome, JobOutcome::Done);
        EXPECT_LE(result.colorsUsed, c.atMost);
        EXPECT_EQ(result.colorsUsed % 16, 0u);
        EXPECT_TRUE(vq.VQSettings.PreserveBackground);
    }
}

} // namespace
