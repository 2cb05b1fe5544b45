// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers
//
// Tiles and map made on the picture's own colours, for nearest colours: the tile passes and map
// finalization work on the colours the picture loaded at, and choose each cell's tile before
// the palette draws the tiles. Here the entries are the means of the file colours they draw,
// the tiles are made again on those (rounds of nearest entry and mean, with entries of little
// use moved into the clusters that cost most), and after palette finalization the cells take
// the finished tiles that draw their file colours best.

#include "engine/distances.h"
#include "engine/tilepass.h"
#include "engine/tilesearch.h"
#include "engine/vectorquant.h"
#include "support/workerpool.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <numeric>
#include <vector>

using namespace tilesearch;

namespace {

// The tiles a search runs on: planes and the table of their averages.
struct SearchTiles
{
    std::vector<PlanarTile> planes;
    AverageTable table;

    void assign(const std::vector<TVQTile> &tiles)
    {
        planes.resize(tiles.size());
        std::vector<TVQPixel> averages(tiles.size());
        for (size_t k = 0; k < tiles.size(); ++k) {
            toPlanar(tiles[k], 0, planes[k]);
            TileAverage(tiles[k], averages[k]);
        }
        table.assign(averages, tiles.size());
    }
};

// Per thread of a search: the cell's orientations, the estimates, and the entries within reach
// in the order they are searched.
struct Scratch
{
    SearchScratch search;
    std::vector<uint64_t> order;

    explicit Scratch(const AverageTable &table)
    {
        search.prepare(table);
        order.resize(table.padded());
    }
};

// Looks among the entries other than skip, in the orientations allowed, for one strictly nearer
// to the cell in scratch than best, updating best and entry. The entries go nearest estimate
// first (then by position), and the search ends at the first estimate above best.
void searchNearer(const Kernels &kernel, const SearchTiles &tiles, Scratch &scratch,
                  const TVQPixel &average, bool mirrored, uint32_t skip, uint32_t &best,
                  uint32_t &entry)
{
    SearchScratch &sc = scratch.search;
    const size_t count = kernel.candidates(tiles.table, average, best, sc.estimates.data(),
                                           sc.candidates.data(), nullptr);
    for (size_t c = 0; c < count; ++c) {
        const uint32_t k = sc.candidates[c];
        scratch.order[c] = uint64_t(sc.estimates[k]) << 32 | k;
    }
    // A heap, least first: the search mostly ends after a few of the entries.
    const auto heapBegin = scratch.order.begin();
    auto heapEnd = heapBegin + ptrdiff_t(count);
    std::make_heap(heapBegin, heapEnd, std::greater<>());
    while (heapEnd != heapBegin && best > 0) {
        std::pop_heap(heapBegin, heapEnd, std::greater<>());
        --heapEnd;
        if ((*heapEnd >> 32) > best)
            break;
        const uint32_t k = uint32_t(*heapEnd);
        if (k == skip)
            continue;
        for (int o = 0; o < (mirrored ? 4 : 1); ++o) {
            const uint32_t d = kernel.distance(sc.cell.o[o], tiles.planes[k], best);
            if (d < best) {
                best = d;
                entry = k | orientationFlip(o);
            }
        }
    }
}

// The entry nearest to a cell whose orientations are in scratch: its own entry unless another
// (or another orientation) is strictly nearer. Returns the distance; entry is updated.
uint32_t nearestEntry(const Kernels &kernel, const SearchTiles &tiles, Scratch &scratch,
                      const TVQPixel &average, bool mirrored, uint32_t &entry)
{
    if ((entry & MapIndexMask) >= tiles.planes.size())
        entry = 0;
    uint32_t best = kernel.distance(scratch.search.cell.o[orientationIndex(entry & FlipMask)],
                                    tiles.planes[entry & MapIndexMask], UINT32_MAX);
    searchNearer(kernel, tiles, scratch, average, mirrored, UINT32_MAX, best, entry);
    return best;
}

// Per tile pixel: the weighted sums of the file colours it draws and of their weights, and the
// weight of the colour pixels among them.
struct PixelSums
{
    std::array<std::array<uint64_t, 5>, TilePixels> sum{};

    void add(const TVQTile &file, uint32_t entry, uint64_t w)
    {
        const int m = flipXor(entry);
        for (int p = 0; p < TilePixels; ++p) {
            const TVQPixel &f = file[size_t(p)];
            std::array<uint64_t, 5> &own = sum[size_t(p ^ m)];
            own[0] += w * f.R;
            own[1] += w * f.G;
            own[2] += w * f.B;
            own[3] += w;
            own[4] += w * f.Flag;
        }
    }

    // The mean colours, rounded to the nearest 8-bit value; with a kept background, a pixel
    // that draws background in at least half of its weight is background. Pixels that draw
    // nothing keep the tile's.
    void centroid(TVQTile &tile, bool preserveBackground, const TVQPixel &background) const
    {
        for (int p = 0; p < TilePixels; ++p) {
            const std::array<uint64_t, 5> &own = sum[size_t(p)];
            if (own[3] == 0)
                continue;
            if (preserveBackground && 2 * own[4] < own[3]) {
                tile[size_t(p)] = TVQPixel{background.R, background.G, background.B, 0};
                continue;
            }
            const auto mean = [&](uint64_t v) { return uint8_t((2 * v + own[3]) / (2 * own[3])); };
            tile[size_t(p)] = TVQPixel{mean(own[0]), mean(own[1]), mean(own[2]), 1};
        }
    }
};

} // namespace

std::vector<TVQTile> VectorQuant::fileCentroids(const std::vector<uint32_t> &map,
                                                std::vector<TVQTile> tiles) const
{
    const TVQSettings &s = VQSettings;
    const size_t count = tiles.size();
    // The cells of each entry in picture order (a counting sort), so that one thread sums an
    // entry's cells in the same order for any number of threads.
    std::vector<uint32_t> first(count + 1, 0);
    for (const uint32_t e : map) {
        if ((e & MapIndexMask) < count)
            ++first[(e & MapIndexMask) + 1];
    }
    for (size_t k = 0; k < count; ++k)
        first[k + 1] += first[k];
    std::vector<uint32_t> members(first[count]);
    {
        std::vector<uint32_t> next(first.begin(), first.end() - 1);
        for (size_t t = 0; t < map.size(); ++t) {
            if ((map[t] & MapIndexMask) < count)
                members[next[map[t] & MapIndexMask]++] = uint32_t(t);
        }
    }
    const size_t fixed = s.ReserveBlank ? 1 : 0;
    workerpool::inBlocks(jobThreads(), count, 64, [&](size_t from, size_t to) {
        for (size_t k = std::max(from, fixed); k < to; ++k) {
            PixelSums sums;
            for (uint32_t m = first[k]; m < first[k + 1]; ++m) {
                const size_t t = members[m];
                sums.add(fileTile(t), map[t], uint64_t(1) << s.TileWeights[t]);
            }
            sums.centroid(tiles[k], s.PreserveBackground, s.BackgroundColor);
        }
    });
    return tiles;
}

std::vector<TVQTile> VectorQuant::fileMeanTiles(uint32_t tiles) const
{
    const TVQSettings &s = VQSettings;
    const size_t cells = size_t(std::max(0, s.ImageTileCount));
    tiles = std::min<uint32_t>(tiles, uint32_t(s.Tileset.size()));
    if (!keptPictureFits() || s.TileMap.size() < cells || s.TileWeights.size() < cells)
        return {};
    // Finished tiles hold palette indices in their flags: 0 is a kept background there too.
    std::vector<TVQTile> result(s.Tileset.begin(), s.Tileset.begin() + ptrdiff_t(tiles));
    for (TVQTile &tile : result) {
        for (TVQPixel &p : tile)
            p.Flag = s.PreserveBackground && p.Flag == 0 ? 0 : 1;
    }
    return fileCentroids(
        std::vector<uint32_t>(s.TileMap.begin(), s.TileMap.begin() + ptrdiff_t(cells)),
        std::move(result));
}

void VectorQuant::moveUnderusedEntries(std::vector<uint32_t> &map,
                                       std::vector<TVQTile> &means) const
{
    const TVQSettings &s = VQSettings;
    const size_t cells = map.size();
    const uint32_t count = uint32_t(means.size());
    const uint32_t fixed = s.ReserveBlank ? 1 : 0;
    const bool mirrored = s.TileMode == TileMode256;
    const int orientations = mirrored ? 4 : 1;
    const Kernels &kernel = kernels();
    const int threads = jobThreads();
    SearchTiles search;
    search.assign(means);

    // The least distance from a cell's orientations to a tile, and the flip part that gives it.
    const auto nearestOrientation = [&](const Orientations &cell, const PlanarTile &tile,
                                        uint32_t &flip) {
        uint32_t best = UINT32_MAX;
        for (int o = 0; o < orientations; ++o) {
            const uint32_t d = kernel.distance(cell.o[o], tile, best);
            if (d < best) {
                best = d;
                flip = orientationFlip(o);
            }
        }
        return best;
    };

    // Per entry, the entry nearest to it: where its cells go when it moves.
    std::vector<uint32_t> other(count, 0);
    workerpool::inBlocks(threads, count, 16, [&](size_t from, size_t to) {
        Scratch scratch(search.table);
        for (size_t k = from; k < to; ++k) {
            kernel.orientations(means[k], mirrored, scratch.search.cell);
            TVQPixel average;
            TileAverage(means[k], average);
            uint32_t best = UINT32_MAX;
            uint32_t entry = k == 0 ? 1 : 0;
            searchNearer(kernel, search, scratch, average, mirrored, uint32_t(k), best, entry);
            other[k] = entry & MapIndexMask;
        }
    });

    // Per cell, its weighted distance to its entry and to its entry's nearest other entry.
    std::vector<uint64_t> own(cells), moved(cells);
    std::vector<uint32_t> movedFlip(cells, 0);
    workerpool::inBlocks(threads, cells, 64, [&](size_t from, size_t to) {
        Orientations cell;
        for (size_t t = from; t < to; ++t) {
            kernel.orientations(fileTile(t), mirrored, cell);
            const uint32_t k = map[t] & MapIndexMask;
            own[t] = uint64_t(kernel.distance(cell.o[orientationIndex(map[t] & FlipMask)],
                                              search.planes[k], UINT32_MAX))
                     << s.TileWeights[t];
            moved[t] = uint64_t(nearestOrientation(cell, search.planes[other[k]], movedFlip[t]))
                       << s.TileWeights[t];
        }
    });

    // Per entry: its cells, the cost of its cells (distortion) and what moving them to the
    // nearest other entry would add (its use).
    std::vector<uint32_t> first(size_t(count) + 1, 0);
    for (const uint32_t e : map)
        ++first[(e & MapIndexMask) + 1];
    for (size_t k = 0; k < count; ++k)
        first[k + 1] += first[k];
    std::vector<uint32_t> members(cells);
    std::vector<uint64_t> distortion(count, 0), use(count, 0);
    {
        std::vector<uint32_t> next(first.begin(), first.end() - 1);
        for (size_t t = 0; t < cells; ++t) {
            const uint32_t k = map[t] & MapIndexMask;
            members[next[k]++] = uint32_t(t);
            distortion[k] += own[t];
            use[k] += moved[t] > own[t] ? moved[t] - own[t] : 0;
        }
    }

    // The entries of least use move into the clusters of most distortion, each of those split
    // in two by a few rounds of two-means, where that lowers the sum (entries of equal figures
    // in position order). Each entry takes part in one move at most.
    std::vector<uint32_t> lows, highs;
    for (uint32_t k = fixed; k < count; ++k) {
        lows.push_back(k);
        if (first[k + 1] - first[k] >= 2)
            highs.push_back(k);
    }
    // (std::stable_sort's buffer trips AddressSanitizer with this compiler's library: the
    // positions break the ties instead.)
    std::sort(lows.begin(), lows.end(),
              [&](uint32_t a, uint32_t b) { return use[a] != use[b] ? use[a] < use[b] : a < b; });
    std::sort(highs.begin(), highs.end(), [&](uint32_t a, uint32_t b) {
        return distortion[a] != distortion[b] ? distortion[a] > distortion[b] : a < b;
    });
    // Two-means over an entry's cells, from its mean and its cell drawn worst: the halves, each
    // cell's half (top bit) and flip part, and the weighted sum of the distances.
    struct Split
    {
        std::array<TVQTile, 2> halves;
        std::vector<uint32_t> choice;
        uint64_t cost = 0;
    };
    const auto split = [&](uint32_t h, Split &out) {
        const uint32_t *cluster = members.data() + first[h];
        const size_t size = first[h + 1] - first[h];
        uint32_t worst = cluster[0];
        for (size_t c = 1; c < size; ++c) {
            if (own[cluster[c]] > own[worst])
                worst = cluster[c];
        }
        out.halves = {means[h], means[h]};
        PixelSums seed;
        seed.add(fileTile(worst), map[worst], 1);
        seed.centroid(out.halves[1], s.PreserveBackground, s.BackgroundColor);
        out.choice.resize(size);
        constexpr int SplitRounds = 3;
        for (int round = 0;; ++round) {
            std::array<PlanarTile, 2> planes;
            toPlanar(out.halves[0], 0, planes[0]);
            toPlanar(out.halves[1], 0, planes[1]);
            std::array<PixelSums, 2> sums;
            out.cost = 0;
            for (size_t c = 0; c < size; ++c) {
                const uint32_t t = cluster[c];
                const TVQTile file = fileTile(t);
                Orientations cell;
                kernel.orientations(file, mirrored, cell);
                uint32_t flips[2] = {0, 0};
                const uint32_t d0 = nearestOrientation(cell, planes[0], flips[0]);
                const uint32_t d1 = nearestOrientation(cell, planes[1], flips[1]);
                const int half = d1 < d0 ? 1 : 0;
                out.choice[c] = uint32_t(half) << 31 | flips[half];
                out.cost += uint64_t(half ? d1 : d0) << s.TileWeights[t];
                sums[size_t(half)].add(file, flips[half], uint64_t(1) << s.TileWeights[t]);
            }
            if (round == SplitRounds)
                break;
            sums[0].centroid(out.halves[0], s.PreserveBackground, s.BackgroundColor);
            sums[1].centroid(out.halves[1], s.PreserveBackground, s.BackgroundColor);
        }
    };
    // The splits of the entries of most distortion, worked out a batch at a time on the worker
    // threads as the moves reach them; each depends on its entry alone.
    std::vector<Split> splits(highs.size());
    size_t splitsMade = 0;
    const auto splitOf = [&](size_t index) -> const Split & {
        if (index >= splitsMade) {
            const size_t end = std::min(highs.size(), index + 64);
            workerpool::inBlocks(threads, end - index, 1, [&](size_t from, size_t to) {
                for (size_t i = index + from; i < index + to; ++i)
                    split(highs[i], splits[i]);
            });
            splitsMade = end;
        }
        return splits[index];
    };

    std::vector<uint8_t> touched(count, 0);
    if (fixed)
        touched[0] = 1;
    const size_t maxMoves = std::max<size_t>(1, count / 8);
    size_t moves = 0, hi = 0;
    for (const uint32_t l : lows) {
        if (moves == maxMoves)
            break;
        if (touched[l] || touched[other[l]])
            continue;
        while (hi < highs.size() && (touched[highs[hi]] || highs[hi] == l || highs[hi] == other[l]))
            ++hi;
        if (hi == highs.size())
            break;
        const uint32_t h = highs[hi];
        if (use[l] >= distortion[h])
            break;
        const Split &halves = splitOf(hi++);
        if (halves.cost + use[l] >= distortion[h])
            continue;

        for (uint32_t m = first[l]; m < first[l + 1]; ++m) {
            const uint32_t t = members[m];
            map[t] = other[l] | movedFlip[t];
        }
        const uint32_t *cluster = members.data() + first[h];
        for (size_t c = 0; c < halves.choice.size(); ++c) {
            const uint32_t choice = halves.choice[c];
            map[cluster[c]] = ((choice >> 31) ? l : h) | (choice & FlipMask);
        }
        means[h] = halves.halves[0];
        means[l] = halves.halves[1];
        touched[l] = touched[h] = touched[other[l]] = 1;
        ++moves;
    }
}

void VectorQuant::RefineTilesToFileColors()
{
    TVQSettings &s = VQSettings;
    const size_t cells = size_t(std::max(0, s.ImageTileCount));
    const uint32_t tiles = std::min<uint32_t>(s.NumTiles, uint32_t(s.Tileset.size()));
    if (!m_nearest || isSixteenColorMode(s.TileMode) || tiles < 2 || !keptPictureFits() ||
        s.TileMap.size() < cells || s.TileWeights.size() < cells)
        return;
    const bool mirrored = s.TileMode == TileMode256;
    const Kernels &kernel = kernels();
    const uint32_t fixed = s.ReserveBlank ? 1 : 0;
    const int threads = jobThreads();

    std::vector<uint32_t> map(s.TileMap.begin(), s.TileMap.begin() + ptrdiff_t(cells));
    std::vector<TVQTile> means = fileCentroids(
        map, std::vector<TVQTile>(s.Tileset.begin(), s.Tileset.begin() + ptrdiff_t(tiles)));
    SearchTiles search;

    // Every cell to its nearest entry; returns the sum of their weighted distances.
    const auto assign = [&] {
        search.assign(means);
        std::atomic<uint64_t> total{0};
        workerpool::inBlocks(threads, cells, 16, [&](size_t from, size_t to) {
            Scratch scratch(search.table);
            uint64_t sum = 0;
            for (size_t t = from; t < to; ++t) {
                const TVQTile file = fileTile(t);
                kernel.orientations(file, mirrored, scratch.search.cell);
                TVQPixel average;
                TileAverage(file, average);
                const uint32_t d = nearestEntry(kernel, search, scratch, average, mirrored, map[t]);
                sum += uint64_t(d) << s.TileWeights[t];
            }
            total.fetch_add(sum, std::memory_order_relaxed);
        });
        return total.load();
    };

    // The windows are kept alive between the steps (a stop is not honoured here: the map is
    // whole after every step).
    uint64_t bestTotal = assign();
    pump();
    std::vector<uint32_t> bestMap = map;
    for (int round = 0; round < RefineRounds; ++round) {
        means = fileCentroids(map, std::move(means));
        moveUnderusedEntries(map, means);
        pump();
        const uint64_t total = assign();
        pump();
        if (total >= bestTotal)
            break;
        bestTotal = total;
        bestMap = map;
    }
    means = fileCentroids(bestMap, std::move(means));

    // The entries at the console colours nearest to their means, and the histogram of the
    // colours the cells show.
    std::vector<uint64_t> shown(tiles, 0);
    for (size_t t = 0; t < cells; ++t) {
        s.TileMap[t] = bestMap[t];
        shown[bestMap[t] & MapIndexMask] += uint64_t(1) << s.TileWeights[t];
    }
    ColorHistogram.fill(0);
    for (uint32_t k = 0; k < tiles; ++k) {
        for (int i = 0; i < TilePixels; ++i) {
            TVQPixel &p = s.Tileset[k][size_t(i)];
            if (k >= fixed) {
                const TVQPixel &m = means[k][size_t(i)];
                p = TVQPixel{nearestChannel(m.R), nearestChannel(m.G), nearestChannel(m.B), m.Flag};
            }
            if (shown[k] != 0)
                ColorHistogram[colorKey(p.R, p.G, p.B)] += uint32_t(shown[k]);
        }
    }
}

uint32_t VectorQuant::RemapToFileColors()
{
    TVQSettings &s = VQSettings;
    const size_t cells = size_t(std::max(0, s.ImageTileCount));
    const uint32_t tiles = std::min<uint32_t>(s.NumTiles, uint32_t(s.Tileset.size()));
    if (!m_nearest || isSixteenColorMode(s.TileMode) || tiles == 0 || !keptPictureFits() ||
        s.TileMap.size() < cells || s.TileWeights.size() < cells)
        return 0;
    const bool mirrored = s.TileMode == TileMode256;
    const Kernels &kernel = kernels();

    // The finished tiles as drawn: their entries' colours, flagged colour or kept background
    // as the picture's cells are.
    std::vector<TVQTile> drawn(s.Tileset.begin(), s.Tileset.begin() + ptrdiff_t(tiles));
    for (TVQTile &tile : drawn) {
        for (TVQPixel &p : tile)
            p.Flag = s.PreserveBackground && p.Flag == 0 ? 0 : 1;
    }
    SearchTiles search;
    search.assign(drawn);

    std::vector<uint32_t> map(s.TileMap.begin(), s.TileMap.begin() + ptrdiff_t(cells));
    std::vector<uint64_t> cost(cells, 0);
    workerpool::inBlocks(jobThreads(), cells, 16, [&](size_t from, size_t to) {
        Scratch scratch(search.table);
        for (size_t t = from; t < to; ++t) {
            const TVQTile file = fileTile(t);
            kernel.orientations(file, mirrored, scratch.search.cell);
            TVQPixel average;
            TileAverage(file, average);
            cost[t] = uint64_t(nearestEntry(kernel, search, scratch, average, mirrored, map[t]))
                      << s.TileWeights[t];
        }
    });

    std::vector<uint32_t> users(tiles, 0);
    for (size_t t = 0; t < cells; ++t)
        ++users[map[t] & MapIndexMask];

    // Entries left without a cell go to the cells drawn worst, worst first (the first cell of
    // equal costs), each only from an entry it shares. A reserved blank entry stays as it is.
    std::vector<uint32_t> order(cells);
    std::iota(order.begin(), order.end(), 0u);
    std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
        return cost[a] != cost[b] ? cost[a] > cost[b] : a < b;
    });
    size_t next = 0;
    for (uint32_t k = s.ReserveBlank ? 1 : 0; k < tiles; ++k) {
        if (users[k] != 0)
            continue;
        while (next < cells &&
               (cost[order[next]] == 0 || users[map[order[next]] & MapIndexMask] < 2))
            ++next;
        if (next == cells)
            break;
        const uint32_t t = order[next++];
        --users[map[t] & MapIndexMask];
        ++users[k];
        map[t] = k;
        // The cell's own colours and flags; they are quantized with the rest of the tiles.
        s.Tileset[k] = fileTile(t);
        for (TVQPixel &p : s.Tileset[k]) {
            if (p.Flag == 0)
                p = s.BackgroundColor;
        }
    }
    uint32_t changed = 0;
    for (size_t t = 0; t < cells; ++t) {
        changed += map[t] != s.TileMap[t] ? 1 : 0;
        s.TileMap[t] = map[t];
    }
    return changed;
}
