// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers

#include "engine/palettepass.h"

#include "engine/distances.h"
#include "support/workerpool.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <vector>

namespace {

// One palette entry's share of a pass. Sums are 64 bits wide: the histogram holds 64 counts
// per unit of total weight, which overflows 32 bits on large, heavily enhanced pictures.
struct TVQColorCluster
{
    uint64_t SumR;
    uint64_t SumG;
    uint64_t SumB;
    uint64_t Count;
    uint32_t WorstDistance;
    uint32_t WorstColor; // histogram cell; meaningful while WorstDistance > 0
    uint32_t Neighbour;
};

// The palette passes' working buffers, kept from pass to pass on the calling thread: the used
// histogram cells and each block's sums.
struct PaletteScratch
{
    std::vector<uint32_t> cells;
    // The cells are those of the histogram as it is: runPalettePasses, whose passes leave the
    // histogram alone, finds them once for all its passes.
    bool cellsKept = false;
    std::vector<std::array<TVQColorCluster, PaletteSize>> parts;
    // The last pass's summing on all its threads, and its palette's size, while the cells are
    // kept: the next pass takes the threads that this much work feeds (the passes' work grows
    // with the palette). Zero: not measured.
    int64_t lastWork = 0;
    uint32_t lastColors = 0;
};
thread_local PaletteScratch paletteScratch;

// The used cells of the histogram in increasing order. Most of it is empty: whole groups of empty
// cells are passed over at once.
void findUsedCells(const std::array<uint32_t, HistogramSize> &histogram,
                   std::vector<uint32_t> &cells)
{
    constexpr uint32_t Group = 16;
    static_assert(HistogramSize % Group == 0);
    cells.resize(HistogramSize);
    size_t n = 0;
    for (uint32_t g = 0; g < uint32_t(HistogramSize); g += Group) {
        uint32_t any = 0;
        for (uint32_t c = g; c < g + Group; ++c)
            any |= histogram[c];
        if (any == 0)
            continue;
        for (uint32_t c = g; c < g + Group; ++c) {
            cells[n] = c;
            n += histogram[c] != 0;
        }
    }
    cells.resize(n);
}

uint32_t greenKey(const TVQPixel &p)
{
    return (uint32_t(p.G) << 16) | (uint32_t(p.R) << 8) | p.B;
}

uint32_t brightnessKey(const TVQPixel &p)
{
    return uint32_t(p.R) + p.G + p.B;
}

// The quicksort both palette orders use. Its partitioning decides the order of equal keys,
// which later merges and searches depend on, so it is kept exactly as it is.
template <typename Key>
void sortPalette(std::array<TVQPixel, PaletteSize> &palette, int lo, int hi, Key key)
{
    const uint32_t pivot = key(palette[(unsigned(lo) + unsigned(hi)) >> 1]);
    int i = lo;
    int j = hi;
    while (i <= j) {
        while (i < hi && key(palette[i]) < pivot)
            ++i;
        while (j > lo && key(palette[j]) > pivot)
            --j;
        if (i <= j) {
            std::swap(palette[i], palette[j]);
            ++i;
            --j;
        }
    }
    if (j > lo)
        sortPalette(palette, lo, j, key);
    if (i < hi)
        sortPalette(palette, i, hi, key);
}

// Colour of a histogram cell: each 5-bit field widened to 8 bits.
TVQPixel cellColor(uint32_t cell)
{
    const auto widen = [](uint32_t f) { return uint8_t((f << 3) | (f >> 2)); };
    return TVQPixel{widen(cell >> 10), widen((cell >> 5) & 31), widen(cell & 31), 1};
}

uint32_t greenSquareTimes2048(const TVQPixel &a, const TVQPixel &b)
{
    const int dg = int(a.G) - int(b.G);
    return uint32_t(dg * dg) * 2048;
}

} // namespace

void VectorQuant::SortPaletteByGreen(uint32_t lo, uint32_t hi)
{
    sortPalette(VQSettings.Palette, int(lo), int(hi), greenKey);
}

void VectorQuant::SortPaletteByBrightness(uint32_t lo, uint32_t hi)
{
    sortPalette(VQSettings.Palette, int(lo), int(hi), brightnessKey);
}

uint32_t VectorQuant::NearestOtherEntry(uint32_t i) const
{
    const auto &pal = VQSettings.Palette;
    uint32_t best = UINT32_MAX;
    uint32_t result = i;
    for (int j = int(i) - 1; j >= 0; --j) {
        if (greenSquareTimes2048(pal[j], pal[i]) > best)
            break;
        const uint32_t d = ColorDistance(pal[j], pal[i]);
        if (d < best) {
            best = d;
            result = uint32_t(j);
            if (d == 0)
                return result;
        }
    }
    for (uint32_t j = i + 1; j <= LastColor; ++j) {
        if (greenSquareTimes2048(pal[j], pal[i]) > best)
            break;
        const uint32_t d = ColorDistance(pal[j], pal[i]);
        if (d < best) {
            best = d;
            result = j;
            if (d == 0)
                return result;
        }
    }
    return result;
}

uint32_t VectorQuant::NearestPaletteEntry(const TVQPixel &color, uint32_t start, uint32_t &best,
                                          const uint32_t *neighbourDistance) const
{
    const auto &pal = VQSettings.Palette;
    best = ColorDistance(pal[start], color);
    if (best == 0)
        return start;
    // An entry is surely the nearest once the colour lies within a quarter of the distance to
    // its own nearest neighbour.
    if ((neighbourDistance[start] >> 2) >= best)
        return start;
    uint32_t result = start;
    for (int j = int(start) - 1; j >= 0; --j) {
        if (greenSquareTimes2048(pal[j], color) > best)
            break;
        const uint32_t d = ColorDistance(pal[j], color);
        if (d <= best) {
            best = d;
            result = uint32_t(j);
            if ((neighbourDistance[j] >> 2) >= best)
                return result;
        }
    }
    for (uint32_t j = start + 1; j <= LastColor; ++j) {
        if (greenSquareTimes2048(pal[j], color) > best)
            break;
        const uint32_t d = ColorDistance(pal[j], color);
        if (d < best) {
            best = d;
            result = j;
            if (d == 0 || (neighbourDistance[j] >> 2) >= best)
                return result;
        }
    }
    return result;
}

void VectorQuant::QuantizePalettePass()
{
    TVQSettings &s = VQSettings;
    auto &pal = s.Palette;
    const uint32_t first = s.PreserveBackground ? 1 : 0;

    std::array<TVQColorCluster, PaletteSize> clusters{};
    std::array<uint32_t, PaletteSize> neighbourDistance{};
    for (uint32_t i = 0; i <= LastColor; ++i) {
        clusters[i].Neighbour = NearestOtherEntry(i);
        neighbourDistance[i] = ColorDistance(pal[clusters[i].Neighbour], pal[i]);
    }

    const TVQPixel &bg = s.BackgroundColor;
    const uint32_t backgroundKey =
        s.PreserveBackground ? colorKey(bg.R, bg.G, bg.B) : uint32_t(HistogramSize);

    // Where the search for a colour of green g starts: the first entry from `first` on whose
    // green is at least g, or LastColor when there is none before it. The first entry with a
    // green of at least g is the first whose running maximum of green reaches g.
    std::array<uint8_t, 256> greenStart;
    {
        uint32_t g = 0;
        for (uint32_t i = first; i < LastColor; ++i) {
            for (; g <= pal[i].G; ++g)
                greenStart[g] = uint8_t(i);
        }
        for (; g < 256; ++g)
            greenStart[g] = uint8_t(std::max(first, LastColor));
    }

    // The used cells of the histogram in blocks of about the same number, each summed into sums
    // of its own on the worker threads, then added up in block order: the sums are integers, and
    // the worst colour of the first block with the largest distance is the first of the whole
    // histogram. Few blocks, as adding them up is serial.
    PaletteScratch &scratch = paletteScratch;
    if (!scratch.cellsKept)
        findUsedCells(ColorHistogram, scratch.cells);
    int threads = jobThreads();
    if (scratch.cellsKept && scratch.lastWork > 0 && scratch.lastColors > 0)
        threads = workerpool::threadsForWork(
            std::chrono::nanoseconds(scratch.lastWork * int64_t(LastColor + 1) /
                                     int64_t(scratch.lastColors)),
            threads);
    const size_t used = scratch.cells.size();
    const size_t blocks = threads <= 1 ? 1 : std::min<size_t>(size_t(2 * threads), used / 256 + 1);
    if (scratch.parts.size() < blocks)
        scratch.parts.resize(blocks);
    const auto sumBlock = [&](size_t block) {
        std::array<TVQColorCluster, PaletteSize> &part = scratch.parts[block];
        for (uint32_t e = 0; e <= LastColor; ++e)
            part[e] = TVQColorCluster{};
        const size_t end = used * (block + 1) / blocks;
        for (size_t i = used * block / blocks; i < end; ++i) {
            const uint32_t c = scratch.cells[i];
            const uint32_t w = ColorHistogram[c];
            TVQPixel color = cellColor(c);
            color.Flag = c == backgroundKey ? 0 : 1;

            uint32_t e = 0;
            if (!(s.PreserveBackground && color == pal[0])) {
                const uint32_t start = greenStart[color.G];
                uint32_t best = 0;
                e = NearestPaletteEntry(color, start, best, neighbourDistance.data());
                if (part[e].WorstDistance < best) {
                    part[e].WorstDistance = best;
                    part[e].WorstColor = c;
                }
            }
            TVQColorCluster &cl = part[e];
            cl.SumR += uint64_t(color.R) * w;
            cl.SumG += uint64_t(color.G) * w;
            cl.SumB += uint64_t(color.B) * w;
            cl.Count += w;
        }
    };
    std::atomic<int64_t> work{0};
    workerpool::inBlocks(threads, blocks, 1, [&](size_t from, size_t to) {
        const auto start = std::chrono::steady_clock::now();
        for (size_t block = from; block < to; ++block)
            sumBlock(block);
        work.fetch_add(std::chrono::duration_cast<std::chrono::nanoseconds>(
                           std::chrono::steady_clock::now() - start)
                           .count(),
                       std::memory_order_relaxed);
    });
    scratch.lastWork = work.load(std::memory_order_relaxed);
    scratch.lastColors = LastColor + 1;
    for (size_t block = 0; block < blocks; ++block) {
        const std::array<TVQColorCluster, PaletteSize> &part = scratch.parts[block];
        for (uint32_t e = 0; e <= LastColor; ++e) {
            TVQColorCluster &cl = clusters[e];
            cl.SumR += part[e].SumR;
            cl.SumG += part[e].SumG;
            cl.SumB += part[e].SumB;
            cl.Count += part[e].Count;
            if (cl.WorstDistance < part[e].WorstDistance) {
                cl.WorstDistance = part[e].WorstDistance;
                cl.WorstColor = part[e].WorstColor;
            }
        }
    }

    MapChanges = 0;
    for (uint32_t e = first; e <= LastColor; ++e) {
        const TVQColorCluster &cl = clusters[e];
        if (cl.Count == 0 || pal[e].Flag == 0)
            continue;
        TVQPixel n{uint8_t(cl.SumR / cl.Count), uint8_t(cl.SumG / cl.Count),
                   uint8_t(cl.SumB / cl.Count), 1};
        Expand5To8(n);
        if (n.R != pal[e].R || n.G != pal[e].G || n.B != pal[e].B)
            ++MapChanges;
        pal[e] = n;
    }

    Reallocated = 0;
    uint32_t newLast = LastColor;
    for (uint32_t j = first; j < s.NumColors; ++j) {
        if (pal[j].Flag == 0 || (j <= LastColor && clusters[j].Count > 0))
            continue;
        uint32_t k = 0;
        uint32_t worst = 0;
        for (uint32_t i = 0; i <= LastColor; ++i) {
            if (clusters[i].Count > 0 && clusters[i].WorstDistance > worst) {
                worst = clusters[i].WorstDistance;
                k = i;
            }
        }
        if (worst == 0)
            break;
        pal[j] = cellColor(clusters[k].WorstColor);
        ++Reallocated;
        clusters[k].WorstDistance = 0;
        if (j > newLast)
            newLast = j;
    }
    LastColor = newLast;
    SortPaletteByGreen(first, LastColor);
}

uint32_t jobrules::paletteScore(uint32_t score, uint32_t reallocated, uint32_t mapChanges,
                                uint32_t lastColor, uint32_t numColors, uint32_t totalWeight)
{
    if (reallocated == 0 && mapChanges == 0)
        return 5000;
    // The score only climbs toward the stop mark; a sum past 32 bits stays at the top rather
    // than wrapping around below the mark, which would keep the loop going.
    if (reallocated == 0 && lastColor == numColors - 1)
        return uint32_t(std::min<uint64_t>(
            uint64_t(score) + (uint64_t(totalWeight) * 64) / mapChanges, UINT32_MAX));
    return score;
}

namespace {

// The passes, on the used cells that paletteScratch holds.
void runPassesOnKeptCells(VectorQuant &vq,
                          const std::function<void(const PalettePassReport &)> &report)
{
    using namespace jobrules;
    const TVQSettings &s = vq.VQSettings;
    struct KeepCells
    {
        KeepCells()
        {
            paletteScratch.cellsKept = true;
            paletteScratch.lastWork = 0;
        }
        ~KeepCells() { paletteScratch.cellsKept = false; }
    } keep;
    uint32_t score = 0;
    do {
        vq.QuantizePalettePass();
        score = paletteScore(score, vq.Reallocated, vq.MapChanges, vq.LastColor, s.NumColors,
                             vq.TotalWeight);
        if (report)
            report(PalettePassReport{vq.LastColor, vq.MapChanges, vq.Reallocated, score});
    } while (score < 5000 || vq.Reallocated != 0);
}

} // namespace

void runPalettePasses(VectorQuant &vq, const std::function<void(const PalettePassReport &)> &report)
{
    findUsedCells(vq.ColorHistogram, paletteScratch.cells);
    runPassesOnKeptCells(vq, report);
}

void runPalettePasses(VectorQuant &vq, const std::function<void(const PalettePassReport &)> &report,
                      const std::vector<uint32_t> &usedCells)
{
    paletteScratch.cells.assign(usedCells.begin(), usedCells.end());
    runPassesOnKeptCells(vq, report);
}
