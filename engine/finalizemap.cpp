// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers

#include "engine/distances.h"
#include "engine/tilepass.h"
#include "engine/tilesearch.h"
#include "engine/vectorquant.h"
#include "support/workerpool.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <vector>

using namespace tilesearch;

// The sweep places entries in first-use order: positions below n hold placed entries, which
// never move or change again; the entries at n and above are shuffled by every placement, and an
// entry is stored in the orientation its first cell shows it in.
//
// The order in which a cell's search meets the entries depends on the placements before it, its
// result mostly does not. Let D be the smallest distance from the cell to any entry in any
// orientation, and the members the (entry, orientation) pairs at D; neither depends on the
// arrangement. The search is strict and never gets below D, so the first member it meets wins,
// and it surely meets each member whose average estimate is at most D (the best is at least D
// all along). If some member is an entry as stored, the unmirrored sweep ends on the first of
// those by position; otherwise the mirrored sweep ends on the first member by position and
// orientation applied. A member before that winner whose estimate is above D may or may not be
// met, depending on the best at that moment; such a cell is searched the plain way, and that
// search may stop as soon as its best is D. The helper threads work out D and the members of
// every cell ahead of the calling thread, which commits the cells in order and only has to look
// at the positions and stored orientations of the members.

namespace {

// What a cell's search comes to, from the entries as they were before the sweep: the smallest
// distance D and every (entry, orientation) that reaches it, unless there are too many.
struct Minimum
{
    static constexpr int MaxMembers = 6;
    static constexpr uint32_t EntryBits = 0x00FFFFFF;
    static constexpr uint32_t EstimateOk = 0x80000000; // its average estimate is at most D
    uint32_t d;
    uint32_t count; // 0: more than MaxMembers
    // entry | orientationFlip(orientation index) | EstimateOk
    uint32_t member[MaxMembers];
};
static_assert((Minimum::EntryBits & (FlipMask | Minimum::EstimateOk)) == 0);

struct MapSearch
{
    const TVQSettings &s;
    const Kernels &k;
    bool mirrored;
    std::vector<PlanarTile> tiles; // by position
    AverageTable averages;         // by position
    // For the minima: the entries as they were before the sweep, their sums and averages.
    std::vector<PlanarTile> entryTiles;
    SumTable sums;
    std::vector<TVQPixel> entryAverages;
    // Where each entry stands and the orientation it is stored in, and the entry at each
    // position.
    std::vector<uint32_t> positionOf, entryAt;
    std::vector<uint8_t> storedAs;

    using Scratch = SearchScratch;

    MapSearch(const TVQSettings &settings, uint32_t entries)
        : s(settings), k(kernels()), mirrored(settings.TileMode <= TileMode256), tiles(entries)
    {
        for (uint32_t t = 0; t < entries; ++t)
            toPlanar(s.Tileset[t], 0, tiles[t]);
        averages.assign(s.TilesetAverages, entries);
        entryTiles = tiles;
        sums.assign(s.Tileset, entries);
        entryAverages.assign(s.TilesetAverages.begin(), s.TilesetAverages.begin() + entries);
        positionOf.resize(entries);
        entryAt.resize(entries);
        for (uint32_t t = 0; t < entries; ++t)
            positionOf[t] = entryAt[t] = t;
        storedAs.assign(entries, 0);
    }

    void prepare(Scratch &scratch) const { scratch.prepare(averages); }

    // The entry at position c is placed at position n (c >= n) in orientation o; the one at n
    // goes to c.
    void place(uint32_t c, uint32_t n, int o)
    {
        averages.swap(c, n);
        const uint32_t placed = entryAt[c], other = entryAt[n];
        storedAs[placed] = uint8_t(o);
        entryAt[n] = placed;
        entryAt[c] = other;
        positionOf[placed] = n;
        positionOf[other] = c;
    }

    // The minimum of cell j (see the top of the file), starting from its entry of the passes.
    Minimum minimum(int32_t j, Scratch &sc) const
    {
        const int orientations = mirrored ? 4 : 1;
        k.orientations(s.ImageTiles[size_t(j)], mirrored, sc.cell);
        const uint32_t e = s.TileMap[size_t(j)];
        uint32_t e0 = e & MapIndexMask;
        int o0 = mirrored ? orientationIndex(e) : 0;
        if (e0 >= entryTiles.size())
            e0 = 0, o0 = 0;
        Minimum m{k.distance(sc.cell.o[o0], entryTiles[e0], UINT32_MAX), 1, {}};
        m.member[0] = e0 | orientationFlip(o0);
        // The entries whose bound from the sums lets them reach the best so far.
        uint32_t *bound = sc.estimates.data();
        const size_t found = k.bounded(sums, tileSums(s.ImageTiles[size_t(j)]), m.d, bound,
                                       sc.candidates.data());
        for (size_t i = 0; i < found; ++i) {
            const uint32_t t = sc.candidates[i];
            if (bound[t] > m.d)
                continue;
            for (int o = 0; o < orientations; ++o) {
                if (t == e0 && o == o0)
                    continue;
                // A distance equal to the minimum must come out whole.
                const uint32_t d = k.distance(sc.cell.o[o], entryTiles[t], m.d + 1);
                if (d < m.d) {
                    m.d = d;
                    m.count = 1;
                    m.member[0] = t | orientationFlip(o);
                } else if (d == m.d && m.count != 0) {
                    if (m.count == Minimum::MaxMembers)
                        m.count = 0;
                    else
                        m.member[m.count++] = t | orientationFlip(o);
                }
            }
        }
        const TVQPixel &avg = s.ImageAverages[size_t(j)];
        for (uint32_t i = 0; i < m.count; ++i) {
            if (AverageDistance(avg, entryAverages[m.member[i] & Minimum::EntryBits]) <= m.d)
                m.member[i] |= Minimum::EstimateOk;
        }
        return m;
    }

    // The cell's result from its minimum and the arrangement as it stands, or false when the
    // plain search must tell.
    bool decide(const Minimum &m, uint32_t &result) const
    {
        if (m.count == 0)
            return false;
        // The unmirrored sweep: members stored as they reach D. The first by position that
        // passes the estimate wins, unless one before it does not pass (position 0 is always
        // met unmirrored).
        uint32_t win = UINT32_MAX, doubtful = UINT32_MAX;
        bool unmirrored = false;
        for (uint32_t i = 0; i < m.count; ++i) {
            const uint32_t t = m.member[i] & Minimum::EntryBits;
            const int o = orientationIndex(m.member[i]);
            if (o != storedAs[t])
                continue;
            unmirrored = true;
            const uint32_t p = positionOf[t];
            if ((m.member[i] & Minimum::EstimateOk) || p == 0)
                win = std::min(win, p);
            else
                doubtful = std::min(doubtful, p);
        }
        if (unmirrored) {
            if (win == UINT32_MAX || doubtful < win)
                return false;
            result = win;
            return true;
        }
        // The mirrored sweep, in the order (position, orientation applied to the stored tile).
        uint64_t winKey = UINT64_MAX, doubtfulKey = UINT64_MAX;
        for (uint32_t i = 0; i < m.count; ++i) {
            const uint32_t t = m.member[i] & Minimum::EntryBits;
            const int applied = orientationIndex(m.member[i]) ^ storedAs[t];
            const uint64_t key = uint64_t(positionOf[t]) << 2 | uint64_t(applied);
            if (m.member[i] & Minimum::EstimateOk)
                winKey = std::min(winKey, key);
            else
                doubtfulKey = std::min(doubtfulKey, key);
        }
        if (winKey == UINT64_MAX || doubtfulKey < winKey)
            return false;
        result = uint32_t(winKey >> 2) | orientationFlip(int(winKey & 3));
        return true;
    }

    // The whole search of cell j against the positions as they stand. No distance is below
    // floor (a cell's minimum, or 0), and the search is strict: once the best reaches the floor,
    // nothing that follows changes the result.
    uint32_t search(int32_t j, Scratch &sc, uint32_t floor) const
    {
        k.orientations(s.ImageTiles[size_t(j)], false, sc.cell);
        // Position 0 passes the gate against the starting best of 2^32 - 1.
        uint32_t best = k.distance(sc.cell.o[0], tiles[0], UINT32_MAX);
        uint32_t c = 0;
        if (best == floor)
            return c;
        const size_t found = k.candidates(averages, s.ImageAverages[size_t(j)], best,
                                          sc.estimates.data(), sc.candidates.data(), nullptr);
        for (size_t i = 0; i < found; ++i) {
            const uint32_t l = sc.candidates[i];
            if (l >= 1 && sc.estimates[l] <= best) {
                const uint32_t d = k.distance(sc.cell.o[0], tiles[l], best);
                if (d < best) {
                    best = d;
                    c = l;
                    if (best == floor)
                        return c;
                }
            }
        }
        if (!mirrored)
            return c;
        uint32_t f = 0;
        bool haveMirrored = false;
        for (size_t i = 0; i < found; ++i) {
            const uint32_t l = sc.candidates[i];
            if (sc.estimates[l] <= best) {
                if (!haveMirrored) {
                    k.orientations(s.ImageTiles[size_t(j)], true, sc.cell);
                    haveMirrored = true;
                }
                for (int m = 1; m < 4; ++m) {
                    const uint32_t d = k.distance(sc.cell.o[m], tiles[l], best);
                    if (d < best) {
                        best = d;
                        c = l;
                        f = orientationFlip(m);
                        if (best == floor)
                            return c | f;
                    }
                }
            }
        }
        return c | f;
    }
};

// Cells whose minima a thread works out at a time.
constexpr int32_t MinimumBlock = 8;

} // namespace

void VectorQuant::FinalizeMap()
{
    // The tile passes are over: what they kept from pass to pass is given back.
    m_tilePass.release();
    TVQSettings &s = VQSettings;
    for (uint32_t k = 0; k <= LastTile; ++k)
        TileAverage(s.Tileset[k], s.TilesetAverages[k]);

    ColorHistogram.fill(0);
    uint32_t n = s.ReserveBlank ? 1 : 0; // next free position of the first-use order
    uint64_t pumpCounter = 0;
    const uint32_t entries = LastTile + 1;
    const int32_t cells = s.ImageTileCount;
    const int32_t blocks = (cells + MinimumBlock - 1) / MinimumBlock;
    int threads = std::min(jobThreads(), int(blocks));
    if (uint64_t(cells) * entries < 32768) // too little for the helpers to pay off
        threads = 1;
    MapSearch search(s, entries);
    MapSearch::Scratch scratch;
    search.prepare(scratch);
    TVQTile moved;
    // Summed weights of the cells that show each position; the histogram is made from them at
    // the end, since a position's tile does not change once a cell has used it.
    std::vector<uint32_t> shownWeight(entries, 0);

    const auto commit = [&](int32_t j, uint32_t result) {
        uint32_t c = result & MapIndexMask;
        uint32_t f = result & FlipMask;
        // First use: store the entry at the next free position, as this cell shows it.
        if (c >= n) {
            moved = s.Tileset[c];
            s.Tileset[c] = s.Tileset[n];
            search.tiles[c] = search.tiles[n];
            const int m = flipXor(f);
            for (int i = 0; i < TilePixels; ++i)
                s.Tileset[n][size_t(i)] = moved[size_t(i ^ m)];
            toPlanar(s.Tileset[n], 0, search.tiles[n]);
            std::swap(s.TilesetAverages[c], s.TilesetAverages[n]);
            search.place(c, n, orientationIndex(f));
            c = n;
            ++n;
            f = 0;
        }
        s.TileMap[size_t(j)] = c | f;
        shownWeight[c] += 1u << s.TileWeights[size_t(j)];

        pumpCounter += s.NumTiles;
        if (pumpCounter > uint64_t(cells)) {
            pump();
            pumpCounter -= uint64_t(cells);
        }
    };

    const auto resolve = [&](int32_t j, const Minimum &m) {
        uint32_t result;
        return search.decide(m, result) ? result : search.search(j, scratch, m.d);
    };

    if (threads == 1) {
        for (int32_t j = 0; j < cells; ++j)
            commit(j, resolve(j, search.minimum(j, scratch)));
    } else {
        // Every thread works out the minima of the blocks of cells it takes, in order; the
        // calling thread commits the blocks in order, and takes blocks too whenever the next one
        // to commit is not ready. The minima read only what the sweep does not change; the map
        // entries they start from are read before the calling thread writes them.
        std::vector<Minimum> minima(static_cast<size_t>(cells));
        std::unique_ptr<std::atomic<uint8_t>[]> ready(new std::atomic<uint8_t>[size_t(blocks)]);
        for (int32_t b = 0; b < blocks; ++b)
            ready[size_t(b)].store(0, std::memory_order_relaxed);
        std::atomic<int32_t> nextBlock{0};
        std::atomic<bool> over{false};
        workerpool::WaitPoint blockReady;
        const auto workOut = [&](int32_t b, MapSearch::Scratch &sc) {
            const int32_t j0 = b * MinimumBlock;
            for (int32_t j = j0; j < std::min(cells, j0 + MinimumBlock); ++j)
                minima[size_t(j)] = search.minimum(j, sc);
            ready[size_t(b)].store(1, std::memory_order_release);
            blockReady.notify();
        };
        workerpool::run(threads, [&](int index) {
            if (index != 0) {
                MapSearch::Scratch sc;
                search.prepare(sc);
                for (int32_t b; !over.load(std::memory_order_relaxed) &&
                                (b = nextBlock.fetch_add(1, std::memory_order_relaxed)) < blocks;)
                    workOut(b, sc);
                return;
            }
            // However this thread leaves (the end, an exception from the pump), the helpers
            // stop taking blocks.
            struct Release
            {
                std::atomic<bool> &over;
                ~Release() { over.store(true, std::memory_order_relaxed); }
            } release{over};
            for (int32_t b = 0; b < blocks;) {
                if (ready[size_t(b)].load(std::memory_order_acquire)) {
                    const int32_t j0 = b * MinimumBlock;
                    for (int32_t j = j0; j < std::min(cells, j0 + MinimumBlock); ++j)
                        commit(j, resolve(j, minima[size_t(j)]));
                    ++b;
                    continue;
                }
                const int32_t mine = nextBlock.fetch_add(1, std::memory_order_relaxed);
                if (mine < blocks) {
                    workOut(mine, scratch);
                    continue;
                }
                blockReady.waitUntil(
                    [&] { return ready[size_t(b)].load(std::memory_order_acquire) != 0; });
            }
        });
    }

    // Each entry at console colours: the top five bits of the tile passes' colours, or with
    // nearest colours the console colour nearest to the mean of the file colours it draws in
    // the cells that now show it.
    if (m_nearest) {
        const std::vector<TVQTile> means = fileMeanTiles(n);
        for (uint32_t k = 0; k < uint32_t(means.size()); ++k) {
            for (int i = 0; i < TilePixels; ++i) {
                const TVQPixel &m = means[k][size_t(i)];
                s.Tileset[k][size_t(i)] = TVQPixel{nearestChannel(m.R), nearestChannel(m.G),
                                                   nearestChannel(m.B), m.Flag};
            }
        }
    }
    for (uint32_t k = 0; k < n; ++k) {
        if (shownWeight[k] == 0)
            continue;
        for (const TVQPixel &p : s.Tileset[k])
            ColorHistogram[colorKey(p.R, p.G, p.B)] += shownWeight[k];
    }
    s.NumTiles = n;
    for (uint32_t k = 0; k < n; ++k) {
        for (TVQPixel &p : s.Tileset[k])
            Expand5To8(p);
    }
}
