// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers

#include "engine/distances.h"
#include "engine/tilepass.h"
#include "engine/tilesearch.h"
#include "engine/vectorquant.h"
#include "engine/workerpool.h"

#include <algorithm>
#include <atomic>
#include <vector>

using namespace tilesearch;

// The sweep places entries in first-use order: positions below n hold placed entries, which
// never move or change again; the entries at n and above are shuffled by every placement.
//
// A cell's search runs over the positions in order, so its unmirrored sweep over the placed
// positions 0..p-1 gives the same best, whatever happened at p and above. If no entry outside
// those positions passes the average gate against that best, none is ever looked at (the best
// only falls), and the mirrored sweep sees the placed positions only, also in a fixed order:
// the result is then known from the placed entries alone, and it names a placed entry, so it
// changes nothing. The threads work that out for a run of cells against the positions placed so
// far; the calling thread then sweeps the run in order, searching again only the cells for which
// it did not hold.

namespace {

struct Guess
{
    uint32_t entry;  // the cell's result, when known
    uint32_t bestU;  // best of the unmirrored sweep over positions below prefix
    uint32_t cU;     // its position
    uint32_t prefix; // placed positions the guess was made on
    bool known;
};

struct MapSearch
{
    const TVQSettings &s;
    const Kernels &k;
    bool mirrored;
    std::vector<PlanarTile> tiles;
    AverageTable averages;

    using Scratch = SearchScratch;

    MapSearch(const TVQSettings &settings, uint32_t entries)
        : s(settings), k(kernels()), mirrored(settings.TileMode <= TileMode256), tiles(entries)
    {
        for (uint32_t t = 0; t < entries; ++t)
            toPlanar(s.Tileset[t], 0, tiles[t]);
        averages.assign(s.TilesetAverages, entries);
    }

    void prepare(Scratch &scratch) const { scratch.prepare(averages); }

    // The mirrored sweep over the candidates below `end`; the mirrored orientations of the cell
    // are made when the first candidate needs them.
    void mirroredSweep(int32_t j, Scratch &sc, size_t found, uint32_t end, uint32_t &best,
                       uint32_t &c, uint32_t &f) const
    {
        if (!mirrored)
            return;
        bool haveMirrored = false;
        for (size_t i = 0; i < found; ++i) {
            const uint32_t l = sc.candidates[i];
            if (l >= end)
                break;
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
                    }
                }
            }
        }
    }

    // The whole search of cell j against the positions as they stand. With a guess, its
    // unmirrored sweep over the positions below guess.prefix is taken as done.
    uint32_t search(int32_t j, const Guess *guess, Scratch &sc) const
    {
        k.orientations(s.ImageTiles[size_t(j)], false, sc.cell);
        uint32_t from, best, c;
        if (guess && guess->prefix > 0) {
            from = guess->prefix;
            best = guess->bestU;
            c = guess->cU;
        } else {
            // Position 0 passes the gate against the starting best of 2^32 - 1.
            best = k.distance(sc.cell.o[0], tiles[0], UINT32_MAX);
            c = 0;
            from = 1;
        }
        uint32_t f = 0;
        const size_t found = k.candidates(averages, s.ImageAverages[size_t(j)], best,
                                          sc.estimates.data(), sc.candidates.data());
        for (size_t i = 0; i < found; ++i) {
            const uint32_t l = sc.candidates[i];
            if (l >= from && sc.estimates[l] <= best) {
                const uint32_t d = k.distance(sc.cell.o[0], tiles[l], best);
                if (d < best) {
                    best = d;
                    c = l;
                }
            }
        }
        mirroredSweep(j, sc, found, UINT32_MAX, best, c, f);
        return c | f;
    }

    // The guess for cell j from the placed positions 0..prefix-1 (see the top of the file).
    Guess guess(int32_t j, uint32_t prefix, Scratch &sc) const
    {
        k.orientations(s.ImageTiles[size_t(j)], false, sc.cell);
        uint32_t best = k.distance(sc.cell.o[0], tiles[0], UINT32_MAX);
        uint32_t c = 0;
        const size_t found = k.candidates(averages, s.ImageAverages[size_t(j)], best,
                                          sc.estimates.data(), sc.candidates.data());
        size_t i = 0;
        for (; i < found && sc.candidates[i] < prefix; ++i) {
            const uint32_t l = sc.candidates[i];
            if (l != 0 && sc.estimates[l] <= best) {
                const uint32_t d = k.distance(sc.cell.o[0], tiles[l], best);
                if (d < best) {
                    best = d;
                    c = l;
                }
            }
        }
        Guess g{0, best, c, prefix, true};
        for (; i < found; ++i) {
            if (sc.estimates[sc.candidates[i]] <= best) {
                g.known = false;
                return g;
            }
        }
        uint32_t f = 0;
        mirroredSweep(j, sc, found, prefix, best, c, f);
        g.entry = c | f;
        return g;
    }
};

// Cells guessed per round; the first rounds are short, while few entries are placed.
constexpr int32_t RoundCells = 1024;
constexpr int32_t FirstRoundCells = 64;
constexpr int32_t GuessBlock = 16;

} // namespace

void VectorQuant::FinalizeMap()
{
    TVQSettings &s = VQSettings;
    for (uint32_t k = 0; k <= LastTile; ++k)
        TileAverage(s.Tileset[k], s.TilesetAverages[k]);

    ColorHistogram.fill(0);
    uint32_t n = s.ReserveBlank ? 1 : 0; // next free position of the first-use order
    uint64_t pumpCounter = 0;
    const uint32_t entries = LastTile + 1;
    const int32_t cells = s.ImageTileCount;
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
            search.averages.swap(c, n);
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

    int threads = workerpool::resolveThreadCount(m_threads);
    if (uint64_t(cells) * entries < 32768) // too little for the helpers to pay off
        threads = 1;
    if (threads == 1) {
        for (int32_t j = 0; j < cells; ++j)
            commit(j, search.search(j, nullptr, scratch));
    } else {
        std::vector<Guess> guesses(size_t(std::min(cells, RoundCells)));
        int32_t roundCells = FirstRoundCells;
        for (int32_t j0 = 0; j0 < cells;
             j0 += roundCells, roundCells = std::min(RoundCells, 2 * roundCells)) {
            const int32_t j1 = std::min(cells, j0 + roundCells);
            const uint32_t prefix = n;
            std::atomic<int32_t> next{j0};
            workerpool::run(
                std::min<int>(threads, (j1 - j0 + GuessBlock - 1) / GuessBlock), [&](int) {
                    MapSearch::Scratch sc;
                    search.prepare(sc);
                    for (;;) {
                        const int32_t b = next.fetch_add(GuessBlock, std::memory_order_relaxed);
                        if (b >= j1)
                            break;
                        for (int32_t j = b; j < std::min(j1, b + GuessBlock); ++j)
                            guesses[size_t(j - j0)] =
                                prefix > 0 ? search.guess(j, prefix, sc) : Guess{0, 0, 0, 0, false};
                    }
                });
            for (int32_t j = j0; j < j1; ++j) {
                const Guess &g = guesses[size_t(j - j0)];
                commit(j, g.known ? g.entry : search.search(j, &g, scratch));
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
