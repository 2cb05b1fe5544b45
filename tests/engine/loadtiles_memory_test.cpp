// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers
//
// Loading a picture when memory runs out. The allocation functions of this test program can be
// told to fail after a number of allocations, as they would when the memory is exhausted.

#include "engine/vectorquant.h"

#include "enginetest_util.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

// Allocations still allowed before the next one fails; negative: never fail. Atomic, since the
// worker threads of other tests allocate too.
std::atomic<long> g_allocationsLeft{-1};

void *allocate(std::size_t size)
{
    long left = g_allocationsLeft.load();
    while (left >= 0) {
        if (left == 0)
            throw std::bad_alloc();
        if (g_allocationsLeft.compare_exchange_weak(left, left - 1))
            break;
    }
    if (void *p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}

} // namespace

void *operator new(std::size_t size)
{
    return allocate(size);
}

void operator delete(void *p) noexcept
{
    std::free(p);
}

void operator delete(void *p, std::size_t) noexcept
{
    std::free(p);
}

namespace {

// Every allocation of a load failing in turn leaves the picture loaded before it whole.
TEST(LoadTiles, FailedAllocationLeavesThePreviousPicture)
{
    VectorQuant vq;
    vq.LoadTiles(testpictures::gameArt(4, 3, 1));
    vq.VQSettings.TileWeights[5] = 3;
    const TVQSettings before = vq.VQSettings;
    const Raster15 larger = testpictures::gameArt(7, 5, 2);

    int failures = 0;
    for (long allowed = 0;; ++allowed) {
        SCOPED_TRACE(allowed);
        bool failed = false;
        g_allocationsLeft = allowed;
        try {
            vq.LoadTiles(larger);
        } catch (const std::bad_alloc &) {
            failed = true;
        }
        g_allocationsLeft = -1;
        if (!failed)
            break;
        ++failures;
        const TVQSettings &s = vq.VQSettings;
        ASSERT_EQ(s.TilesAcross, before.TilesAcross);
        ASSERT_EQ(s.TilesDown, before.TilesDown);
        ASSERT_EQ(s.ImageTileCount, before.ImageTileCount);
        ASSERT_TRUE(s.ImageTiles == before.ImageTiles);
        ASSERT_TRUE(s.ImageAverages == before.ImageAverages);
        ASSERT_TRUE(s.TileMap == before.TileMap);
        ASSERT_TRUE(s.TileWeights == before.TileWeights);
    }
    EXPECT_GE(failures, 4); // tiles, averages, map and levels are each allocated
    EXPECT_EQ(vq.VQSettings.ImageTileCount, 35);
    EXPECT_EQ(vq.VQSettings.ImageTiles.size(), 35u);
    EXPECT_EQ(vq.VQSettings.TileWeights.size(), 35u);
}

} // namespace
