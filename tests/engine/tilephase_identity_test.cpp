// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers
//
// The fast tile passes and map finalization against the plain ones (engine/reference): every
// field they write must come out byte for byte the same, pass after pass, with any thread count.

#include "engine/distances.h"
#include "engine/job.h"
#include "engine/reference/tilephase_reference.h"
#include "engine/tilepass.h"
#include "engine/tilesearch.h"
#include "engine/vectorquant.h"
#include "support/workerpool.h"

#include "enginetest_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using testpictures::word;

constexpr uint8_t BgR5 = 3, BgG5 = 21, BgB5 = 9; // the background colour of the test pictures

TVQPixel backgroundPixel()
{
    TVQPixel p{uint8_t(BgR5 << 3), uint8_t(BgG5 << 3), uint8_t(BgB5 << 3), 0};
    p.R = uint8_t(p.R | p.R >> 5);
    p.G = uint8_t(p.G | p.G >> 5);
    p.B = uint8_t(p.B | p.B >> 5);
    return p;
}

// Game-like art in which ties and mirrors matter: a few motifs from a small colour set with
// background holes, placed plain and mirrored, some with a pixel or two changed, next to
// gradients, noise and plain background cells.
Raster15 tiledArt(int across, int down, uint32_t seed)
{
    std::mt19937 rng(seed);
    const uint16_t bg = uint16_t(BgR5 << 10 | BgG5 << 5 | BgB5);
    std::vector<uint16_t> colours(10);
    for (uint16_t &c : colours)
        c = uint16_t(rng() & 0x7FFF);
    const int motifs = 7;
    std::vector<std::array<uint16_t, 64>> motif(motifs);
    for (auto &m : motif)
        for (uint16_t &w : m)
            w = (rng() % 4 == 0) ? bg : colours[rng() % colours.size()];
    Raster15 r(across * 8, down * 8);
    for (int cy = 0; cy < down; ++cy) {
        for (int cx = 0; cx < across; ++cx) {
            const uint32_t kind = rng() % 16;
            const int flip = int(rng() % 4);
            const int m = (flip & 1 ? 7 : 0) | (flip & 2 ? 56 : 0);
            const auto &mo = motif[rng() % motifs];
            const uint32_t noisyAt = rng() % 64;
            for (int i = 0; i < 64; ++i) {
                const int x = cx * 8 + i % 8, y = cy * 8 + i / 8;
                uint16_t w;
                if (kind < 9)
                    w = mo[size_t(i ^ m)];
                else if (kind < 11)
                    w = (uint32_t(i) == noisyAt) ? colours[rng() % colours.size()]
                                                 : mo[size_t(i ^ m)];
                else if (kind < 13)
                    w = word(uint8_t(x * 3), uint8_t(y * 5), uint8_t(100 + (kind & 1) * 60));
                else if (kind < 14)
                    w = uint16_t(rng() & 0x7FFF);
                else
                    w = bg;
                r.row(y)[x] = w;
            }
        }
    }
    return r;
}

struct Mode
{
    uint8_t tileMode;
    bool reserveBlank;
    bool preserveBackground;
    bool weights;
};

struct Picture
{
    int across;
    int down;
    uint32_t seed;
    uint32_t numTiles;
};

VectorQuant prepared(const Picture &pic, const Mode &mode)
{
    VectorQuant vq;
    vq.LoadTiles(tiledArt(pic.across, pic.down, pic.seed));
    TVQSettings &s = vq.VQSettings;
    if (mode.weights) {
        std::mt19937 rng(pic.seed * 31 + 5);
        for (uint8_t &w : s.TileWeights)
            w = uint8_t(rng() % 8);
    }
    s.NumTiles = pic.numTiles;
    s.TileMode = mode.tileMode;
    s.ReserveBlank = mode.reserveBlank;
    s.PreserveBackground = mode.preserveBackground;
    s.BackgroundColor = backgroundPixel();
    vq.InitQuantizer();
    return vq;
}

void expectSamePass(const VectorQuant &ref, const VectorQuant &fast)
{
    EXPECT_EQ(fast.LastTile, ref.LastTile);
    EXPECT_EQ(fast.MapChanges, ref.MapChanges);
    EXPECT_EQ(fast.Reallocated, ref.Reallocated);
    EXPECT_TRUE(fast.VQSettings.TileMap == ref.VQSettings.TileMap);
    EXPECT_TRUE(fast.VQSettings.Tileset == ref.VQSettings.Tileset);
    EXPECT_TRUE(fast.VQSettings.TilesetAverages == ref.VQSettings.TilesetAverages);
}

void expectSameMap(const VectorQuant &ref, const VectorQuant &fast)
{
    EXPECT_EQ(fast.VQSettings.NumTiles, ref.VQSettings.NumTiles);
    EXPECT_TRUE(fast.VQSettings.TileMap == ref.VQSettings.TileMap);
    EXPECT_TRUE(fast.VQSettings.Tileset == ref.VQSettings.Tileset);
    EXPECT_TRUE(fast.VQSettings.TilesetAverages == ref.VQSettings.TilesetAverages);
    EXPECT_TRUE(fast.ColorHistogram == ref.ColorHistogram);
}

const int ThreadCounts[] = {1, 2, 8};

// What a pass leaves that the next one and the map depend on.
struct PassState
{
    uint32_t lastTile, mapChanges, reallocated;
    std::vector<uint32_t> map;
    std::vector<TVQTile> tileset;
    std::vector<TVQPixel> averages;
    int pumps;

    PassState(const VectorQuant &vq, int pumpsSoFar)
        : lastTile(vq.LastTile), mapChanges(vq.MapChanges), reallocated(vq.Reallocated),
          map(vq.VQSettings.TileMap), tileset(vq.VQSettings.Tileset),
          averages(vq.VQSettings.TilesetAverages), pumps(pumpsSoFar)
    {
    }
    bool operator==(const PassState &) const = default;
};

// Runs the passes of a job (its own stop rule, at most maxPasses) on the reference, then on one
// fast quantizer per thread count, each with its passes one after the other as in a job,
// comparing after every pass and after the map.
void runBoth(const Picture &pic, const Mode &mode, int maxPasses = 24)
{
    VectorQuant ref = prepared(pic, mode);
    const VectorQuant start = ref;
    int refPumps = 0;
    ref.setPumpHook([&refPumps] {
        ++refPumps;
        return false;
    });
    std::vector<PassState> passes;
    uint32_t score = 0;
    for (int pass = 1; pass <= maxPasses; ++pass) {
        referenceQuantizeTilesPass(ref);
        passes.emplace_back(ref, refPumps);
        score = jobrules::tileScore(score, ref.Reallocated, ref.MapChanges, ref.TotalWeight);
        if (ref.Reallocated == 0 && score >= 5000)
            break;
    }
    referenceFinalizeMap(ref);

    for (const int threads : ThreadCounts) {
        VectorQuant fast = start;
        fast.setThreadCount(threads);
        int pumps = 0;
        fast.setPumpHook([&pumps] {
            ++pumps;
            return false;
        });
        for (size_t pass = 0; pass < passes.size(); ++pass) {
            SCOPED_TRACE("threads " + std::to_string(threads) + ", pass " +
                         std::to_string(pass + 1));
            fast.QuantizeTilesPass();
            ASSERT_TRUE(PassState(fast, pumps) == passes[pass]);
        }
        SCOPED_TRACE("map, threads " + std::to_string(threads));
        const int pumpsBefore = pumps;
        fast.FinalizeMap();
        expectSameMap(ref, fast);
        EXPECT_EQ(pumps - pumpsBefore, refPumps - passes.back().pumps);
    }
}

const Mode Modes[] = {
    {TileMode256, false, false, false},      {TileMode256, true, false, true},
    {TileMode256, false, true, true},        {TileMode256, true, true, false},
    {TileMode256Affine, false, false, true}, {TileMode256Affine, true, true, true},
};

std::string describe(const Picture &p, const Mode &m)
{
    return std::to_string(p.across) + "x" + std::to_string(p.down) + " seed " +
           std::to_string(p.seed) + " tiles " + std::to_string(p.numTiles) + " mode " +
           std::to_string(m.tileMode) + (m.reserveBlank ? " reserve" : "") +
           (m.preserveBackground ? " background" : "") + (m.weights ? " weights" : "");
}

TEST(TilePhaseIdentity, SmallPicturesInEveryMode)
{
    // 24 x 16: in the affine mode a cell comes to depend on the reach of entries that its last
    // search left out by their estimates (seed 2), and on the distance of the entry it left
    // (seed 16), each within 32 passes.
    const Picture pictures[] = {{1, 1, 1, 2},    {3, 2, 2, 4},    {12, 10, 3, 32},
                                {16, 16, 4, 64}, {24, 16, 2, 48}, {24, 16, 16, 48}};
    for (const Picture &p : pictures) {
        for (const Mode &m : Modes) {
            SCOPED_TRACE(describe(p, m));
            runBoth(p, m, 32);
            if (HasFailure())
                return;
        }
    }
}

TEST(TilePhaseIdentity, MediumPictures)
{
    const Picture pictures[] = {{32, 24, 11, 128}, {40, 32, 12, 320}};
    const Mode modes[] = {Modes[1], Modes[2], Modes[4]};
    for (const Picture &p : pictures) {
        for (const Mode &m : modes) {
            SCOPED_TRACE(describe(p, m));
            runBoth(p, m, 8);
            if (HasFailure())
                return;
        }
    }
}

// Map finalization's state for the given entries (LastTile the last of them) and cells, the
// cells starting from entry 0.
VectorQuant mapState(const std::vector<TVQTile> &entries, const std::vector<TVQTile> &cells,
                     const Mode &mode)
{
    VectorQuant vq;
    TVQSettings &s = vq.VQSettings;
    s.TileMode = mode.tileMode;
    s.ReserveBlank = mode.reserveBlank;
    s.PreserveBackground = mode.preserveBackground;
    s.BackgroundColor = backgroundPixel();
    s.NumTiles = uint32_t(entries.size()) + 2;
    s.Tileset = entries;
    s.Tileset.resize(s.NumTiles, entries[0]);
    s.TilesetAverages.resize(s.NumTiles);
    s.ImageTileCount = int32_t(cells.size());
    s.TilesAcross = s.ImageTileCount;
    s.TilesDown = 1;
    std::mt19937 rng(uint32_t(cells.size()));
    for (const TVQTile &t : cells) {
        TVQPixel avg;
        TileAverage(t, avg);
        s.ImageTiles.push_back(t);
        s.ImageAverages.push_back(avg);
        s.TileWeights.push_back(uint8_t(mode.weights ? rng() % 8 : 0));
        s.TileMap.push_back(0);
    }
    vq.LastTile = uint32_t(entries.size()) - 1;
    return vq;
}

// A state for map finalization alone, made up so that its shortcuts meet what they must get
// right: entries that are copies or mirror images of others, tiles equal to their own mirror
// images, flat tiles a step of one apart (their average estimates exceed their distances), and
// cells that are such tiles in any orientation, slightly changed or not, with map entries to
// start from that are sometimes beyond LastTile.
VectorQuant madeUpMapState(uint32_t seed, int cells, uint32_t entries, const Mode &mode)
{
    std::mt19937 rng(seed);
    const TVQPixel bg = backgroundPixel();
    const auto mirror = [](const TVQTile &t, int m) {
        TVQTile out;
        for (int i = 0; i < TilePixels; ++i)
            out[size_t(i)] = t[size_t(i ^ m)];
        return out;
    };
    const int xors[] = {0, 7, 56, 63};
    const auto flat = [](uint32_t r) { return TVQPixel{uint8_t(96 + r % 2 * 8), 64, 200, 1}; };
    std::vector<TVQTile> pool;
    while (pool.size() < entries) {
        TVQTile t;
        const uint32_t kind = rng() % 6;
        if (kind == 0 && !pool.empty()) { // a copy or mirror image of another
            t = mirror(pool[rng() % pool.size()], xors[rng() % 4]);
        } else if (kind <= 2) { // flat, with a pixel or two a step from a common colour
            t.fill(flat(rng()));
            for (uint32_t k = rng() % 3; k > 0; --k)
                t[rng() % 64].G += uint8_t(rng() % 2 ? 1 : 255);
        } else { // a few colours and background, symmetric left-right, top-bottom or not
            const uint32_t symmetry = rng() % 4;
            for (int i = 0; i < TilePixels; ++i) {
                int from = i;
                if ((symmetry & 1) && i % 8 >= 4)
                    from ^= 7;
                if ((symmetry & 2) && i / 8 >= 4)
                    from ^= 56;
                if (from != i) {
                    t[size_t(i)] = t[size_t(from)];
                } else if (mode.preserveBackground && rng() % 4 == 0) {
                    t[size_t(i)] = bg;
                } else {
                    const uint8_t v = uint8_t(rng() % 3 * 90);
                    t[size_t(i)] = TVQPixel{v, uint8_t(255 - v), uint8_t(v / 2), 1};
                }
            }
        }
        pool.push_back(t);
    }

    std::vector<TVQTile> cellTiles;
    for (int j = 0; j < cells; ++j) {
        TVQTile t = mirror(pool[rng() % pool.size()], xors[rng() % 4]);
        if (rng() % 8 == 0)
            t.fill(flat(rng()));
        for (uint32_t k = rng() % 4; k < 2; ++k)
            t[rng() % 64].G ^= uint8_t(1u << (rng() % 3));
        cellTiles.push_back(t);
    }
    VectorQuant vq = mapState(pool, cellTiles, mode);
    for (uint32_t &e : vq.VQSettings.TileMap) {
        const uint32_t start =
            uint32_t(rng() % (entries + 2)) | tilesearch::orientationFlip(int(rng() % 4));
        e = mode.tileMode == TileMode256 ? start : start & MapIndexMask;
    }
    return vq;
}

TEST(TilePhaseIdentity, MapOfMadeUpStates)
{
    struct Case
    {
        uint32_t seed;
        int cells;
        uint32_t entries;
    };
    const Case cases[] = {{1, 40, 12}, {2, 600, 64}, {3, 900, 150}};
    for (const Case &c : cases) {
        for (const Mode &m : Modes) {
            SCOPED_TRACE("seed " + std::to_string(c.seed) + ", " + describe({0, 0, 0, 0}, m));
            const VectorQuant start = madeUpMapState(c.seed, c.cells, c.entries, m);
            VectorQuant ref = start;
            referenceFinalizeMap(ref);
            for (int threads : ThreadCounts) {
                SCOPED_TRACE("threads " + std::to_string(threads));
                VectorQuant fast = start;
                fast.setThreadCount(threads);
                fast.FinalizeMap();
                expectSameMap(ref, fast);
            }
            if (HasFailure())
                return;
        }
    }
}

// A made-up state for the tile passes: madeUpMapState's entries and cells with the map entries
// kept within LastTile, and room for `extra` more entries for the re-seeding.
VectorQuant madeUpPassState(uint32_t seed, int cells, uint32_t entries, const Mode &mode,
                            uint32_t extra)
{
    VectorQuant vq = madeUpMapState(seed, cells, entries, mode);
    TVQSettings &s = vq.VQSettings;
    for (uint32_t &e : s.TileMap) {
        if ((e & MapIndexMask) > vq.LastTile)
            e &= FlipMask;
    }
    s.NumTiles += extra;
    s.Tileset.resize(s.NumTiles, s.Tileset[0]);
    s.TilesetAverages.resize(s.NumTiles);
    return vq;
}

// Entries and cells that are flat tiles a green step or two apart, some with a pixel or two a step
// off (their estimates exceed their distances), all cells starting on entry 0, and room for
// `extra` more entries.
VectorQuant flatPassState(uint32_t seed, int cells, uint32_t entries, const Mode &mode,
                          uint32_t extra)
{
    std::mt19937 rng(seed);
    const auto tile = [&] {
        TVQTile t;
        t.fill(TVQPixel{uint8_t(96 + rng() % 3 * 8), uint8_t(64 + rng() % 3), 200, 1});
        for (uint32_t k = rng() % 3; k > 0; --k)
            t[rng() % 64].G += uint8_t(rng() % 2 ? 1 : 255);
        return t;
    };
    std::vector<TVQTile> pool, cellTiles;
    for (uint32_t i = 0; i < entries; ++i)
        pool.push_back(tile());
    for (int j = 0; j < cells; ++j)
        cellTiles.push_back(tile());
    VectorQuant vq = mapState(pool, cellTiles, mode);
    TVQSettings &s = vq.VQSettings;
    s.NumTiles += extra;
    s.Tileset.resize(s.NumTiles, s.Tileset[0]);
    s.TilesetAverages.resize(s.NumTiles);
    return vq;
}

// Passes of a state on the plain pass and on the fast one with each thread count, compared after
// every pass; what the fast passes on one thread counted.
TilePassCounters expectSamePasses(const VectorQuant &start, int passes)
{
    std::vector<PassState> expected;
    VectorQuant ref = start;
    for (int pass = 0; pass < passes; ++pass) {
        referenceQuantizeTilesPass(ref);
        expected.emplace_back(ref, 0);
    }
    TilePassCounters counted;
    for (const int threads : ThreadCounts) {
        VectorQuant fast = start;
        fast.setThreadCount(threads);
        fast.setTilePassCounting(true);
        for (int pass = 0; pass < passes; ++pass) {
            SCOPED_TRACE("threads " + std::to_string(threads) + ", pass " +
                         std::to_string(pass + 1));
            fast.QuantizeTilesPass();
            if (!(PassState(fast, 0) == expected[size_t(pass)])) {
                ADD_FAILURE() << "the passes part";
                return counted;
            }
        }
        if (threads == 1)
            counted = fast.tilePassCounters();
    }
    return counted;
}

TEST(TilePhaseIdentity, EdgesOfTheSearchBounds)
{
    // Each state parts from the plain pass within a few passes when the bound named is one too
    // large or a term of the reach is left out (see the invariant above PassSearch in
    // engine/tilepass.cpp; scripts/mutants.sh makes each change). Flat tiles a step apart make
    // the ties, and estimates above the distances, that the bounds must get right. Each state
    // must also reach what it is for, so that it cannot pass without trying it.
    struct Case
    {
        const char *edge;
        bool flat; // flatPassState, else madeUpPassState
        uint32_t seed;
        int cells;
        uint32_t entries;
        uint32_t extra;
        Mode mode;
        uint64_t TilePassCounters::*reached;
    };
    const Case cases[] = {
        // An entry let through at an estimate equal to the best, unmirrored and mirrored.
        {"gate at equality", false, 37440, 140, 4, 37440 % 7, Modes[0],
         &TilePassCounters::gateTies},
        {"mirrored gate at equality", false, 72794, 147, 8, 72794 % 7, Modes[1],
         &TilePassCounters::gateTies},
        // A cell one past its reach needs the whole search; the entries left out of the list
        // (by the green window too) bound the reach at one less than their least estimate.
        {"within reach", false, 58838, 158, 17, 58838 % 7, Modes[5], &TilePassCounters::pastReach},
        {"outside the list", false, 58838, 158, 17, 58838 % 7, Modes[5],
         &TilePassCounters::reachFromOutside},
        // The least estimate that the gate turned away bounds the reach at one less.
        {"turned away", false, 10606, 131, 22, 10606 % 7, Modes[5],
         &TilePassCounters::reachFromTurnedAway},
        // A search of the entries made again leaves out those of them whose estimates are above
        // the best: they bound its reach at one less than the least of them.
        {"outside the changed list", true, 92236, 90, 2, 1, Modes[0],
         &TilePassCounters::changedOutside},
        // Orientations whose flags alone cost the best or more are not summed, their bound
        // standing in for their distances (background pixels in every orientation, and in an
        // affine mode's one).
        {"flag bound", false, 58838, 158, 17, 58838 % 7, Modes[3], &TilePassCounters::flagBounded},
        {"affine flag bound", false, 10606, 131, 22, 10606 % 7, Modes[5],
         &TilePassCounters::flagBounded},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.edge) + ": seed " + std::to_string(c.seed));
        const TilePassCounters counted =
            expectSamePasses(c.flat ? flatPassState(c.seed, c.cells, c.entries, c.mode, c.extra)
                                    : madeUpPassState(c.seed, c.cells, c.entries, c.mode, c.extra),
                             12);
        EXPECT_GT(counted.*c.reached, 0u);
        if (HasFailure())
            return;
    }
}

TEST(TilePhaseIdentity, MapWhereAnEntryBeyondItsEstimateComesFirst)
{
    // Two entries as close to a cell as any, one whose average estimate exceeds that distance:
    // the plain search meets it first, with a far entry's distance as its best, and takes it.
    // Once unmirrored, once only mirrored (a marker pixel tells the orientations apart).
    for (const bool mirroredOnly : {false, true}) {
        TVQTile cell;
        cell.fill(TVQPixel{96, 64, 200, 1});
        cell[0].B = 40;
        TVQTile far;
        far.fill(TVQPixel{250, 10, 10, 1});
        TVQTile below = cell, above = cell;
        below[9].G = 63; // green mean 4095 / 64: the average drops to 63
        above[9].G = 65;
        if (mirroredOnly) {
            for (TVQTile *t : {&below, &above}) {
                const TVQTile copy = *t;
                for (int i = 0; i < TilePixels; ++i)
                    (*t)[size_t(i)] = copy[size_t(i ^ 7)];
            }
        }
        // The first cells place the far entry and the one below at positions 0 and 1.
        const VectorQuant start =
            mapState({above, far, below}, {far, below, cell, cell}, Modes[0]);
        ASSERT_GT(AverageDistance(start.VQSettings.ImageAverages[2], [&] {
                      TVQPixel a;
                      TileAverage(below, a);
                      return a;
                  }()),
                  FlippedTileDistance(cell, below, mirroredOnly ? FlipH : 0, UINT32_MAX));
        VectorQuant ref = start;
        referenceFinalizeMap(ref);
        EXPECT_EQ(ref.VQSettings.TileMap[2], mirroredOnly ? 1u | FlipH : 1u);
        for (int threads : ThreadCounts) {
            SCOPED_TRACE(std::string(mirroredOnly ? "mirrored" : "unmirrored") + ", threads " +
                         std::to_string(threads));
            VectorQuant fast = start;
            fast.setThreadCount(threads);
            fast.FinalizeMap();
            expectSameMap(ref, fast);
        }
    }
}

TEST(TilePhaseIdentity, TwoQuantizersTakingTurns)
{
    // Passes of two jobs alternate on one thread, which keeps the entries made for the last of
    // them: neither may take the other's for its own. The same job a pass apart, so that the
    // entries of one are nearly those of the other.
    const Picture pic{24, 20, 41, 96};
    std::vector<PassState> expected[2];
    VectorQuant fast[2] = {prepared(pic, Modes[1]), prepared(pic, Modes[1])};
    referenceQuantizeTilesPass(fast[1]);
    for (int q = 0; q < 2; ++q) {
        VectorQuant ref = fast[q];
        for (int pass = 0; pass < 12; ++pass) {
            referenceQuantizeTilesPass(ref);
            expected[q].emplace_back(ref, 0);
        }
        fast[q].setThreadCount(2);
    }
    for (int pass = 0; pass < 12; ++pass) {
        for (int q = 0; q < 2; ++q) {
            SCOPED_TRACE("quantizer " + std::to_string(q) + ", pass " + std::to_string(pass + 1));
            fast[q].QuantizeTilesPass();
            ASSERT_TRUE(PassState(fast[q], 0) == expected[q][size_t(pass)]);
        }
    }
}

TEST(TilePhaseIdentity, PassesAfterChangesBetweenThem)
{
    // The fast pass remembers what it summed; levels, tiles, map entries and settings changed
    // between passes, once the passes have settled, must be seen as the plain pass sees them.
    const Picture pic{24, 20, 41, 96};
    for (int change = 0; change < 6; ++change) {
        SCOPED_TRACE("change " + std::to_string(change));
        VectorQuant ref = prepared(pic, Modes[3]);
        VectorQuant fast = ref;
        fast.setThreadCount(2);
        uint32_t score = 0;
        for (int pass = 0; pass < 40; ++pass) {
            referenceQuantizeTilesPass(ref);
            fast.QuantizeTilesPass();
            score = jobrules::tileScore(score, ref.Reallocated, ref.MapChanges, ref.TotalWeight);
            if (ref.Reallocated == 0 && score >= 5000)
                break;
        }
        for (VectorQuant *vq : {&ref, &fast}) {
            TVQSettings &s = vq->VQSettings;
            switch (change) {
            case 0:
                for (size_t j = 0; j < s.TileWeights.size(); j += 3)
                    s.TileWeights[j] = uint8_t((s.TileWeights[j] + 2) % 8);
                break;
            case 1:
                s.Tileset[s.TileMap[5] & MapIndexMask][0].R ^= 0x40;
                break;
            case 2:
                s.TileMap[9] = (s.TileMap[9] & MapIndexMask) == 2 ? 3 : 2;
                break;
            case 3:
                s.PreserveBackground = false;
                break;
            case 4:
                s.BackgroundColor.R ^= 0x08;
                break;
            default:
                s.ReserveBlank = false;
            }
        }
        for (int pass = 0; pass < 3; ++pass) {
            referenceQuantizeTilesPass(ref);
            fast.QuantizeTilesPass();
            expectSamePass(ref, fast);
        }
    }
}

TEST(TilePhaseIdentity, PortableKernels)
{
    // What a CPU without AVX2 runs.
    tilesearch::setKernels(&tilesearch::portableKernels());
    const Picture pictures[] = {{16, 16, 4, 64}, {32, 24, 11, 128}};
    for (const Picture &p : pictures) {
        for (const Mode &m : {Modes[2], Modes[5]}) {
            SCOPED_TRACE(describe(p, m) + ", portable kernels");
            runBoth(p, m, 8);
        }
    }
    tilesearch::setKernels(nullptr);
}

TEST(TilePhaseIdentity, StopDuringAPass)
{
    // A stop reported by the k-th pump of a pass: the cells up to that pump hold their new
    // assignments and count in MapChanges, the rest keep theirs, and nothing else changes.
    const Picture pic{40, 30, 21, 160};
    for (const Mode &m : {Modes[0], Modes[5]}) {
        VectorQuant start = prepared(pic, m);
        // Enough passes for the tileset to have grown past the size where helpers join in.
        for (int pass = 0; pass < 7; ++pass)
            referenceQuantizeTilesPass(start);
        ASSERT_GE(uint64_t(start.LastTile + 1) * uint64_t(start.VQSettings.ImageTileCount),
                  uint64_t(32768));
        for (int stopAt : {1, 37, 150}) {
            for (int threads : ThreadCounts) {
                SCOPED_TRACE(describe(pic, m) + ", stop at pump " + std::to_string(stopAt) +
                             ", threads " + std::to_string(threads));
                VectorQuant ref = start, fast = start;
                fast.setThreadCount(threads);
                int refPumps = 0, fastPumps = 0;
                ref.setPumpHook([&] { return ++refPumps == stopAt; });
                fast.setPumpHook([&] { return ++fastPumps == stopAt; });
                referenceQuantizeTilesPass(ref);
                fast.QuantizeTilesPass();
                EXPECT_EQ(fastPumps, refPumps);
                expectSamePass(ref, fast);
                EXPECT_TRUE(fast.VQSettings.Tileset == start.VQSettings.Tileset);
                EXPECT_EQ(fast.LastTile, start.LastTile);
                EXPECT_EQ(fast.Reallocated, start.Reallocated);
                // Building the map on the stopped state gives the same map too.
                referenceFinalizeMap(ref);
                fast.FinalizeMap();
                expectSameMap(ref, fast);
            }
        }
    }
}

TEST(TileSearchKernels, MatchTheScalarDistances)
{
    // Random tiles, near copies and mirrored copies, against the scalar functions: a distance
    // below the limit is the exact sum, any other result is not below the limit.
    std::mt19937 rng(99);
    const auto randomTile = [&](bool flags) {
        TVQTile t;
        for (TVQPixel &p : t)
            p = TVQPixel{uint8_t(rng()), uint8_t(rng()), uint8_t(rng()),
                         uint8_t(flags ? rng() % 2 : 1)};
        return t;
    };
    const tilesearch::Kernels *sets[] = {&tilesearch::kernels(), &tilesearch::portableKernels()};
    for (int round = 0; round < 300; ++round) {
        const TVQTile a = randomTile(round % 3 == 0);
        TVQTile b = round % 2 ? randomTile(round % 3 == 0) : a;
        for (int i = 0; i < round % 5; ++i)
            b[rng() % 64].G ^= uint8_t(1 << (rng() % 8));
        for (const tilesearch::Kernels *k : sets) {
            tilesearch::Orientations o;
            k->orientations(a, true, o);
            tilesearch::PlanarTile pb;
            tilesearch::toPlanar(b, 0, pb);
            for (int m = 0; m < 4; ++m) {
                const uint32_t flip = tilesearch::orientationFlip(m);
                const uint32_t full = FlippedTileDistance(a, b, flip, UINT32_MAX);
                EXPECT_EQ(k->distance(o.o[m], pb, UINT32_MAX), full);
                for (const uint32_t limit : {full + 1, full, full / 2 + 1, 1u}) {
                    const uint32_t d = k->distance(o.o[m], pb, limit);
                    if (full < limit)
                        EXPECT_EQ(d, full);
                    else
                        EXPECT_GE(d, limit);
                }
            }
            // Accumulation, mirrored back, at every level, in one call and cell by cell.
            TVQCluster plain{}, fast{}, single{};
            std::vector<tilesearch::CellRef> refs;
            std::vector<TVQTile> tiles(40);
            for (size_t c = 0; c < tiles.size(); ++c)
                tiles[c] = c % 3 ? randomTile(true) : a;
            for (size_t c = 0; c < tiles.size(); ++c) {
                const uint32_t flip = tilesearch::orientationFlip(int(rng() % 4));
                const uint8_t level = uint8_t(c % 9); // 8 is beyond the levels in use
                AccumulateTile(plain, tiles[c], flip, level);
                refs.push_back({&tiles[c], flip, level});
                k->accumulate(single, &refs.back(), 1);
            }
            k->accumulate(fast, refs.data(), refs.size());
            EXPECT_EQ(single.Weight, plain.Weight);
            for (int i = 0; i < TilePixels; ++i)
                EXPECT_EQ(single.PixelSums[i].SumG, plain.PixelSums[i].SumG);
            EXPECT_EQ(fast.Weight, plain.Weight);
            for (int i = 0; i < TilePixels; ++i) {
                EXPECT_EQ(fast.PixelSums[i].SumR, plain.PixelSums[i].SumR);
                EXPECT_EQ(fast.PixelSums[i].SumB, plain.PixelSums[i].SumB);
                EXPECT_EQ(fast.PixelSums[i].Count, plain.PixelSums[i].Count);
            }
        }
        if (HasFailure())
            return;
    }
}

TEST(TileSearchKernels, FastCentroidMatchesCentroidTile)
{
    // Accumulators made from cells, and made-up ones: sums just below and at multiples of the
    // divisor, huge sums, and weights and counts of every size.
    std::mt19937_64 rng(17);
    const TVQPixel bg{10, 20, 30, 0};
    for (int round = 0; round < 2000; ++round) {
        TVQCluster acc{};
        const int kind = round % 3;
        acc.Weight = kind == 0 ? 1 + rng() % 300 : kind == 1 ? 1 + rng() % (1ull << 40) : 1 + rng();
        for (TVQPixelSum &p : acc.PixelSums) {
            p.Count = rng() % (acc.Weight + 1);
            const uint64_t base = std::max<uint64_t>(p.Count, 1);
            const auto pick = [&] {
                const uint64_t q = rng() % 256;
                switch (rng() % 4) {
                case 0:
                    return q * base;
                case 1:
                    return q * base + base - 1;
                case 2:
                    return rng();
                default:
                    return q * acc.Weight + rng() % acc.Weight;
                }
            };
            p.SumR = pick();
            p.SumG = pick();
            p.SumB = pick();
        }
        for (const bool preserve : {false, true}) {
            TVQTile plain, fast;
            CentroidTile(acc, plain, preserve, bg);
            fastCentroid(acc, fast, preserve, bg);
            ASSERT_TRUE(plain == fast) << "round " << round << (preserve ? " preserving" : "");
        }
    }
}

TEST(TileSearchKernels, CandidatesPassTheAverageGateInOrder)
{
    // Tight and loose limits, tables whose entries swap places as map finalization does it,
    // and flags that are not all 0 or 1.
    // One table for all of them, made again over what the last one left (as the tile passes
    // do), equal to a fresh one each time.
    std::mt19937 rng(5);
    tilesearch::AverageTable table;
    for (const size_t count : {1u, 700u, 7u, 9u, 8u, 100u}) {
        std::vector<TVQPixel> averages(count);
        for (TVQPixel &p : averages)
            p = TVQPixel{uint8_t(rng()), uint8_t(rng() % 64 + 90), uint8_t(rng()),
                         uint8_t(count == 9 ? rng() % 4 : rng() % 2)};
        table.assign(averages, count);
        tilesearch::AverageTable fresh;
        fresh.assign(averages, count);
        ASSERT_EQ(table.count(), fresh.count());
        ASSERT_EQ(table.padded(), fresh.padded());
        ASSERT_EQ(table.sortable(), fresh.sortable());
        const long n = long(fresh.padded());
        const auto same = [&](const auto *a, const auto *b, long from, long to) {
            return std::equal(a + from, a + to, b + from);
        };
        EXPECT_TRUE(same(table.r(), fresh.r(), 0, n) && same(table.g(), fresh.g(), 0, n) &&
                    same(table.b(), fresh.b(), 0, n) && same(table.f(), fresh.f(), 0, n))
            << count;
        EXPECT_TRUE(same(table.sortedR(), fresh.sortedR(), -8, n + 8) &&
                    same(table.sortedG(), fresh.sortedG(), -8, n + 8) &&
                    same(table.sortedB(), fresh.sortedB(), -8, n + 8) &&
                    same(table.sortedF(), fresh.sortedF(), -8, n + 8) &&
                    same(table.sortedPosition(), fresh.sortedPosition(), -8, n + 8))
            << count;
        for (int v = 0; v <= 256; ++v)
            ASSERT_EQ(table.greenStart(v), fresh.greenStart(v)) << count << " green " << v;
        for (const tilesearch::Kernels *k :
             {&tilesearch::kernels(), &tilesearch::portableKernels()}) {
            for (int round = 0; round < 40; ++round) {
                if (round % 4 == 3) {
                    const size_t a = rng() % count, b = rng() % count;
                    table.swap(a, b);
                    std::swap(averages[a], averages[b]);
                }
                const TVQPixel avg{uint8_t(rng()), uint8_t(rng() % 64 + 90), uint8_t(rng()),
                                   uint8_t(rng() % 2)};
                const uint32_t limit =
                    round == 0 ? UINT32_MAX : uint32_t(rng() % (1u << (8 + round % 20)));
                std::vector<uint32_t> est(table.padded()), index(table.padded());
                uint32_t beyond = 0, plainBeyond = 0;
                const size_t n =
                    k->candidates(table, avg, limit, est.data(), index.data(), &beyond);
                std::vector<uint32_t> expected;
                uint32_t leastLeftOut = UINT32_MAX;
                for (size_t e = 0; e < count; ++e) {
                    const uint32_t d = AverageDistance(avg, averages[e]);
                    if (d <= limit)
                        expected.push_back(uint32_t(e));
                    else
                        leastLeftOut = std::min(leastLeftOut, d);
                }
                ASSERT_EQ(std::vector<uint32_t>(index.begin(), index.begin() + long(n)), expected)
                    << "count " << count << " limit " << limit;
                for (const uint32_t e : expected)
                    EXPECT_EQ(est[e], AverageDistance(avg, averages[e]));
                // A bound of the entries left out, above the limit; the same from both kernels.
                EXPECT_LE(beyond, leastLeftOut) << "count " << count << " limit " << limit;
                if (leastLeftOut != UINT32_MAX) {
                    EXPECT_GT(beyond, limit) << "count " << count << " limit " << limit;
                }
                tilesearch::portableKernels().candidates(table, avg, limit, est.data(),
                                                         index.data(), &plainBeyond);
                EXPECT_EQ(beyond, plainBeyond) << "count " << count << " limit " << limit;
            }
        }
    }
}

TEST(TileSearchKernels, SumAndFlagBoundsAreLowerBoundsAndTheKernelsAgree)
{
    // Random tiles and near copies with flags of 0 and 1: the bounds from the sums and from the
    // flag masks are never above a distance in any orientation, and both kernels pick the same
    // entries by the sums.
    const auto masksOf = [](const TVQTile &t) {
        tilesearch::Orientations o;
        tilesearch::portableKernels().orientations(t, true, o);
        tilesearch::FlagMasks m;
        tilesearch::flagMasks(o, true, m);
        return m;
    };
    std::mt19937 rng(23);
    for (const size_t count : {1u, 8u, 13u, 300u}) {
        std::vector<TVQTile> tiles(count);
        for (TVQTile &t : tiles) {
            const uint8_t base = uint8_t(rng());
            for (TVQPixel &p : t)
                p = TVQPixel{uint8_t(base + rng() % (count == 300 ? 256 : 4)), uint8_t(rng()),
                             uint8_t(rng()), uint8_t(rng() % 5 != 0)};
        }
        tilesearch::SumTable table;
        table.assign(tiles, count);
        for (int round = 0; round < 30; ++round) {
            TVQTile cell = tiles[rng() % count];
            for (int i = 0; i < round % 6; ++i)
                cell[rng() % 64].R ^= uint8_t(1u << (rng() % 8));
            const tilesearch::TileSums sums = tilesearch::tileSums(cell);
            const uint64_t cellMask = masksOf(cell).o[0];
            std::vector<uint32_t> expected;
            const uint32_t limit = round == 0 ? UINT32_MAX : uint32_t(rng() % (1u << (round % 28)));
            for (size_t e = 0; e < count; ++e) {
                const uint32_t b = tilesearch::sumBound(sums, tilesearch::tileSums(tiles[e]));
                const tilesearch::FlagMasks masks = masksOf(tiles[e]);
                ASSERT_TRUE(masks.binary);
                for (const uint32_t flip : {0u, FlipH, FlipV, FlipMask}) {
                    const uint32_t d = FlippedTileDistance(cell, tiles[e], flip, UINT32_MAX);
                    ASSERT_LE(b, d);
                    const uint64_t mask = masks.o[tilesearch::orientationIndex(flip)];
                    for (int i = 0; i < TilePixels; ++i)
                        ASSERT_EQ(mask >> i & 1, tiles[e][size_t(i ^ flipXor(flip))].Flag);
                    ASSERT_LE(tilesearch::flagBound(cellMask, mask), d);
                }
                if (b <= limit)
                    expected.push_back(uint32_t(e));
            }
            for (const tilesearch::Kernels *k :
                 {&tilesearch::kernels(), &tilesearch::portableKernels()}) {
                std::vector<uint32_t> bound(table.padded()), index(table.padded());
                const size_t n = k->bounded(table, sums, limit, bound.data(), index.data());
                ASSERT_EQ(std::vector<uint32_t>(index.begin(), index.begin() + long(n)), expected);
                for (const uint32_t e : expected)
                    EXPECT_EQ(bound[e], tilesearch::sumBound(sums, tilesearch::tileSums(tiles[e])));
            }
        }
    }
    // The flag bound is the distance of a copy whose flags differ alone, and any flag above 1
    // (whose terms could wrap) is told.
    TVQTile tile;
    for (TVQPixel &p : tile)
        p = TVQPixel{uint8_t(rng()), uint8_t(rng()), uint8_t(rng()), uint8_t(rng() % 2)};
    TVQTile copy = tile;
    copy[3].Flag ^= 1;
    copy[40].Flag ^= 1;
    EXPECT_EQ(tilesearch::flagBound(masksOf(tile).o[0], masksOf(copy).o[0]), 2u << 20);
    EXPECT_EQ(FlippedTileDistance(tile, copy, 0, UINT32_MAX), 2u << 20);
    copy[9].Flag = 2;
    EXPECT_FALSE(masksOf(copy).binary);
}

TEST(TilePhaseIdentity, ExceptionFromThePumpLeavesThePassCleanly)
{
    // The helpers finish before the exception leaves the pass, and the next pass runs as usual.
    const Picture pic{40, 30, 21, 160};
    VectorQuant ref = prepared(pic, Modes[0]);
    for (int pass = 0; pass < 7; ++pass)
        referenceQuantizeTilesPass(ref);
    ASSERT_GE(uint64_t(ref.LastTile + 1) * uint64_t(ref.VQSettings.ImageTileCount),
              uint64_t(32768));
    VectorQuant fast = ref;
    fast.setThreadCount(8);
    int pumps = 0;
    fast.setPumpHook([&pumps]() -> bool {
        if (++pumps == 5)
            throw std::runtime_error("pump");
        return false;
    });
    EXPECT_THROW(fast.QuantizeTilesPass(), std::runtime_error);
    EXPECT_EQ(pumps, 5);
    fast.setPumpHook(nullptr);
    fast.VQSettings.TileMap = ref.VQSettings.TileMap;
    fast.QuantizeTilesPass();
    referenceQuantizeTilesPass(ref);
    expectSamePass(ref, fast);
}

TEST(TilePhaseIdentity, ExceptionFromThePumpLeavesTheMapCleanly)
{
    // The helpers stop and finish before the exception leaves map finalization.
    VectorQuant vq = madeUpMapState(4, 900, 150, Modes[0]);
    vq.setThreadCount(8);
    int pumps = 0;
    vq.setPumpHook([&pumps]() -> bool {
        if (++pumps == 20)
            throw std::runtime_error("pump");
        return false;
    });
    EXPECT_THROW(vq.FinalizeMap(), std::runtime_error);
    EXPECT_EQ(pumps, 20);
}

TEST(TilePhaseIdentity, ThreadCountFromTheEnvironment)
{
    const Picture pic{24, 20, 31, 96};
    VectorQuant ref = prepared(pic, Modes[0]);
    VectorQuant fast = ref;
    ::setenv("BKW_THREADS", "3", 1);
    for (int pass = 0; pass < 6; ++pass) {
        referenceQuantizeTilesPass(ref);
        fast.QuantizeTilesPass();
    }
    referenceFinalizeMap(ref);
    fast.FinalizeMap();
    EXPECT_EQ(workerpool::resolveThreadCount(0), 3);
    EXPECT_EQ(workerpool::resolveThreadCount(5), 5); // a chosen count wins
    ::setenv("BKW_THREADS", "lots", 1);
    EXPECT_GE(workerpool::resolveThreadCount(0), 1);
    ::unsetenv("BKW_THREADS");
    expectSameMap(ref, fast);
    EXPECT_EQ(workerpool::resolveThreadCount(0),
              std::clamp(workerpool::usableCores(), 1, workerpool::MaxThreads));
    EXPECT_GE(workerpool::usableCores(), 1);
    EXPECT_LE(workerpool::usableCores(), int(std::max(1u, std::thread::hardware_concurrency())));
    EXPECT_EQ(workerpool::resolveThreadCount(1000), workerpool::MaxThreads);
}

} // namespace
