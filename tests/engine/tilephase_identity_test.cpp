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
#include "engine/workerpool.h"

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

// Runs the passes of a job (its own stop rule, at most maxPasses) on the reference and on one
// fast quantizer per thread count, comparing after every pass and after the map.
void runBoth(const Picture &pic, const Mode &mode, int maxPasses = 24)
{
    VectorQuant ref = prepared(pic, mode);
    std::vector<VectorQuant> fast;
    for (int threads : ThreadCounts) {
        fast.push_back(ref);
        fast.back().setThreadCount(threads);
    }
    int refPumps = 0;
    ref.setPumpHook([&refPumps] {
        ++refPumps;
        return false;
    });
    std::vector<int> pumps(fast.size(), 0);
    for (size_t i = 0; i < fast.size(); ++i)
        fast[i].setPumpHook([&pumps, i] {
            ++pumps[i];
            return false;
        });

    uint32_t score = 0;
    for (int pass = 1; pass <= maxPasses; ++pass) {
        referenceQuantizeTilesPass(ref);
        for (size_t i = 0; i < fast.size(); ++i) {
            SCOPED_TRACE("threads " + std::to_string(ThreadCounts[i]) + ", pass " +
                         std::to_string(pass));
            fast[i].QuantizeTilesPass();
            expectSamePass(ref, fast[i]);
            EXPECT_EQ(pumps[i], refPumps);
        }
        if (::testing::Test::HasFailure())
            return;
        score = jobrules::tileScore(score, ref.Reallocated, ref.MapChanges, ref.TotalWeight);
        if (ref.Reallocated == 0 && score >= 5000)
            break;
    }
    referenceFinalizeMap(ref);
    for (size_t i = 0; i < fast.size(); ++i) {
        SCOPED_TRACE("map, threads " + std::to_string(ThreadCounts[i]));
        fast[i].FinalizeMap();
        expectSameMap(ref, fast[i]);
        EXPECT_EQ(pumps[i], refPumps);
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
    const Picture pictures[] = {{1, 1, 1, 2}, {3, 2, 2, 4}, {12, 10, 3, 32}, {16, 16, 4, 64}};
    for (const Picture &p : pictures) {
        for (const Mode &m : Modes) {
            SCOPED_TRACE(describe(p, m));
            runBoth(p, m);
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
    std::mt19937 rng(5);
    for (const size_t count : {1u, 7u, 8u, 9u, 100u, 700u}) {
        std::vector<TVQPixel> averages(count);
        for (TVQPixel &p : averages)
            p = TVQPixel{uint8_t(rng()), uint8_t(rng() % 64 + 90), uint8_t(rng()),
                         uint8_t(count == 9 ? rng() % 4 : rng() % 2)};
        tilesearch::AverageTable table;
        table.assign(averages, count);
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
                const size_t n = k->candidates(table, avg, limit, est.data(), index.data());
                std::vector<uint32_t> expected;
                for (size_t e = 0; e < count; ++e) {
                    if (AverageDistance(avg, averages[e]) <= limit)
                        expected.push_back(uint32_t(e));
                }
                ASSERT_EQ(std::vector<uint32_t>(index.begin(), index.begin() + long(n)), expected)
                    << "count " << count << " limit " << limit;
                for (const uint32_t e : expected)
                    EXPECT_EQ(est[e], AverageDistance(avg, averages[e]));
            }
        }
    }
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
              std::clamp(int(std::thread::hardware_concurrency()), 1, workerpool::MaxThreads));
    EXPECT_EQ(workerpool::resolveThreadCount(1000), workerpool::MaxThreads);
}

} // namespace
