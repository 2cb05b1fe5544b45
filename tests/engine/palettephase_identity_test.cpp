// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers
//
// The fast palette finalization against the plain one (engine/reference): palette, colour count
// and every tileset pixel must come out byte for byte the same, with any thread count and on
// either set of kernels.

#include "engine/distances.h"
#include "engine/job.h"
#include "engine/reference/palettephase_reference.h"
#include "engine/tilesearch.h"
#include "engine/vectorquant.h"

#include "enginetest_util.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

// Keeps the state as every palette pass leaves it: after the job, the last one is the state
// that palette finalization started from.
class BeforePaletteFinalization : public JobObserver
{
public:
    explicit BeforePaletteFinalization(const VectorQuant &vq) : m_vq(vq) {}
    void palettePassFinished(const PalettePassReport &) override { state = m_vq; }
    std::optional<VectorQuant> state;

private:
    const VectorQuant &m_vq;
};

// Game art with a noisy band, so that both tiles of few colours and of many reach the palette.
Raster15 picture(int across, int down, uint32_t seed)
{
    Raster15 r = testpictures::gameArt(across, down, seed);
    std::mt19937 rng(seed + 7);
    for (int y = 0; y < r.height / 4; ++y)
        for (int x = 0; x < r.width; ++x)
            r.row(y)[x] = uint16_t(rng() & 0x7FFF);
    return r;
}

void expectSameFinalization(const VectorQuant &before, const std::string &what)
{
    VectorQuant ref = before;
    referenceFinalizePalette(ref);
    for (int threads : {1, 2, 8}) {
        SCOPED_TRACE(what + ", threads " + std::to_string(threads));
        VectorQuant fast = before;
        fast.setThreadCount(threads);
        fast.FinalizePalette();
        EXPECT_EQ(fast.LastColor, ref.LastColor);
        EXPECT_EQ(fast.VQSettings.NumColors, ref.VQSettings.NumColors);
        EXPECT_TRUE(fast.VQSettings.Palette == ref.VQSettings.Palette);
        EXPECT_TRUE(fast.VQSettings.Tileset == ref.VQSettings.Tileset);
    }
}

// Every setting that reaches palette finalization, on the states real jobs leave.
void jobsInEveryMode(const std::string &kernels)
{
    struct Case
    {
        uint8_t tileMode;
        uint32_t numColors;
        bool dither;
        bool background;
    };
    const Case cases[] = {
        {TileMode256, 256, false, false},      {TileMode256, 256, true, false},
        {TileMode256, 256, false, true},       {TileMode256, 256, true, true},
        {TileMode256Affine, 16, false, false}, {TileMode256Affine, 16, true, true},
        {TileMode256Affine, 2, true, false},   {TileMode256, 37, true, true},
        {TileMode256, 2, false, true},
    };
    for (const Case &c : cases) {
        VectorQuant vq;
        vq.LoadTiles(picture(24, 16, c.numColors));
        JobSettings settings;
        settings.numTiles = 96;
        settings.tileMode = c.tileMode;
        settings.numColors = c.numColors;
        settings.dither = c.dither;
        settings.preserveBackground = c.background;
        settings.backgroundColor = TVQPixel{0x10, 0x20, 0x30, 0};
        BeforePaletteFinalization observer(vq);
        ASSERT_EQ(RunConversionJob(vq, settings, observer).outcome, JobOutcome::Done);
        ASSERT_TRUE(observer.state.has_value());
        expectSameFinalization(*observer.state, kernels + " kernels, mode " +
                                                    std::to_string(c.tileMode) + ", " +
                                                    std::to_string(c.numColors) + " colours" +
                                                    (c.dither ? ", dither" : "") +
                                                    (c.background ? ", background" : ""));
    }
}

TEST(PalettePhaseIdentity, JobsInEveryMode)
{
    jobsInEveryMode("fastest");
}

TEST(PalettePhaseIdentity, PortableKernels)
{
    tilesearch::setKernels(&tilesearch::portableKernels());
    jobsInEveryMode("portable");
    tilesearch::setKernels(nullptr);
}

// A made-up state full of ties: palette entries from a coarse lattice, equal entries that are
// not neighbours, tileset pixels on and off the 5-bit grid with either flag, the background
// colour as a colour pixel too.
TEST(PalettePhaseIdentity, TiesAndPixelsOffTheGrid)
{
    for (const bool portable : {false, true}) {
        if (portable)
            tilesearch::setKernels(&tilesearch::portableKernels());
        for (uint32_t seed = 1; seed <= 12; ++seed) {
            std::mt19937 rng(seed);
            VectorQuant vq;
            TVQSettings &s = vq.VQSettings;
            s.Dither = seed % 2 == 0;
            s.PreserveBackground = seed % 3 == 0;
            const TVQPixel bg{0x42, 0x84, 0x21, 0};
            vq.LastColor = seed % 4 == 0 ? 255 : 1 + rng() % 60;
            for (uint32_t e = 0; e <= vq.LastColor; ++e)
                s.Palette[e] = TVQPixel{uint8_t(rng() % 4 * 64), uint8_t(rng() % 3 * 96),
                                        uint8_t(rng() % 4 * 64), uint8_t(rng() % 2)};
            if (s.PreserveBackground)
                s.Palette[0] = bg;
            s.NumTiles = 40;
            s.Tileset.resize(s.NumTiles);
            for (TVQTile &tile : s.Tileset) {
                for (TVQPixel &p : tile) {
                    const uint32_t kind = rng() % 8;
                    if (kind == 0) {
                        p = bg;
                        p.Flag = uint8_t(rng() % 2);
                    } else if (kind < 4) {
                        p = TVQPixel{uint8_t(rng()), uint8_t(rng()), uint8_t(rng()), 1};
                    } else {
                        p = TVQPixel{uint8_t(rng() % 8 * 32), uint8_t(rng() % 8 * 32),
                                     uint8_t(rng() % 8 * 32), uint8_t(rng() % 2)};
                        Expand5To8(p);
                    }
                }
            }
            expectSameFinalization(vq, std::string(portable ? "portable" : "fastest") +
                                           " kernels, seed " + std::to_string(seed));
        }
    }
    tilesearch::setKernels(nullptr);
}

} // namespace

// The palette passes sum the used histogram cells in blocks on the worker threads; one thread
// sums them all in one block, as the plain pass does. Whole jobs on pictures with thousands of
// used cells (a noisy band, noise alone), with and without a background colour; on the noise,
// entries whose worst colours tie in different blocks are re-seeded.
TEST(PalettePhaseIdentity, PalettePassesForAnyThreadCount)
{
    struct Case
    {
        int across, down;
        bool noiseOnly;
        bool background;
        uint32_t numColors;
    };
    const Case cases[] = {
        {24, 16, false, false, 256}, {24, 16, false, true, 40}, {32, 32, true, false, 256}};
    for (const Case &c : cases) {
        Raster15 raster = picture(c.across, c.down, uint32_t(c.across + c.numColors));
        if (c.noiseOnly) {
            std::mt19937 rng(5);
            for (int y = 0; y < raster.height; ++y)
                for (int x = 0; x < raster.width; ++x)
                    raster.row(y)[x] = uint16_t(rng() & 0x7FFF);
        }
        std::optional<VectorQuant> first;
        JobResult firstResult;
        for (int threads : {1, 2, 8}) {
            SCOPED_TRACE(std::to_string(c.across) + " x " + std::to_string(c.down) + " cells" +
                         (c.noiseOnly ? ", noise" : "") + (c.background ? ", background" : "") +
                         ", threads " + std::to_string(threads));
            VectorQuant vq;
            vq.setThreadCount(threads);
            vq.LoadTiles(Raster15(raster));
            JobSettings settings;
            settings.numTiles = 128;
            settings.numColors = c.numColors;
            settings.preserveBackground = c.background;
            JobObserver observer;
            const JobResult result = RunConversionJob(vq, settings, observer);
            ASSERT_EQ(result.outcome, JobOutcome::Done);
            if (!first) {
                first = vq;
                firstResult = result;
                continue;
            }
            ASSERT_EQ(result.palettePasses.size(), firstResult.palettePasses.size());
            for (size_t p = 0; p < result.palettePasses.size(); ++p) {
                EXPECT_EQ(result.palettePasses[p].lastColor,
                          firstResult.palettePasses[p].lastColor);
                EXPECT_EQ(result.palettePasses[p].mapChanges,
                          firstResult.palettePasses[p].mapChanges);
                EXPECT_EQ(result.palettePasses[p].reallocated,
                          firstResult.palettePasses[p].reallocated);
            }
            EXPECT_TRUE(vq.VQSettings.Palette == first->VQSettings.Palette);
            EXPECT_TRUE(vq.VQSettings.Tileset == first->VQSettings.Tileset);
            EXPECT_EQ(vq.VQSettings.TileMap, first->VQSettings.TileMap);
        }
    }
}
