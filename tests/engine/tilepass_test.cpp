// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers

#include "engine/distances.h"
#include "engine/tilepass.h"
#include "engine/tilesearch.h"
#include "engine/vectorquant.h"

#include "enginetest_util.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <vector>

namespace {

using testpictures::raster;
using testpictures::word;

void prepare(VectorQuant &vq, uint32_t numTiles, uint8_t mode = TileMode256,
             bool reserveBlank = false)
{
    vq.VQSettings.NumTiles = numTiles;
    vq.VQSettings.TileMode = mode;
    vq.VQSettings.ReserveBlank = reserveBlank;
    vq.InitQuantizer();
}

TEST(TilePass, FirstPassSeedsTheFarthestTile)
{
    VectorQuant vq;
    // Four cells of grey 0, 64, 255, 255: the first white cell is the farthest from black.
    const uint8_t greys[] = {0, 64, 255, 255};
    vq.LoadTiles(raster(4, 1, [&](int x, int) { return word(greys[x / 8], greys[x / 8], greys[x / 8]); }));
    prepare(vq, 4);
    vq.QuantizeTilesPass();
    const TVQSettings &s = vq.VQSettings;
    EXPECT_EQ(vq.MapChanges, 0u);
    EXPECT_EQ(vq.Reallocated, 1u);
    EXPECT_EQ(vq.LastTile, 1u);
    EXPECT_EQ(s.TileMap, (std::vector<uint32_t>{0, 0, 0, 0}));
    const uint8_t mean = uint8_t((0 + 66 + 255 + 255) / 4); // 64 widens to 66
    EXPECT_EQ(s.Tileset[0][0], (TVQPixel{mean, mean, mean, 1}));
    EXPECT_EQ(s.Tileset[1], s.ImageTiles[2]);

    // The second pass moves cells to the new entry; entry 1 has members, entry 2 is seeded.
    vq.QuantizeTilesPass();
    EXPECT_EQ(s.TileMap, (std::vector<uint32_t>{0, 0, 1, 1}));
    EXPECT_EQ(vq.MapChanges, 2u);
    EXPECT_EQ(vq.LastTile, 2u);
}

TEST(TilePass, IdenticalTilesConvergeAtOnce)
{
    VectorQuant vq;
    vq.LoadTiles(raster(3, 2, [](int x, int y) { return word(uint8_t(x % 8 * 30), uint8_t(y % 8 * 30), 77); }));
    prepare(vq, 6);
    vq.QuantizeTilesPass();
    EXPECT_EQ(vq.LastTile, 1u);
    EXPECT_EQ(vq.VQSettings.Tileset[1], vq.VQSettings.ImageTiles[0]);
    vq.QuantizeTilesPass(); // all stay on entry 0, which is now exact
    EXPECT_EQ(vq.MapChanges, 0u);
    EXPECT_EQ(vq.Reallocated, 0u);
    EXPECT_EQ(vq.LastTile, 1u);
    EXPECT_EQ(vq.VQSettings.TileMap, std::vector<uint32_t>(6, 0));

    // A picture that equals the initial black entry seeds nothing at all.
    VectorQuant black;
    black.LoadTiles(raster(2, 1, [](int, int) { return uint16_t(0); }));
    prepare(black, 2);
    black.QuantizeTilesPass();
    EXPECT_EQ(black.Reallocated, 0u);
    EXPECT_EQ(black.LastTile, 0u);
}

TEST(TilePass, ReservedBlankKeepsEntryZero)
{
    VectorQuant vq;
    const uint8_t greys[] = {0, 200, 210};
    vq.LoadTiles(raster(3, 1, [&](int x, int) { return word(greys[x / 8], greys[x / 8], greys[x / 8]); }));
    prepare(vq, 3, TileMode256, true);
    const TVQTile blank = vq.VQSettings.Tileset[0];
    vq.QuantizeTilesPass();
    vq.QuantizeTilesPass();
    const TVQSettings &s = vq.VQSettings;
    EXPECT_EQ(s.Tileset[0], blank);
    EXPECT_EQ(s.TileMap[0], 0u); // the black cell keeps the reserved tile
    EXPECT_NE(s.TileMap[1], 0u);
}

// Two cells, the right one the left-right mirror of the left one.
Raster15 mirroredPair()
{
    return raster(2, 1, [](int x, int y) {
        const int c = x < 8 ? x : 15 - x;
        return word(uint8_t(c * 32), uint8_t(y * 32), 40);
    });
}

TEST(TilePass, MirroredPairSharesOneEntryOnlyWhenMirroringIsAllowed)
{
    struct Case { uint8_t mode; uint32_t tilesUsed; uint32_t rightEntry; } cases[] = {
        {TileMode256, 1, FlipH}, {TileMode256Affine, 2, 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(int(c.mode));
        VectorQuant vq;
        vq.LoadTiles(mirroredPair());
        prepare(vq, 2, c.mode);
        for (int pass = 0; pass < 4; ++pass)
            vq.QuantizeTilesPass();
        vq.FinalizeMap();
        EXPECT_EQ(vq.VQSettings.NumTiles, c.tilesUsed);
        EXPECT_EQ(vq.VQSettings.TileMap, (std::vector<uint32_t>{0, c.rightEntry}));
        // The stored entry shows the left cell exactly (channels already widened).
        EXPECT_EQ(vq.VQSettings.Tileset[0], vq.VQSettings.ImageTiles[0]);
    }
}

TEST(TilePass, TiesKeepTheCurrentEntry)
{
    VectorQuant vq;
    vq.LoadTiles(raster(1, 1, [](int x, int) { return word(uint8_t(x * 32), 0, 0); }));
    prepare(vq, 3);
    TVQSettings &s = vq.VQSettings;
    vq.LastTile = 2;
    s.Tileset[0] = s.Tileset[1] = s.Tileset[2] = s.ImageTiles[0];
    // The current entry is 2 mirrored; entries 0..2 are equally good unmirrored and a plain
    // match is strictly better than the mirrored one, so the first plain candidate wins.
    s.TileMap[0] = 2 | FlipH;
    vq.QuantizeTilesPass();
    EXPECT_EQ(s.TileMap[0], 0u);
    // Now unmirrored on 0 with distance 0: nothing can beat it.
    vq.QuantizeTilesPass();
    EXPECT_EQ(s.TileMap[0], 0u);
    EXPECT_EQ(vq.MapChanges, 0u);
}

TEST(TilePass, WeightsCountInMeansAndChanges)
{
    VectorQuant vq;
    // Cell 0 red 80, cell 1 red 160 at level 7: entry 0's red is (82 + 128 * 165) / 129.
    vq.LoadTiles(raster(2, 1, [](int x, int) { return word(x < 8 ? 80 : 160, 0, 0); }));
    vq.VQSettings.TileWeights[1] = 7;
    prepare(vq, 2);
    vq.QuantizeTilesPass();
    const uint8_t r0 = vq.VQSettings.ImageTiles[0][0].R, r1 = vq.VQSettings.ImageTiles[1][0].R;
    EXPECT_EQ(vq.VQSettings.Tileset[0][0].R, (r0 + 128 * r1) / 129);
    EXPECT_EQ(vq.VQSettings.Tileset[1], vq.VQSettings.ImageTiles[1]); // farthest from black
    vq.QuantizeTilesPass();
    EXPECT_EQ(vq.VQSettings.TileMap[1], 1u);
    EXPECT_EQ(vq.MapChanges, 128u);
}

TEST(TilePass, CentroidBackgroundMajority)
{
    const TVQPixel bg{10, 20, 30, 0};
    struct Case { uint8_t backgroundWeight, colourWeight; bool background; } cases[] = {
        {3, 3, false}, {4, 3, true}, {0, 1, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(int(c.backgroundWeight));
        TVQCluster acc{};
        TVQTile bgTile, colourTile;
        bgTile.fill(bg);
        colourTile.fill(TVQPixel{100, 50, 200, 1});
        // levels 0 and 1 add weights 1 and 2
        for (uint8_t w = c.backgroundWeight, level = 0; w; w >>= 1, ++level)
            if (w & 1)
                AccumulateTile(acc, bgTile, 0, level);
        for (uint8_t w = c.colourWeight, level = 0; w; w >>= 1, ++level)
            if (w & 1)
                AccumulateTile(acc, colourTile, 0, level);
        TVQTile out;
        CentroidTile(acc, out, true, bg);
        EXPECT_EQ(out[0], (c.background ? bg : TVQPixel{100, 50, 200, 1}));
    }
}

TEST(TilePass, StopKeepsTilesetAndVisitedAssignments)
{
    VectorQuant vq;
    vq.LoadTiles(testpictures::gameArt(16, 16, 7));
    prepare(vq, 64);
    for (int pass = 0; pass < 3; ++pass)
        vq.QuantizeTilesPass();
    const auto tileset = vq.VQSettings.Tileset;
    const auto before = vq.VQSettings.TileMap;
    const uint32_t lastTile = vq.LastTile, reallocated = vq.Reallocated;
    int pumps = 0;
    vq.setPumpHook([&pumps] { return ++pumps == 3; });
    vq.QuantizeTilesPass();
    EXPECT_EQ(pumps, 3);
    EXPECT_EQ(vq.LastTile, lastTile);
    EXPECT_EQ(vq.Reallocated, reallocated);
    EXPECT_EQ(vq.VQSettings.Tileset, tileset);
    // Cells after the stop are untouched; the pump runs at most once per cell.
    const auto &after = vq.VQSettings.TileMap;
    size_t lastChanged = 0;
    for (size_t i = 0; i < after.size(); ++i)
        if (after[i] != before[i])
            lastChanged = i;
    EXPECT_LT(lastChanged, after.size() / 2);
}

TEST(TilePass, PumpCadence)
{
    // The pump runs about NumTiles times per sweep: 256 cells and a budget of 16 give 16.
    VectorQuant vq;
    vq.LoadTiles(testpictures::gameArt(16, 16, 3));
    prepare(vq, 16);
    int pumps = 0;
    vq.setPumpHook([&pumps] { ++pumps; return false; });
    vq.QuantizeTilesPass();
    EXPECT_EQ(pumps, 15); // the counter passes 256 after 17 cells, then every 16
    pumps = 0;
    vq.FinalizeMap();
    EXPECT_EQ(pumps, 15);
}

TEST(FinalizeMap, FirstUseOrderAndUnusedEntriesDropped)
{
    VectorQuant vq;
    // Cells: grey 200, 100, 200; entries 0 (black, unused), 1 (100) and 2 (200).
    const uint8_t greys[] = {200, 100, 200};
    vq.LoadTiles(raster(3, 1, [&](int x, int) { return word(greys[x / 8], greys[x / 8], greys[x / 8]); }));
    prepare(vq, 3);
    TVQSettings &s = vq.VQSettings;
    vq.LastTile = 2;
    s.Tileset[1] = s.ImageTiles[1];
    s.Tileset[2] = s.ImageTiles[0];
    vq.FinalizeMap();
    EXPECT_EQ(s.NumTiles, 2u);
    EXPECT_EQ(s.TileMap, (std::vector<uint32_t>{0, 1, 0}));
    EXPECT_EQ(s.Tileset[0], s.ImageTiles[0]);
    EXPECT_EQ(s.Tileset[1], s.ImageTiles[1]);
    EXPECT_EQ(vq.ColorHistogram[colorKey(200, 200, 200)], 128u);
    EXPECT_EQ(vq.ColorHistogram[colorKey(100, 100, 100)], 64u);
}

TEST(FinalizeMap, ReservedEntryStaysAndBackgroundCountsAtItsColour)
{
    VectorQuant vq;
    vq.LoadTiles(raster(2, 1, [](int x, int) { return x < 8 ? word(10, 20, 30) : word(240, 0, 0); }));
    TVQSettings &s = vq.VQSettings;
    s.PreserveBackground = true;
    s.BackgroundColor = TVQPixel{8, 16, 24, 0}; // (10, 20, 30) as a loaded pixel holds it
    prepare(vq, 3, TileMode256, true);
    vq.LastTile = 2;
    s.Tileset[1] = s.ImageTiles[1];
    s.Tileset[2] = s.ImageTiles[1];
    s.TileWeights[0] = 2;
    vq.FinalizeMap();
    EXPECT_EQ(s.NumTiles, 2u); // the reserved entry counts though only cell 0 uses it
    EXPECT_EQ(s.TileMap, (std::vector<uint32_t>{0, 1}));
    EXPECT_EQ(colorKey(10, 20, 30), 1091u);
    EXPECT_EQ(vq.ColorHistogram[1091], 4u * 64u);
    EXPECT_EQ(vq.ColorHistogram[colorKey(8, 16, 24)], 4u * 64u);
}

TEST(TilePass, SumsUpdatedFromTheLastSumsEqualAFreshSum)
{
    // An entry's last sums, less the cells that left it (as they were summed: their flip and
    // level then) and plus those that came (some of them the same cells with another flip or
    // level), are the sums of its cells now, bit for bit. Background pixels count in the weight
    // only. With the plain kernels and the CPU's.
    std::mt19937 rng(7);
    std::vector<TVQTile> tiles(40);
    for (TVQTile &t : tiles) {
        for (TVQPixel &p : t)
            p = TVQPixel{uint8_t(rng()), uint8_t(rng()), uint8_t(rng()), uint8_t(rng() % 5 != 0)};
    }
    const auto ref = [&](size_t i) {
        return tilesearch::CellRef{&tiles[i], uint32_t(rng() % 4) << 26, uint8_t(rng() % 8)};
    };
    std::vector<tilesearch::CellRef> then, left, stayed, came;
    for (size_t i = 0; i < 30; ++i) {
        then.push_back(ref(i));
        if (i % 3 == 0) {
            left.push_back(then.back());
            if (i % 2 == 0)
                came.push_back(ref(i)); // moved within the entry: another flip or level
        } else {
            stayed.push_back(then.back());
        }
    }
    for (size_t i = 30; i < tiles.size(); ++i)
        came.push_back(ref(i));
    const auto sumOf = [](const std::vector<tilesearch::CellRef> &cells) {
        TVQCluster acc{};
        for (const tilesearch::CellRef &c : cells)
            AccumulateTile(acc, *c.tile, c.flip, c.level);
        return acc;
    };
    TVQCluster fresh = sumOf(stayed);
    for (const tilesearch::CellRef &c : came)
        AccumulateTile(fresh, *c.tile, c.flip, c.level);
    for (const tilesearch::Kernels *k :
         {&tilesearch::portableKernels(), static_cast<const tilesearch::Kernels *>(nullptr)}) {
        tilesearch::setKernels(k);
        SCOPED_TRACE(k ? "portable kernels" : "this CPU's kernels");
        TVQCluster acc = sumOf(then);
        acc.WorstDistance = 77;
        acc.WorstTile = 5;
        updateSums(acc, left.data(), left.size(), came.data(), came.size());
        EXPECT_EQ(acc.Weight, fresh.Weight);
        for (size_t i = 0; i < TilePixels; ++i) {
            SCOPED_TRACE("pixel " + std::to_string(i));
            EXPECT_EQ(acc.PixelSums[i].SumR, fresh.PixelSums[i].SumR);
            EXPECT_EQ(acc.PixelSums[i].SumG, fresh.PixelSums[i].SumG);
            EXPECT_EQ(acc.PixelSums[i].SumB, fresh.PixelSums[i].SumB);
            EXPECT_EQ(acc.PixelSums[i].Count, fresh.PixelSums[i].Count);
        }
        EXPECT_EQ(acc.WorstDistance, 77u);
        EXPECT_EQ(acc.WorstTile, 5u);
    }
    tilesearch::setKernels(nullptr);
}

TEST(TileQuantization, InvariantsOfWholeRuns)
{
    for (const bool reserve : {false, true}) {
        for (const uint8_t mode : {TileMode256, TileMode256Affine}) {
            SCOPED_TRACE(std::to_string(reserve) + " " + std::to_string(mode));
            VectorQuant vq;
            vq.LoadTiles(testpictures::gameArt(12, 10, 11));
            for (size_t i = 0; i < vq.VQSettings.TileWeights.size(); i += 7)
                vq.VQSettings.TileWeights[i] = uint8_t(i % 8);
            prepare(vq, 40, mode, reserve);
            uint32_t lastTile = vq.LastTile;
            for (int pass = 0; pass < 12; ++pass) {
                vq.QuantizeTilesPass();
                EXPECT_GE(vq.LastTile, lastTile);
                lastTile = vq.LastTile;
                ASSERT_LT(vq.LastTile, 40u);
                for (uint32_t e : vq.VQSettings.TileMap)
                    ASSERT_LE(e & MapIndexMask, vq.LastTile);
            }
            vq.FinalizeMap();
            const TVQSettings &s = vq.VQSettings;
            EXPECT_EQ(s.TileMap[0] & FlipMask, 0u);
            std::set<uint32_t> used;
            uint64_t histogram = 0;
            for (uint32_t e : s.TileMap) {
                ASSERT_LT(e & MapIndexMask, s.NumTiles);
                if (mode == TileMode256Affine) {
                    ASSERT_EQ(e & FlipMask, 0u);
                }
                used.insert(e & MapIndexMask);
            }
            for (uint32_t c : vq.ColorHistogram)
                histogram += c;
            EXPECT_EQ(histogram, 64u * vq.TotalWeight);
            EXPECT_EQ(used.size() + (reserve && !used.count(0) ? 1 : 0), s.NumTiles);
            // First use in reading order: entries appear in increasing order.
            uint32_t next = reserve ? 1 : 0;
            for (uint32_t e : s.TileMap) {
                const uint32_t index = e & MapIndexMask;
                if (index >= next) {
                    EXPECT_EQ(index, next);
                    EXPECT_EQ(e & FlipMask, 0u);
                    ++next;
                }
            }
            for (uint32_t t = 0; t < s.NumTiles; ++t)
                for (const TVQPixel &p : s.Tileset[t])
                    ASSERT_EQ(p.R, expandChannel(p.R));
        }
    }
}

} // namespace
