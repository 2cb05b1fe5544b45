// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers

#include "engine/job.h"

#include "enginetest_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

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

// Records what a job told its caller, and answers the stop question the way the windows do:
// Yes and No set the stop request, No also hides the window, and a hidden window with the
// request set means the job is to be dropped.
class Recorder : public JobObserver
{
public:
    enum class No { Never, InPass, BetweenPassesAndMap, InMap };
    int stopAfterPumps = -1; // -1: never; the question is answered at that pump, Yes unless InPass
    No no = No::Never;       // where the answer is No
    int pumps = 0;
    bool stop = false;
    bool hidden = false;
    bool passesDone = false;
    bool mapStarted = false;
    std::vector<std::string> events;

    bool pumpEvents() override
    {
        ++pumps;
        if (pumps == stopAfterPumps) {
            stop = true;
            hidden = no == No::InPass;
        }
        const bool noNow = (no == No::BetweenPassesAndMap && passesDone && !mapStarted) ||
                           (no == No::InMap && mapStarted);
        if (noNow && !hidden) {
            stop = true;
            hidden = true;
            events.push_back("no");
        }
        return stop;
    }
    bool stopRequested() override { return stop; }
    bool abandonRequested() override { return stop && hidden; }
    void clearStopRequest() override { stop = false; }
    void jobStarted() override { events.push_back("started"); }
    void tilePassFinished(const TilePassReport &) override { events.push_back("pass"); }
    void tilePassesFinished() override
    {
        events.push_back("passes done");
        passesDone = true;
    }
    void statusChanged(const std::string &text) override
    {
        events.push_back(text.substr(0, text.find("...") + 3));
        if (text.rfind("Finalizing Map", 0) == 0)
            mapStarted = true;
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
        settings.backgroundColor = TVQPixel{0x10, 0x20, 0x40, 0};
        const JobResult result = RunConversionJob(vq, settings, r);
        ASSERT_EQ(result.outcome, JobOutcome::Done);
        EXPECT_EQ(vq.VQSettings.Tileset.size(), c.numTiles);
        EXPECT_LE(result.colorsUsed, c.numColorsAtMost);
        EXPECT_EQ(vq.VQSettings.BackgroundColor, (TVQPixel{0x10, 0x21, 0x42, 0}));
        EXPECT_EQ(vq.VQSettings.Palette[0], (TVQPixel{0x10, 0x21, 0x42, 0}));
    }
}

TEST(ConversionJob, ModesBeyondTheFourAreRefused)
{
    for (const uint8_t mode : {uint8_t(4), uint8_t(255)}) {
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
    using No = Recorder::No;
    struct Case { const char *what; No no; JobOutcome outcome; const char *noBefore; } cases[] = {
        {"yes: build the map with the current tileset", No::Never, JobOutcome::Done, nullptr},
        {"no during the passes", No::InPass, JobOutcome::Abandoned, nullptr},
        // The one pumping step between the passes and the map: the job still drops its result
        // once the map is built, although the request is cleared before the map.
        {"no between the passes and the map", No::BetweenPassesAndMap, JobOutcome::Abandoned,
         "Finalizing Map..."},
        {"no while the map is built", No::InMap, JobOutcome::Abandoned, "abandoned"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        VectorQuant vq;
        loaded(vq, 32, 32);
        const auto picture = vq.VQSettings.ImageTiles;
        Recorder r;
        r.stopAfterPumps = 20;
        r.no = c.no;
        JobSettings settings;
        settings.numTiles = 256;
        const JobResult result = RunConversionJob(vq, settings, r);
        EXPECT_EQ(result.outcome, c.outcome);
        // The stop ends the pass it came in, and no further pass starts.
        EXPECT_EQ(result.tilePasses.size(), 1u);
        if (c.noBefore) {
            // The No came where it was meant to, and the job went on to build the map.
            const auto no = std::find(r.events.begin(), r.events.end(), "no");
            ASSERT_NE(no, r.events.end());
            EXPECT_EQ(*(no + 1), c.noBefore);
            EXPECT_NE(std::find(r.events.begin(), r.events.end(), "Finalizing Map..."),
                      r.events.end());
        }
        if (c.outcome == JobOutcome::Abandoned) {
            EXPECT_EQ(r.events.back(), "abandoned");
            EXPECT_EQ(vq.VQSettings.ImageTiles, picture);
        } else {
            EXPECT_EQ(r.events.back(), "done");
        }
    }
}

// A second job on the same quantizer works on the first one's result. It must end, and give
// what a job on a fresh quantizer loaded with that result gives.
TEST(ConversionJob, SecondJobOnTheResultEqualsAJobOnItsPicture)
{
    // Smooth waves of colour, photo-like: with the loaded picture's averages kept, the second
    // job on this one re-seeds a tile after every pass and never ends.
    const Raster15 waves = testpictures::raster(10, 6, [](int x, int y) {
        const auto wave = [](double a) { return uint8_t(127 + 120 * std::sin(a)); };
        return testpictures::word(wave(x * 0.21 + y * 0.05), wave(y * 0.17 + x * 0.03 + 1),
                                  wave((x + y) * 0.11 + 2));
    });
    const Raster15 art = testpictures::gameArt(10, 6, 11);
    struct Case { const char *what; const Raster15 &picture; uint32_t tiles, colors; bool dither; }
        cases[] = {
        {"waves", waves, 30, 16, false},
        {"every cell its own tile", art, 1000, 32, false},
        {"few tiles", art, 24, 16, false},
        {"dithered", art, 60, 12, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        JobSettings settings;
        settings.numTiles = c.tiles;
        settings.numColors = c.colors;
        settings.dither = c.dither;
        VectorQuant twice;
        twice.LoadTiles(c.picture);
        Recorder first;
        ASSERT_EQ(RunConversionJob(twice, settings, first).outcome, JobOutcome::Done);

        // The rendered result as a picture file of it would load.
        const TVQSettings &s = twice.VQSettings;
        Raster15 result(s.TilesAcross * TileSize, s.TilesDown * TileSize);
        for (int y = 0; y < result.height; ++y)
            for (int x = 0; x < result.width; ++x) {
                const TVQPixel &p =
                    s.ImageTiles[size_t((y / 8) * s.TilesAcross + x / 8)][(y % 8) * 8 + x % 8];
                result.row(y)[x] = testpictures::word(p.R, p.G, p.B);
            }
        VectorQuant fresh;
        fresh.LoadTiles(result);
        // The averages follow the rendered tiles (their flags are the next job's to set).
        const auto sameColor = [](const TVQPixel &a, const TVQPixel &b) {
            return a.R == b.R && a.G == b.G && a.B == b.B;
        };
        EXPECT_TRUE(std::equal(fresh.VQSettings.ImageAverages.begin(),
                               fresh.VQSettings.ImageAverages.end(),
                               twice.VQSettings.ImageAverages.begin(), sameColor));

        // A stop after 2000 passes turns an endless job into a failure instead of a hang.
        Recorder second;
        second.stopAfterPumps = 2000 * int(s.NumTiles + 1);
        const JobResult again = RunConversionJob(twice, settings, second);
        ASSERT_EQ(again.outcome, JobOutcome::Done);
        EXPECT_LT(again.tilePasses.size(), 200u);
        Recorder onFile;
        const JobResult expected = RunConversionJob(fresh, settings, onFile);
        ASSERT_EQ(expected.outcome, JobOutcome::Done);
        EXPECT_EQ(again.tilePasses.size(), expected.tilePasses.size());
        // The result: the tiles in use (entries past them are left over from earlier jobs).
        const uint32_t used = twice.VQSettings.NumTiles;
        ASSERT_EQ(used, fresh.VQSettings.NumTiles);
        EXPECT_TRUE(std::equal(fresh.VQSettings.Tileset.begin(),
                               fresh.VQSettings.Tileset.begin() + used,
                               twice.VQSettings.Tileset.begin()));
        EXPECT_TRUE(twice.VQSettings.TileMap == fresh.VQSettings.TileMap);
        EXPECT_TRUE(twice.VQSettings.Palette == fresh.VQSettings.Palette);
        EXPECT_EQ(again.colorsUsed, expected.colorsUsed);
    }
}

} // namespace

// Every job on a reloaded picture gives what the same job on a fresh quantizer gives, whatever
// job ran before it: nothing of an earlier job's tileset, palette or background reaches it.
TEST(ConversionJob, JobAfterReloadDependsOnlyOnPictureAndSettings)
{
    const Raster15 art = testpictures::gameArt(20, 14, 7);
    const auto job = [](uint8_t mode, bool background) {
        JobSettings s;
        s.numTiles = 60;
        s.tileMode = mode;
        s.numColors = isSixteenColorMode(mode) ? 4 : 48;
        s.reserveBlank = true;
        s.preserveBackground = background;
        s.backgroundColor = background ? TVQPixel{0x20, 0x40, 0x80, 0} : TVQPixel{0, 0, 0, 0};
        return s;
    };
    for (uint8_t before = 0; before < 4; ++before)
        for (uint8_t after = 0; after < 4; ++after)
            for (const bool background : {false, true}) {
                SCOPED_TRACE(testing::Message() << int(before) << " then " << int(after)
                                                << (background ? " with" : " without"));
                JobObserver quiet;
                VectorQuant fresh;
                fresh.LoadTiles(art);
                ASSERT_EQ(RunConversionJob(fresh, job(after, false), quiet).outcome,
                          JobOutcome::Done);
                VectorQuant reused;
                reused.LoadTiles(art);
                ASSERT_EQ(RunConversionJob(reused, job(before, background), quiet).outcome,
                          JobOutcome::Done);
                reused.LoadTiles(art);
                ASSERT_EQ(RunConversionJob(reused, job(after, false), quiet).outcome,
                          JobOutcome::Done);
                const TVQSettings &a = fresh.VQSettings;
                const TVQSettings &b = reused.VQSettings;
                ASSERT_EQ(a.NumTiles, b.NumTiles);
                EXPECT_TRUE(std::equal(a.Tileset.begin(), a.Tileset.begin() + a.NumTiles,
                                       b.Tileset.begin()));
                EXPECT_TRUE(a.TileMap == b.TileMap);
                EXPECT_TRUE(a.Palette == b.Palette);
                EXPECT_EQ(a.NumColors, b.NumColors);
            }
}

// The job's times leave out what the caller spent waiting for the user (a stop question left
// open for a while): a job of a few milliseconds that waited 1.5 s reports no second.
TEST(ConversionJob, TimesLeaveOutTheWaitForTheUser)
{
    struct Waiting : JobObserver
    {
        int64_t waited = 0;
        bool pumpEvents() override
        {
            if (waited == 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1500));
                waited = 1500;
            }
            return false;
        }
        int64_t waitedForUserMs() const override { return waited; }
    };
    VectorQuant vq;
    loaded(vq, 4, 4);
    Waiting observer;
    JobSettings settings;
    settings.numTiles = 8;
    settings.numColors = 16;
    const JobResult result = RunConversionJob(vq, settings, observer);
    ASSERT_EQ(result.outcome, JobOutcome::Done);
    EXPECT_EQ(observer.waited, 1500);
    EXPECT_EQ(result.doneText.substr(0, 14), "DONE!\t0:00:00\r") << result.doneText;
}
