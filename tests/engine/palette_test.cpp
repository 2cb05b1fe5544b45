// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers
//
// The palette passes, palette finalization and palettization with dithering, on quantizer
// states built by hand, and the invariants of whole conversions.

#include "engine/distances.h"
#include "engine/job.h"
#include "engine/vectorquant.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr TVQPixel rgb(uint8_t r, uint8_t g, uint8_t b, uint8_t flag = 1)
{
    return TVQPixel{r, g, b, flag};
}

std::string show(const TVQPixel &p)
{
    char text[32];
    std::snprintf(text, sizeof text, "(%d,%d,%d flag %d)", p.R, p.G, p.B, p.Flag);
    return text;
}

// Marks the entries that a test does not set, so that it can tell they were left alone.
constexpr TVQPixel Untouched = rgb(1, 2, 3);

struct Cell
{
    TVQPixel color; // a histogram cell's colour, already widened
    uint32_t weight;
};

// A quantizer between two palette passes: the given entries in use (LastColor the last of them),
// every other entry movable and marked Untouched, and a histogram of the given cells. With a
// background, entries[0] is the background entry and is expected to carry flag 0.
void setUpPalette(VectorQuant &vq, const std::vector<TVQPixel> &entries, uint32_t numColors,
                  const std::vector<Cell> &cells = {}, bool preserveBackground = false,
                  TVQPixel background = rgb(0, 0, 0, 0))
{
    TVQSettings &s = vq.VQSettings;
    s.Palette.fill(Untouched);
    std::copy(entries.begin(), entries.end(), s.Palette.begin());
    s.NumColors = numColors;
    s.PreserveBackground = preserveBackground;
    s.BackgroundColor = background;
    vq.LastColor = uint32_t(entries.size()) - 1;
    vq.ColorHistogram.fill(0);
    for (const Cell &c : cells)
        vq.ColorHistogram[colorKey(c.color.R, c.color.G, c.color.B)] += c.weight;
}

// The first entries must equal expected, and those from untouchedFrom on (by default all the
// others) must still be marked Untouched.
void expectPalette(const VectorQuant &vq, const std::vector<TVQPixel> &expected,
                   size_t untouchedFrom = 0)
{
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(show(vq.VQSettings.Palette[i]), show(expected[i])) << "entry " << i;
    for (size_t i = std::max(untouchedFrom, expected.size()); i < PaletteSize; ++i) {
        if (vq.VQSettings.Palette[i] != Untouched)
            ADD_FAILURE() << "entry " << i << " changed to " << show(vq.VQSettings.Palette[i]);
    }
}

uint32_t greenKey(const TVQPixel &p)
{
    return uint32_t(p.G) << 16 | uint32_t(p.R) << 8 | p.B;
}

uint32_t brightness(const TVQPixel &p)
{
    return uint32_t(p.R) + p.G + p.B;
}

bool isWidened(const TVQPixel &p)
{
    TVQPixel w = p;
    Expand5To8(w);
    return w == p;
}

// ---------------------------------------------------------------------------------------------
// One palette pass

TEST(PalettePass, OnePassFromHandMadeStates)
{
    const TVQPixel bg132 = rgb(0, 132, 0, 0); // already in widened form
    const TVQPixel bg130 = rgb(0, 130, 0, 0); // falls into the same cell, but is not widened
    const struct
    {
        const char *name;
        bool preserve;
        std::vector<TVQPixel> palette;
        uint32_t numColors;
        std::vector<Cell> cells;
        std::vector<TVQPixel> expected;
        uint32_t lastColor, mapChanges, reallocated;
    } cases[] = {
        // (80 + 132 + 255) / 12 = 38, widened 33. The seed is the colour farthest from the
        // starting white, not from the new mean (that would be white itself).
        {"first pass: mean, and the colour farthest from the start",
         false,
         {rgb(255, 255, 255)},
         8,
         {{rgb(8, 8, 8), 10}, {rgb(132, 132, 132), 1}, {rgb(255, 255, 255), 1}},
         {rgb(8, 8, 8), rgb(33, 33, 33)},
         1,
         1,
         1},
        // Red 255 / 4 = 63 -> 57, blue 765 / 4 = 191 -> 189; blue is farther from black than red.
        {"first pass: channels averaged and widened separately",
         false,
         {rgb(0, 0, 0)},
         8,
         {{rgb(255, 0, 0), 1}, {rgb(0, 0, 255), 3}},
         {rgb(0, 0, 255), rgb(57, 0, 189)},
         1,
         1,
         1},
        {"equally far colours: the lower cell seeds",
         false,
         {rgb(132, 132, 132)},
         4,
         {{rgb(66, 66, 66), 1}, {rgb(198, 198, 198), 1}},
         {rgb(66, 66, 66), rgb(132, 132, 132)},
         1,
         0,
         1},
        // Both entries have a worst colour 33 grey steps away; the budget gives one seed, and
        // the lower entry supplies it.
        {"equally bad clusters: the lower entry seeds",
         false,
         {rgb(66, 66, 66), rgb(198, 198, 198)},
         3,
         {{rgb(33, 33, 33), 1},
          {rgb(66, 66, 66), 1},
          {rgb(198, 198, 198), 1},
          {rgb(231, 231, 231), 1}},
         {rgb(33, 33, 33), rgb(49, 49, 49), rgb(214, 214, 214)},
         2,
         2,
         1},
        // Grey 99 lies 1336 away from both entries, which share its green; the search starts
        // at entry 0, the first whose green is not below, and a quarter of the distance
        // between the entries ends it there. Entry 1 is left empty and re-seeded.
        {"search starts at the first entry whose green is not below",
         false,
         {rgb(99, 99, 98), rgb(99, 99, 100)},
         2,
         {{rgb(8, 8, 8), 1}, {rgb(99, 99, 99), 1}},
         {rgb(8, 8, 8), rgb(49, 49, 49)},
         1,
         1,
         1},
        {"every colour equals the start: nothing seeded",
         false,
         {rgb(66, 66, 66)},
         8,
         {{rgb(66, 66, 66), 5}},
         {rgb(66, 66, 66)},
         0,
         0,
         0},
        {"every colour on its entry: nothing seeded although budget is left",
         false,
         {rgb(8, 8, 8), rgb(132, 132, 132)},
         8,
         {{rgb(8, 8, 8), 3}, {rgb(132, 132, 132), 4}},
         {rgb(8, 8, 8), rgb(132, 132, 132)},
         1,
         0,
         0},
        // Entry 1 gets nothing; it is re-seeded with the worst colour of entry 2 (distance
        // 2048 x 33^2) rather than of entry 0 (2048 x 25^2). Entry 0 moves although it covers
        // 1001 counts and entry 2 moves covering 2: two changes. The budget ends at entry 2.
        {"empty entry re-seeded without raising LastColor",
         false,
         {rgb(0, 8, 0), rgb(0, 132, 0), rgb(0, 255, 0)},
         3,
         {{rgb(0, 0, 0), 1000}, {rgb(0, 33, 0), 1}, {rgb(0, 255, 0), 1}, {rgb(0, 222, 0), 1}},
         {rgb(0, 0, 0), rgb(0, 222, 0), rgb(0, 239, 0)},
         2,
         2,
         1},
        // The same with budget for two more: entry 3 takes entry 0's worst colour, and entry 4
        // finds no cluster with a positive worst distance left.
        {"entries beyond LastColor seeded within the budget only",
         false,
         {rgb(0, 8, 0), rgb(0, 132, 0), rgb(0, 255, 0)},
         5,
         {{rgb(0, 0, 0), 1000}, {rgb(0, 33, 0), 1}, {rgb(0, 255, 0), 1}, {rgb(0, 222, 0), 1}},
         {rgb(0, 0, 0), rgb(0, 33, 0), rgb(0, 222, 0), rgb(0, 239, 0)},
         3,
         2,
         2},
        // A search for the background colour would start at entry 2 and stop below it at the
        // black entry, so it would land on entry 2, move it and seed entry 3. Taken directly,
        // the background cell changes nothing.
        {"widened background cell joins entry 0 without a search",
         true,
         {bg132, rgb(0, 0, 0), rgb(0, 140, 0)},
         4,
         {{rgb(0, 132, 0), 10}, {rgb(0, 0, 0), 1}, {rgb(0, 140, 0), 1}},
         {bg132, rgb(0, 0, 0), rgb(0, 140, 0)},
         2,
         0,
         0},
        // (0,132,0) with flag 0 differs from the entry (0,130,0): searched, it lands on entry 2
        // (10 x 132 + 140) / 11 = 132, and seeds entry 3 with its own colour.
        {"background not in widened form is searched like any colour",
         true,
         {bg130, rgb(0, 0, 0), rgb(0, 140, 0)},
         4,
         {{rgb(0, 132, 0), 10}, {rgb(0, 0, 0), 1}, {rgb(0, 140, 0), 1}},
         {bg130, rgb(0, 0, 0), rgb(0, 132, 0), rgb(0, 132, 0)},
         3,
         1,
         1},
        // (0,140,0) is nearest to the background entry; it stays there as entry 0's worst
        // colour and seeds entry 2, while entry 0 itself never moves.
        {"background entry collects a colour by search and supplies a seed",
         true,
         {bg132, rgb(0, 255, 0)},
         4,
         {{rgb(0, 140, 0), 1}, {rgb(0, 255, 0), 1}},
         {bg132, rgb(0, 140, 0), rgb(0, 255, 0)},
         2,
         0,
         1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        VectorQuant vq;
        const TVQPixel background = c.preserve ? c.palette[0] : rgb(0, 0, 0, 0);
        setUpPalette(vq, c.palette, c.numColors, c.cells, c.preserve, background);
        vq.QuantizePalettePass();
        expectPalette(vq, c.expected);
        EXPECT_EQ(vq.LastColor, c.lastColor);
        EXPECT_EQ(vq.MapChanges, c.mapChanges);
        EXPECT_EQ(vq.Reallocated, c.reallocated);
    }
}

// Passes repeated over a random histogram: the palette grows by at most double per pass, never
// beyond the budget, stays in green order and widened, and the background entry stays put.
TEST(PalettePass, RepeatedPassesKeepTheirInvariants)
{
    for (const bool preserve : {false, true}) {
        SCOPED_TRACE(preserve ? "background kept" : "no background");
        std::mt19937 rng(preserve ? 7 : 3);
        std::vector<Cell> cells;
        for (int i = 0; i < 300; ++i) {
            const uint32_t cell = rng() % HistogramSize;
            const auto widen = [](uint32_t f) { return uint8_t(f << 3 | f >> 2); };
            cells.push_back({rgb(widen(cell >> 10), widen(cell >> 5 & 31), widen(cell & 31)),
                             uint32_t(rng() % 500 + 1)});
        }
        const TVQPixel bg = rgb(66, 99, 132, 0);
        cells.push_back({rgb(66, 99, 132), 2000});
        std::vector<TVQPixel> start = {rgb(0, 0, 0)};
        if (preserve)
            start = {bg, rgb(0, 0, 0)};
        VectorQuant vq;
        setUpPalette(vq, start, 40, cells, preserve, bg);
        const uint32_t first = preserve ? 1 : 0;

        for (int pass = 0; pass < 60; ++pass) {
            SCOPED_TRACE("pass " + std::to_string(pass));
            const uint32_t before = vq.LastColor;
            vq.QuantizePalettePass();
            ASSERT_GE(vq.LastColor, before);
            ASSERT_LT(vq.LastColor, 40u);
            EXPECT_LE(vq.LastColor + 1, 2 * (before + 1));
            EXPECT_LE(vq.Reallocated, before + 1);
            const auto &pal = vq.VQSettings.Palette;
            if (preserve) {
                EXPECT_EQ(pal[0], bg);
            }
            for (uint32_t i = first; i <= vq.LastColor; ++i) {
                EXPECT_EQ(pal[i].Flag, 1) << "entry " << i;
                EXPECT_TRUE(isWidened(pal[i])) << "entry " << i << " " << show(pal[i]);
                if (i > first) {
                    EXPECT_LE(greenKey(pal[i - 1]), greenKey(pal[i])) << "entry " << i;
                }
            }
            for (uint32_t i = vq.LastColor + 1; i < PaletteSize; ++i)
                ASSERT_EQ(pal[i], Untouched) << "entry " << i;
            if (vq.Reallocated == 0 && vq.MapChanges == 0)
                break;
        }
        EXPECT_GT(vq.LastColor, 20u);
    }
}

// ---------------------------------------------------------------------------------------------
// The searches

TEST(PaletteSearch, NearestOtherEntry)
{
    const struct
    {
        const char *name;
        std::vector<TVQPixel> palette;
        uint32_t entry;
        uint32_t expected;
    } cases[] = {
        {"a single entry has no other", {rgb(0, 100, 0)}, 0, 0},
        {"equally near on both sides: the lower wins",
         {rgb(0, 90, 0), rgb(0, 100, 0), rgb(0, 110, 0)},
         1,
         0},
        {"nearer above", {rgb(0, 80, 0), rgb(0, 100, 0), rgb(0, 110, 0)}, 1, 2},
        {"nearer below", {rgb(0, 95, 0), rgb(0, 100, 0), rgb(0, 110, 0)}, 1, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        VectorQuant vq;
        setUpPalette(vq, c.palette, 256);
        EXPECT_EQ(vq.NearestOtherEntry(c.entry), c.expected);
    }

    // Entries above LastColor are not in use and do not count.
    VectorQuant vq;
    setUpPalette(vq, {rgb(0, 0, 0), rgb(0, 100, 0), rgb(0, 101, 0)}, 256);
    vq.LastColor = 1;
    EXPECT_EQ(vq.NearestOtherEntry(1), 0u);
}

TEST(PaletteSearch, NearestPaletteEntryExitsAndTies)
{
    const struct
    {
        const char *name;
        std::vector<TVQPixel> palette;
        TVQPixel color;
        uint32_t start;
        uint32_t expected;
        uint32_t best;
    } cases[] = {
        // Both entries are 2048 x 10^2 away. Entry 2 sits next to entry 1, so entry 1's
        // neighbour distance does not end the search; the walk down takes the tie.
        {"walk down replaces on a tie",
         {rgb(0, 90, 0), rgb(0, 110, 0), rgb(8, 110, 0)},
         rgb(0, 100, 0),
         1,
         0,
         204800},
        // Blue 99 and 101 are both 1334 away; entry 0 (green 99) keeps the neighbour
        // distance of entry 1 small and is itself cut off by its green alone.
        {"walk up keeps the earlier entry on a tie",
         {rgb(100, 99, 99), rgb(100, 100, 99), rgb(100, 100, 101)},
         rgb(100, 100, 100),
         1,
         1,
         1334},
        {"exact match at the start ends the search",
         {rgb(0, 100, 0), rgb(0, 100, 0)},
         rgb(0, 100, 0),
         1,
         1,
         0},
        // A quarter of the distance to entry 0 is exactly the distance to the colour.
        {"colour well inside the start's region ends the search",
         {rgb(0, 90, 0), rgb(0, 110, 0)},
         rgb(0, 100, 0),
         1,
         1,
         204800},
        // The walks trust green order: the black entry's green cuts the walk down off before
        // it reaches entry 0, an exact match outside that order (as a background entry is).
        {"walk down ends at the first entry whose green is too far",
         {rgb(0, 100, 0), rgb(0, 0, 0), rgb(0, 108, 0)},
         rgb(0, 100, 0),
         2,
         2,
         131072},
        {"walk up finds a nearer entry",
         {rgb(0, 0, 0), rgb(0, 50, 0), rgb(0, 200, 0)},
         rgb(0, 190, 0),
         1,
         2,
         204800},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        VectorQuant vq;
        setUpPalette(vq, c.palette, 256);
        std::vector<uint32_t> neighbourDistance(PaletteSize, 0);
        for (uint32_t i = 0; i <= vq.LastColor; ++i)
            neighbourDistance[i] = ColorDistance(vq.VQSettings.Palette[vq.NearestOtherEntry(i)],
                                                 vq.VQSettings.Palette[i]);
        uint32_t best = 12345;
        EXPECT_EQ(vq.NearestPaletteEntry(c.color, c.start, best, neighbourDistance.data()),
                  c.expected);
        EXPECT_EQ(best, c.best);
    }
}

// ---------------------------------------------------------------------------------------------
// The two palette orders

TEST(PaletteSort, GreenKeyWithinBounds)
{
    VectorQuant vq;
    setUpPalette(
        vq,
        {rgb(9, 9, 9), rgb(255, 0, 0), rgb(0, 1, 0), rgb(0, 0, 255), rgb(1, 0, 0), rgb(0, 0, 0)},
        256);
    vq.SortPaletteByGreen(1, 4);
    expectPalette(vq, {rgb(9, 9, 9), rgb(0, 0, 255), rgb(1, 0, 0), rgb(255, 0, 0), rgb(0, 1, 0),
                       rgb(0, 0, 0)});
}

// Equal sums come out in the order the partitioning leaves them, not in their input order.
// Each case sorts entries 1..n; entry 0 and the entry after the range must stay.
TEST(PaletteSort, BrightnessOrderOfEqualSums)
{
    const TVQPixel r30 = rgb(30, 0, 0), g30 = rgb(0, 30, 0), b30 = rgb(0, 0, 30);
    const TVQPixel r10 = rgb(10, 0, 0), b50 = rgb(0, 0, 50);
    const struct
    {
        const char *name;
        std::vector<TVQPixel> in, out;
    } cases[] = {
        // Pivot 30 (second entry): swaps of the 1st and 4th and of the 2nd and 3rd, then both
        // halves swap once more.
        {"pivot among the equal sums", {r30, g30, r10, b30}, {r10, b30, r30, g30}},
        // Pivot 30 (third entry) while the first is 50: the first split swaps 50 and blue
        // 30, then 30 red and 30 green; the lower part is sorted around 10, then around 30.
        {"pivot taken from the middle, not the first entry",
         {b50, r10, g30, r30, b30},
         {r10, r30, b30, g30, b50}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<TVQPixel> palette = {rgb(99, 99, 99)};
        palette.insert(palette.end(), c.in.begin(), c.in.end());
        palette.push_back(rgb(0, 0, 0));
        VectorQuant vq;
        setUpPalette(vq, palette, 256);
        vq.SortPaletteByBrightness(1, uint32_t(c.in.size()));
        std::vector<TVQPixel> expected = {rgb(99, 99, 99)};
        expected.insert(expected.end(), c.out.begin(), c.out.end());
        expected.push_back(rgb(0, 0, 0));
        expectPalette(vq, expected);
    }
}

// ---------------------------------------------------------------------------------------------
// Palette finalization: widening, ordering and merging

TEST(FinalizePalette, WidensSortsAndMergesNeighbours)
{
    const struct
    {
        const char *name;
        bool preserve;
        std::vector<TVQPixel> palette;
        std::vector<TVQPixel> expected;
    } cases[] = {
        {"equal colours that end up adjacent merge",
         false,
         {rgb(66, 66, 66), rgb(8, 8, 8), rgb(66, 66, 66)},
         {rgb(8, 8, 8), rgb(66, 66, 66)}},
        {"a run of three equal colours leaves one",
         false,
         {rgb(33, 0, 0), rgb(33, 0, 0), rgb(33, 0, 0)},
         {rgb(33, 0, 0)}},
        // The sort leaves (0,24,0), (24,0,0), (0,24,0): same sums, not adjacent, not merged.
        {"equal colours separated by another of the same sum stay apart",
         false,
         {rgb(24, 0, 0), rgb(0, 24, 0), rgb(8, 0, 0), rgb(0, 24, 0)},
         {rgb(8, 0, 0), rgb(0, 24, 0), rgb(24, 0, 0), rgb(0, 24, 0)}},
        {"entries are widened before they are ordered",
         false,
         {rgb(130, 0, 0), rgb(0, 0, 64)},
         {rgb(0, 0, 66), rgb(132, 0, 0)}},
        {"a movable entry equal to the background merges into entry 0",
         true,
         {rgb(66, 0, 0, 0), rgb(0, 132, 0), rgb(66, 0, 0)},
         {rgb(66, 0, 0, 0), rgb(0, 132, 0)}},
        {"the background entry is widened too before the merge",
         true,
         {rgb(64, 0, 0, 0), rgb(0, 132, 0), rgb(66, 0, 0)},
         {rgb(66, 0, 0, 0), rgb(0, 132, 0)}},
        {"a colour equal to the background but not next to it stays",
         true,
         {rgb(66, 0, 0, 0), rgb(0, 0, 8), rgb(66, 0, 0)},
         {rgb(66, 0, 0, 0), rgb(0, 0, 8), rgb(66, 0, 0)}},
        // Without a kept background, entry 0 is sorted like the others.
        {"entry 0 takes part in the order without a background",
         false,
         {rgb(99, 99, 99), rgb(0, 0, 8)},
         {rgb(0, 0, 8), rgb(99, 99, 99)}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        VectorQuant vq;
        setUpPalette(vq, c.palette, 256, {}, c.preserve, c.preserve ? c.palette[0] : rgb(0, 0, 0));
        vq.VQSettings.NumTiles = 0;
        vq.FinalizePalette();
        // What a merge leaves behind the last entry is of no meaning.
        expectPalette(vq, c.expected, c.palette.size());
        EXPECT_EQ(vq.VQSettings.NumColors, c.expected.size());
        EXPECT_EQ(vq.LastColor, c.expected.size() - 1);
    }
}

// ---------------------------------------------------------------------------------------------
// Error diffusion and palettization

TEST(DiffuseError, SixteenthsTruncatedTowardZeroAndClamped)
{
    const TVQPixel bg = rgb(50, 50, 50, 0);
    const struct
    {
        const char *name;
        bool preserve;
        TVQPixel pixel;
        int er, eg, eb, weight;
        TVQPixel expected;
    } cases[] = {
        {"-5 x 6 gives -1, +5 x 6 gives +1", false, rgb(100, 100, 100), -5, 5, 0, 6,
         rgb(99, 101, 100)},
        {"-5 x 4 gives -1, +5 x 4 gives +1, +3 x 4 gives 0", false, rgb(100, 100, 100), -5, 5, 3, 4,
         rgb(99, 101, 100)},
        {"exact sixteenths and -1 x 6", false, rgb(100, 100, 100), -16, 16, -1, 6,
         rgb(94, 106, 100)},
        {"clamped at 0 and 255", false, rgb(2, 250, 128), -100, 100, 0, 6, rgb(0, 255, 128)},
        {"a background pixel is left alone", true, bg, 100, 100, 100, 6, bg},
        {"a colour pixel of the background colour is not", true, rgb(50, 50, 50), 16, 16, 16, 6,
         rgb(56, 56, 56)},
        {"without a kept background entry 0's colour is ordinary", false, bg, 16, 16, 16, 6,
         rgb(56, 56, 56, 0)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        VectorQuant vq;
        setUpPalette(vq, {bg, rgb(200, 200, 200)}, 2, {}, c.preserve, bg);
        TVQPixel p = c.pixel;
        vq.DiffuseError(p, c.er, c.eg, c.eb, c.weight);
        EXPECT_EQ(show(p), show(c.expected));
    }
}

// The palettization fixture: a kept blue background, black, dark red 24, red 189 and blue 231.
// A source pixel (255,0,0) takes red 189 and leaves +66 red: 24 to the pixels at weight 6 and
// 16 at weight 4. A probe pixel (0,0,0) is exactly black; with 24 or 16 red added it takes entry
// 2 instead, and what it then passes on is too small to flip another probe. Every other pixel is
// background, which neither takes nor gives error, so each case shows exactly where the source's
// error went.
const TVQPixel PalBackground = rgb(0, 0, 255, 0);
const std::vector<TVQPixel> PalEntries = {PalBackground, rgb(0, 0, 0), rgb(24, 0, 0),
                                          rgb(189, 0, 0), rgb(0, 0, 231)};
constexpr TVQPixel Source = rgb(255, 0, 0);
constexpr TVQPixel Probe = rgb(0, 0, 0);
// Leaves +44 red: 16 at weight 6, which flips a probe, and 11 at weight 4, which does not.
constexpr TVQPixel WeakSource = rgb(233, 0, 0);
constexpr TVQPixel TileSentinel = rgb(7, 7, 7);

void setUpTiles(VectorQuant &vq, bool dither, int tiles)
{
    setUpPalette(vq, PalEntries, 256, {}, true, PalBackground);
    TVQSettings &s = vq.VQSettings;
    s.Dither = dither;
    s.NumTiles = uint32_t(tiles);
    s.Tileset.assign(size_t(tiles) + 1, TVQTile{});
    for (int t = 0; t < tiles; ++t)
        s.Tileset[size_t(t)].fill(PalBackground);
    s.Tileset[size_t(tiles)].fill(TileSentinel); // beyond NumTiles: never touched
}

// Every palettized pixel holds its entry's colour and, in byte 3, the entry's index.
void expectPalettized(const VectorQuant &vq, int tiles)
{
    const TVQSettings &s = vq.VQSettings;
    for (int t = 0; t < tiles; ++t)
        for (int p = 0; p < TilePixels; ++p) {
            const TVQPixel &px = s.Tileset[size_t(t)][size_t(p)];
            ASSERT_LT(px.Flag, s.NumColors);
            const TVQPixel &e = s.Palette[px.Flag];
            ASSERT_EQ(rgb(px.R, px.G, px.B, 0), rgb(e.R, e.G, e.B, 0))
                << "tile " << t << " pixel " << p;
        }
    for (const TVQPixel &px : s.Tileset[size_t(tiles)])
        ASSERT_EQ(px, TileSentinel);
}

TEST(Palettize, DitherStaysInsideTheTileInVisitingOrder)
{
    struct Placed
    {
        int pos;
        TVQPixel color;
        uint8_t index; // expected palette index
    };
    const struct
    {
        const char *name;
        std::vector<Placed> pixels; // in tile 0; all else background
        bool probeTile1;            // tile 1 all probes: every one must stay black
    } cases[] = {
        {"even row: ahead, below and below ahead",
         {{3, Source, 3},
          {2, Probe, 1},
          {4, Probe, 2},
          {5, Probe, 1},
          {10, Probe, 1},
          {11, Probe, 2},
          {12, Probe, 2},
          {13, Probe, 1}},
         false},
        // Probe 4 takes 16 and passes -3 below; probe 12 then holds 11 - 3 and stays black.
        {"weights 6, 6 and 4",
         {{3, WeakSource, 3}, {4, Probe, 2}, {11, Probe, 2}, {12, Probe, 1}},
         false},
        {"odd row is visited right to left",
         {{12, Source, 3},
          {11, Probe, 2},
          {13, Probe, 1},
          {19, Probe, 2},
          {20, Probe, 2},
          {21, Probe, 1}},
         false},
        {"end of an even row passes only downward",
         {{7, Source, 3},
          {6, Probe, 1},
          {8, Probe, 1},
          {14, Probe, 1},
          {15, Probe, 2},
          {16, Probe, 1}},
         false},
        {"end of an odd row passes only downward",
         {{8, Source, 3}, {9, Probe, 1}, {16, Probe, 2}, {17, Probe, 1}},
         false},
        {"row 7 passes only along the row",
         {{60, Source, 3}, {59, Probe, 2}, {61, Probe, 1}, {52, Probe, 1}},
         true},
        {"first pixel of row 7 keeps its error in the tile",
         {{63, Source, 3}, {62, Probe, 2}, {55, Probe, 1}},
         true},
        {"last pixel visited diffuses nothing",
         {{56, Source, 3}, {57, Probe, 1}, {55, Probe, 1}, {48, Probe, 1}},
         true},
        {"background pixels take no error and give none",
         {{3, Source, 3},
          {4, PalBackground, 0},
          {11, PalBackground, 0},
          {12, PalBackground, 0},
          {5, Probe, 1},
          {13, Probe, 1},
          {19, Probe, 1},
          {20, Probe, 1}},
         false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        VectorQuant vq;
        setUpTiles(vq, true, 2);
        TVQSettings &s = vq.VQSettings;
        std::vector<uint8_t> expected(2 * TilePixels, 0);
        for (const Placed &p : c.pixels) {
            s.Tileset[0][size_t(p.pos)] = p.color;
            expected[size_t(p.pos)] = p.index;
        }
        if (c.probeTile1) {
            s.Tileset[1].fill(Probe);
            std::fill(expected.begin() + TilePixels, expected.end(), 1);
        }
        vq.FinalizePalette();
        ASSERT_EQ(s.NumColors, 5u);
        for (int i = 0; i < 2 * TilePixels; ++i)
            EXPECT_EQ(int(s.Tileset[size_t(i / TilePixels)][size_t(i % TilePixels)].Flag),
                      int(expected[size_t(i)]))
                << "tile " << i / TilePixels << " pixel " << i % TilePixels;
        expectPalettized(vq, 2);
    }
}

TEST(Palettize, WithoutDitherEachPixelTakesItsNearestEntry)
{
    // A colour pixel of the background's colour never takes entry 0 (the flags differ) but the
    // nearest other entry, blue 231. Red 12 lies nearer to black than to red 24.
    const struct
    {
        TVQPixel color;
        uint8_t index;
    } pattern[] = {
        {rgb(16, 0, 0), 2}, {PalBackground, 0}, {rgb(0, 0, 255), 4},
        {rgb(12, 0, 0), 1}, {Source, 3},
    };
    VectorQuant vq;
    setUpTiles(vq, false, 2);
    TVQSettings &s = vq.VQSettings;
    for (int i = 0; i < 2 * TilePixels; ++i)
        s.Tileset[size_t(i / TilePixels)][size_t(i % TilePixels)] = pattern[i % 5].color;
    vq.FinalizePalette();
    for (int i = 0; i < 2 * TilePixels; ++i)
        EXPECT_EQ(int(s.Tileset[size_t(i / TilePixels)][size_t(i % TilePixels)].Flag),
                  int(pattern[i % 5].index))
            << "pixel " << i;
    expectPalettized(vq, 2);
}

TEST(Palettize, TiesGoToTheLowerEntry)
{
    // Green 16 is 2048 x 8^2 from both green 8 and green 24.
    for (const bool preserve : {false, true}) {
        SCOPED_TRACE(preserve ? "background kept" : "no background");
        VectorQuant vq;
        std::vector<TVQPixel> entries = {rgb(0, 8, 0), rgb(0, 24, 0)};
        if (preserve)
            entries.insert(entries.begin(), PalBackground);
        setUpPalette(vq, entries, 256, {}, preserve, PalBackground);
        TVQSettings &s = vq.VQSettings;
        s.NumTiles = 1;
        s.Tileset.assign(1, TVQTile{});
        s.Tileset[0].fill(rgb(0, 16, 0));
        vq.FinalizePalette();
        for (const TVQPixel &px : s.Tileset[0])
            ASSERT_EQ(show(px), show(rgb(0, 8, 0, preserve ? 1 : 0)));
    }
}

TEST(Palettize, WithoutBackgroundEntry0DiffusesLikeAnyEntry)
{
    // Red 33 takes black (the nearer for its low red) and passes 12 on; red 28 with it is 40
    // and takes red 66, without it black.
    for (const bool dither : {false, true}) {
        SCOPED_TRACE(dither ? "dither" : "no dither");
        VectorQuant vq;
        setUpPalette(vq, {rgb(0, 0, 0), rgb(66, 0, 0)}, 256);
        TVQSettings &s = vq.VQSettings;
        s.Dither = dither;
        s.NumTiles = 1;
        s.Tileset.assign(1, TVQTile{});
        s.Tileset[0].fill(rgb(66, 0, 0));
        s.Tileset[0][0] = rgb(33, 0, 0);
        s.Tileset[0][1] = rgb(28, 0, 0);
        vq.FinalizePalette();
        EXPECT_EQ(s.Tileset[0][0].Flag, 0);
        EXPECT_EQ(s.Tileset[0][1].Flag, dither ? 1 : 0);
        EXPECT_EQ(s.Tileset[0][2].Flag, 1);
    }
}

// ---------------------------------------------------------------------------------------------
// Whole conversions

// Game-like art in 15-bit words: a sky colour, a few motifs placed plain or mirrored, some
// gradient cells and a little noise.
Raster15 gamePicture(int cellsAcross, int cellsDown, uint32_t seed)
{
    std::mt19937 rng(seed);
    const auto word = [](int r, int g, int b) { return uint16_t(r << 10 | g << 5 | b); };
    const uint16_t sky = word(6, 18, 30);
    uint16_t motif[5][TilePixels];
    for (auto &m : motif) {
        const int base = int(rng() % 24);
        for (uint16_t &w : m)
            w = rng() % 4 == 0
                    ? sky
                    : word(base + int(rng() % 8), int(rng() % 32), 31 - base - int(rng() % 4));
    }
    std::vector<uint32_t> choice(size_t(cellsAcross * cellsDown));
    for (uint32_t &c : choice)
        c = rng() % 32;
    Raster15 r(cellsAcross * TileSize, cellsDown * TileSize);
    for (int y = 0; y < r.height; ++y)
        for (int x = 0; x < r.width; ++x) {
            const uint32_t c = choice[size_t((y / 8) * cellsAcross + x / 8)];
            uint16_t w;
            if (c < 10)
                w = sky;
            else if (c < 30) {
                const int flip = (c & 1 ? 7 : 0) | (c & 2 ? 56 : 0);
                w = motif[c % 5][((y % 8) * 8 + x % 8) ^ flip];
            } else
                w = word(x / 2, y / 2, 16 + int(rng() % 2));
            r.row(y)[x] = w;
        }
    return r;
}

TEST(PaletteJob, WholeConversionsLeaveAConsistentPalette)
{
    // Sky (6,18,30) in 5 bits is (49,148,247) widened; the job snaps the given colour (blue 246)
    // to it.
    const TVQPixel sky = rgb(49, 148, 247, 0);
    const struct
    {
        const char *name;
        bool preserve, dither;
        uint32_t numTiles, numColors;
    } cases[] = {
        {"plain", false, false, 24, 256},
        {"dither", false, true, 24, 16},
        {"background", true, false, 20, 8},
        {"background and dither", true, true, 32, 40},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        VectorQuant vq;
        vq.setThreadCount(1);
        vq.LoadTiles(gamePicture(8, 8, 11));
        JobSettings settings;
        settings.numTiles = c.numTiles;
        settings.numColors = c.numColors;
        settings.dither = c.dither;
        settings.preserveBackground = c.preserve;
        settings.backgroundColor = TVQPixel{49, 148, 246, 0};
        JobObserver observer;
        const JobResult result = RunConversionJob(vq, settings, observer);
        ASSERT_EQ(result.outcome, JobOutcome::Done);

        const TVQSettings &s = vq.VQSettings;
        const auto &pal = s.Palette;
        ASSERT_GE(s.NumColors, 1u);
        ASSERT_LE(s.NumColors, c.numColors);
        EXPECT_EQ(result.colorsUsed, s.NumColors);
        EXPECT_LE(result.colorsUsed, result.colorsBeforeMerge);
        EXPECT_EQ(vq.LastColor, s.NumColors - 1);
        const uint32_t first = c.preserve ? 1 : 0;
        if (c.preserve) {
            EXPECT_EQ(show(pal[0]), show(sky));
        }
        for (uint32_t i = 0; i < s.NumColors; ++i) {
            EXPECT_TRUE(isWidened(pal[i])) << "entry " << i;
            if (i > first) {
                EXPECT_LE(brightness(pal[i - 1]), brightness(pal[i])) << "entry " << i;
            }
            if (i > 0) {
                EXPECT_FALSE(pal[i - 1].R == pal[i].R && pal[i - 1].G == pal[i].G &&
                             pal[i - 1].B == pal[i].B)
                    << "entries " << i - 1 << " and " << i << " are equal";
            }
            if (i >= first) {
                EXPECT_EQ(pal[i].Flag, 1) << "entry " << i;
            }
        }

        ASSERT_LE(s.NumTiles, c.numTiles);
        const auto checkPixel = [&](const TVQPixel &px) {
            if (px.Flag >= s.NumColors)
                return false;
            const TVQPixel &e = pal[px.Flag];
            return px.R == e.R && px.G == e.G && px.B == e.B;
        };
        for (uint32_t t = 0; t < s.NumTiles; ++t)
            for (int p = 0; p < TilePixels; ++p)
                ASSERT_TRUE(checkPixel(s.Tileset[t][size_t(p)]))
                    << "tile " << t << " pixel " << p << " " << show(s.Tileset[t][size_t(p)]);
        // The rendered picture is made of the same palettized pixels.
        for (int32_t t = 0; t < s.ImageTileCount; ++t)
            for (int p = 0; p < TilePixels; ++p)
                ASSERT_TRUE(checkPixel(s.ImageTiles[size_t(t)][size_t(p)]))
                    << "cell " << t << " pixel " << p;
        if (c.preserve) {
            // Sky cells are solid background: they come out as entry 0.
            int skyPixels = 0;
            for (int32_t t = 0; t < s.ImageTileCount; ++t)
                for (const TVQPixel &px : s.ImageTiles[size_t(t)])
                    skyPixels += px.Flag == 0;
            EXPECT_GT(skyPixels, 0);
        }
    }
}

} // namespace
