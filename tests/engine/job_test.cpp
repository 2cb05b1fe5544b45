// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers

#include "engine/job.h"

#include "enginetest_util.h"

#include <gtest/gtest.h>

namespace {

using namespace jobrules;

TEST(JobRules, ProgressValue)
{
    const struct { uint32_t score, lastTile, reallocated, value; } rows[] = {
        {0, 255, 1, 4687},  // 4980, 4960, 4920, 4841, 4687
        {0, 100, 100, 0},   // 2500, 1250, 312, 19, 0
        {0, 0, 5, 0},       // nothing settled yet
        {123, 7, 0, 5123},  // settled: score + 5000
        {9000, 7, 0, 14000} // beyond the bar's end; the bar stays full
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.lastTile);
        EXPECT_EQ(progressValue(r.score, r.lastTile, r.reallocated), r.value);
    }
    // The products are formed in 64 bits: a huge tileset does not wrap.
    EXPECT_EQ(progressValue(0, 16777215, 1), 4984u); // 4999, 4998, 4996, 4992, 4984
}

TEST(JobRules, Scores)
{
    EXPECT_EQ(tileScore(17, 0, 0, 100), 5000u);
    EXPECT_EQ(tileScore(17, 0, 30, 100), 20u);
    EXPECT_EQ(tileScore(17, 2, 30, 100), 17u);
    EXPECT_EQ(paletteScore(17, 0, 0, 3, 16, 100), 5000u);
    EXPECT_EQ(paletteScore(17, 0, 3, 3, 16, 100), 17u); // not every entry in use yet
    EXPECT_EQ(paletteScore(17, 0, 3, 15, 16, 100), 17u + 6400u / 3u);
    EXPECT_EQ(paletteScore(0, 0, 2, 255, 256, 1u << 26), 1u << 31); // 64-bit product
    // A sum beyond 32 bits stays at the top instead of wrapping below the stop mark.
    EXPECT_EQ(paletteScore(1u << 31, 0, 1, 255, 256, 1u << 30), UINT32_MAX);
    EXPECT_EQ(tileScore(UINT32_MAX - 1, 0, 1, 100), UINT32_MAX);
}

TEST(JobRules, Texts)
{
    EXPECT_EQ(formatElapsed(0), "0:00:00");
    EXPECT_EQ(formatElapsed(67), "0:01:07");
    EXPECT_EQ(formatElapsed(2 * 60 + 13), "0:02:13");
    EXPECT_EQ(formatElapsed(25 * 3600 + 61), "1:01:01");
    EXPECT_EQ(passText("0:00:03", 4, 511, 300, 2, 200),
              "Quantizing Tile Images...\t0:00:03\r\nPass: 4  \t\tTiles Used: 512\r\n"
              "Map Changes: 150%\tReallocated Tiles: 2");
    EXPECT_EQ(snapChannel(0x20), 0x21);
    EXPECT_EQ(snapChannel(0x40), 0x42);
    EXPECT_EQ(snapChannel(0xFF), 0xFF);
}

// Records what a job told its caller, and can ask to stop after a number of pumps.
class Recorder : public JobObserver
{
public:
    int stopAfterPumps = -1; // -1: never
    bool abandon = false;
    bool abandonAfterMap = false;
    int pumps = 0;
    bool stop = false;
    bool mapDone = false;
    std::vector<std::string> events;

    bool pumpEvents() override
    {
        ++pumps;
        if (pumps == stopAfterPumps)
            stop = true;
        return stop;
    }
    bool stopRequested() override { return stop; }
    bool abandonRequested() override { return mapDone ? abandonAfterMap : abandon; }
    void clearStopRequest() override { stop = false; }
    void jobStarted() override { events.push_back("started"); }
    void tilePassFinished(const TilePassReport &) override { events.push_back("pass"); }
    void tilePassesFinished() override { events.push_back("passes done"); }
    void statusChanged(const std::string &text) override
    {
        events.push_back(text.substr(0, text.find("...") + 3));
        if (text.rfind("Finalizing Map", 0) == 0)
            mapDone = true;
    }
    void mapFinalized() override { events.push_back("map"); }
    void paletteFinalized() override { events.push_back("palette"); }
    void imageRendered() override { events.push_back("rendered"); }
    void jobAbandoned() override { events.push_back("abandoned"); }
    void jobDone(const JobResult &) override { events.push_back("done"); }
};

VectorQuant *loaded(VectorQuant &vq, int cellsAcross = 16, int cellsDown = 12)
{
    vq.LoadTiles(testpictures::gameArt(cellsAcross, cellsDown, 5));
    return &vq;
}

TEST(ConversionJob, RunsThePhasesInOrder)
{
    VectorQuant vq;
    loaded(vq);
    Recorder r;
    JobSettings settings;
    settings.numTiles = 40;
    settings.numColors = 32;
    const JobResult result = RunConversionJob(vq, settings, r);
    ASSERT_EQ(result.outcome, JobOutcome::Done);
    std::vector<std::string> expected = {"started"};
    expected.insert(expected.end(), result.tilePasses.size(), "pass");
    expected.insert(expected.end(), {"passes done", "Finalizing Map...", "map", "rendered",
                                     "Palettizing Tile Images...", "Finalizing Palette...",
                                     "palette", "rendered", "done"});
    EXPECT_EQ(r.events, expected);
    EXPECT_EQ(result.tilesUsed, vq.VQSettings.NumTiles);
    EXPECT_LE(result.tilesUsed, 40u);
    EXPECT_LE(result.colorsUsed, 32u);
    EXPECT_EQ(result.doneText.substr(0, 6), "DONE!\t");
    const TilePassReport &last = result.tilePasses.back();
    EXPECT_TRUE(last.reallocated == 0 && last.score >= 5000);
    EXPECT_GT(r.pumps, 0);
}

TEST(ConversionJob, BudgetsAreClampedAndBackgroundSnapped)
{
    struct Case { uint32_t tiles, colors, cellsAcross; uint32_t numTiles, numColorsAtMost; } cases[] = {
        {512, 300, 4, 4, 256}, {0, 0, 4, 2, 2}, {512, 1, 1, 2, 2}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.tiles);
        VectorQuant vq;
        loaded(vq, int(c.cellsAcross), 1);
        Recorder r;
        JobSettings settings;
        settings.numTiles = c.tiles;
        settings.numColors = c.colors;
        settings.preserveBackground = true;
        settings.backgroundColor = 0x402010; // R 0x10, G 0x20, B 0x40
        const JobResult result = RunConversionJob(vq, settings, r);
        ASSERT_EQ(result.outcome, JobOutcome::Done);
        EXPECT_EQ(vq.VQSettings.Tileset.size(), c.numTiles);
        EXPECT_LE(result.colorsUsed, c.numColorsAtMost);
        EXPECT_EQ(vq.VQSettings.BackgroundColor, (TVQPixel{0x10, 0x21, 0x42, 0}));
        EXPECT_EQ(vq.VQSettings.Palette[0], (TVQPixel{0x10, 0x21, 0x42, 0}));
    }
}

TEST(ConversionJob, SixteenColourModesAreRefused)
{
    for (const uint8_t mode : {TileMode16Slow, TileMode16Fast}) {
        VectorQuant vq;
        loaded(vq);
        const auto tiles = vq.VQSettings.ImageTiles;
        Recorder r;
        JobSettings settings;
        settings.tileMode = mode;
        EXPECT_EQ(RunConversionJob(vq, settings, r).outcome, JobOutcome::Refused);
        EXPECT_TRUE(r.events.empty());
        EXPECT_EQ(vq.VQSettings.ImageTiles, tiles);
        EXPECT_TRUE(vq.VQSettings.Tileset.empty());
    }
}

TEST(ConversionJob, StopAnswers)
{
    struct Case { const char *what; bool abandon, abandonAfterMap; JobOutcome outcome; } cases[] = {
        {"yes: build the map with the current tileset", false, false, JobOutcome::Done},
        {"no during the passes", true, false, JobOutcome::Abandoned},
        {"no while the map is built", false, true, JobOutcome::Abandoned},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        VectorQuant vq;
        loaded(vq, 32, 32);
        const auto picture = vq.VQSettings.ImageTiles;
        Recorder r;
        r.stopAfterPumps = 20;
        r.abandon = c.abandon;
        r.abandonAfterMap = c.abandonAfterMap;
        JobSettings settings;
        settings.numTiles = 256;
        const JobResult result = RunConversionJob(vq, settings, r);
        EXPECT_EQ(result.outcome, c.outcome);
        // The stop ends the pass it came in, and no further pass starts.
        EXPECT_EQ(result.tilePasses.size(), 1u);
        if (c.outcome == JobOutcome::Abandoned) {
            EXPECT_EQ(r.events.back(), "abandoned");
            EXPECT_EQ(vq.VQSettings.ImageTiles, picture);
        } else {
            EXPECT_EQ(r.events.back(), "done");
        }
    }
}

} // namespace
