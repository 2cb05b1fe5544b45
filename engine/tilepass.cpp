// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers

#include "engine/tilepass.h"

#include "engine/distances.h"
#include "engine/tilesearch.h"
#include "engine/workerpool.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <vector>

void TileAverage(const TVQTile &tile, TVQPixel &average)
{
    uint32_t r = 0, g = 0, b = 0, flags = 0;
    for (const TVQPixel &p : tile) {
        r += p.R;
        g += p.G;
        b += p.B;
        flags += p.Flag;
    }
    average = TVQPixel{uint8_t(r >> 6), uint8_t(g >> 6), uint8_t(b >> 6), uint8_t(flags >= 32)};
}

void AccumulateTile(TVQCluster &acc, const TVQTile &tile, uint32_t flip, uint8_t level)
{
    const uint64_t w = uint64_t(1) << level;
    acc.Weight += w;
    const int m = flipXor(flip);
    for (int i = 0; i < TilePixels; ++i) {
        const TVQPixel &s = tile[i ^ m];
        if (s.Flag != 0) {
            TVQPixelSum &sum = acc.PixelSums[i];
            sum.SumR += s.R * w;
            sum.SumG += s.G * w;
            sum.SumB += s.B * w;
            sum.Count += s.Flag * w;
        }
    }
}

void CentroidTile(const TVQCluster &acc, TVQTile &dest, bool preserveBackground,
                  const TVQPixel &backgroundColor)
{
    for (int i = 0; i < TilePixels; ++i) {
        const TVQPixelSum &sum = acc.PixelSums[i];
        if (preserveBackground) {
            if (2 * sum.Count < acc.Weight) {
                dest[i] = TVQPixel{backgroundColor.R, backgroundColor.G, backgroundColor.B, 0};
            } else {
                dest[i] = TVQPixel{uint8_t(sum.SumR / sum.Count), uint8_t(sum.SumG / sum.Count),
                                   uint8_t(sum.SumB / sum.Count), 1};
            }
        } else {
            dest[i] = TVQPixel{uint8_t(sum.SumR / acc.Weight), uint8_t(sum.SumG / acc.Weight),
                               uint8_t(sum.SumB / acc.Weight), 1};
        }
    }
}

namespace {

using namespace tilesearch;

// A cell's search result: the new map entry and its distance (a full sum), and a reach that
// no other entry comes within: as long as none of them is made again, the search, starting from
// a best no farther than the reach, takes none of them in any orientation (the gate turns it
// away, or its distance is not below the best).
struct CellResult
{
    uint32_t entry;
    uint32_t best;
    uint32_t reach;
};

// The least distance of the entries other than the best one so far, and of the best one in its
// other orientations: when another entry takes the best, the best one's join the others.
struct LeastOfOthers
{
    uint32_t others = UINT32_MAX;
    uint32_t ofBest = UINT32_MAX;

    void add(uint32_t d, bool ofBestEntry)
    {
        uint32_t &least = ofBestEntry ? ofBest : others;
        least = std::min(least, d);
    }
    // Before a distance below best takes the best: one of the best entry's, or another entry's.
    void passing(uint32_t best, bool ofBestEntry)
    {
        if (ofBestEntry) {
            ofBest = std::min(ofBest, best);
        } else {
            others = std::min({others, ofBest, best});
            ofBest = UINT32_MAX;
        }
    }
};

// Four flags to a cache line: a large picture has tens of thousands of blocks, and a thread
// searches a block for far longer than a flag's line takes to move. A block is done in the pass
// whose number its flag holds, so the flags are never cleared.
struct alignas(16) DoneFlag
{
    std::atomic<uint32_t> value{0};
};

// An entry's cells summed together by one thread: count cells in cell order, from first in the
// cells ordered by entry.
struct Piece
{
    uint32_t entry;
    uint32_t first;
    uint32_t count;
    int32_t partial; // -1: the entry's only piece, summed straight into its accumulator
    uint32_t split;  // else: the entry's index in split
};

// The working buffers of the tile passes, kept from pass to pass on the calling thread: a pass
// of a large picture would otherwise allocate and free several megabytes each time, and what
// the allocator keeps of them would decide the job's peak memory.
// A cell that came to an entry or left it (or changed its flip or level): its cell, and then its
// entry and level in the last pass.
struct Move
{
    int32_t cell;
    uint32_t then;
    uint8_t level;
};

struct PassBuffers
{
    std::vector<CellResult> results;
    std::unique_ptr<DoneFlag[]> done;
    size_t doneCount = 0;
    uint32_t pass = 0;           // the number the done flags of this pass are set to
    // The cells ordered by entry, in cell order within each entry: a counting sort over chunks
    // of the blocks, on every thread.
    std::vector<uint32_t> counts;      // per entry: its cells
    std::vector<uint32_t> entryStart;  // per entry: its first place in order, and the end
    std::vector<int32_t> order;        // per cell
    std::vector<uint32_t> chunkCounts; // per chunk, per entry: its cells, then its first place
    std::vector<uint8_t> touched; // per entry: a cell came or went, or changed its flip or level
    std::vector<std::vector<Move>> chunkMoves; // per chunk: its cells that moved
    std::vector<uint32_t> moveStart;           // per entry: its first place in moveCells
    std::vector<CellRef> moveCells;       // per entry: the cells that left it, then those that came
    std::vector<uint32_t> leaving;        // per entry: how many of them left
    std::vector<uint32_t> coming, leftAt; // per entry: where the next of them goes
    std::vector<uint8_t> resummed;        // per entry: summed from the last pass's sums
    std::vector<uint8_t> sameCentroid; // per entry: the memory made a centroid, the tile is it
    std::vector<Piece> pieces;         // of the entries summed in pieces
    std::vector<uint32_t> groups;      // first entry of each group of the others, and the entries
    // Per entry, what the re-seeding reads: copied out of the accumulators, whose lines were
    // written on every thread.
    std::vector<uint32_t> worst;
    std::vector<uint8_t> weighed;
    std::vector<uint32_t> split; // entries summed in pieces
    std::vector<uint32_t> firstPartial;
    std::unique_ptr<std::atomic<uint32_t>[]> remaining;
    size_t remainingCount = 0;
    std::vector<uint8_t> changed;      // per entry: made again for this pass
    std::vector<uint32_t> changedList; // the entries searchChanged tries
    std::vector<TVQPixel> changedPixels; // their averages, in the same order
    AverageTable changedAverages;        // the same as a table for the gate

    // Flags for blocks done in a pass, none of them set.
    DoneFlag *doneFlags(size_t blocks)
    {
        if (doneCount < blocks || pass == UINT32_MAX) {
            done.reset(new DoneFlag[blocks]);
            doneCount = blocks;
            pass = 0;
        }
        ++pass;
        return done.get();
    }
};

// Accumulators that are not cleared when made: every pass writes each one it uses before reading
// it, and the pages of a fresh buffer are then first touched on the threads that sum into them.
class AccumulatorBuffer
{
public:
    size_t size() const { return m_size; }
    TVQCluster &operator[](size_t i) { return m_data[i]; }

    // Room for n, at least `least`, else an eighth more when there is too little, so that a
    // tileset growing by a few entries a pass is not made again every pass, while a vector's
    // usual doubling would keep up to twice what the largest pass needs. The old accumulators
    // are not kept.
    // True when it made them again.
    bool growTo(size_t n, size_t least = 0)
    {
        if (m_size >= n)
            return false;
        m_data.reset();
        m_size = std::max(n + n / 8, least);
        m_data.reset(new TVQCluster[m_size]);
        return true;
    }

    void release()
    {
        m_data.reset();
        m_size = 0;
    }

private:
    std::unique_ptr<TVQCluster[]> m_data;
    size_t m_size = 0;
};

// The entries as the search reads them, with the tiles they were made from; whichever quantizer
// a pass is for, they are made again where those differ. The tileset grows pass by pass up to
// its budget: room for all of it is made at once and left as it comes, so that a fresh buffer's
// pages are first written by the threads that prepare the entries, not cleared on the calling
// thread. The first `made` places hold entries.
struct OrientedTiles
{
    std::unique_ptr<Orientations[]> tiles;
    std::unique_ptr<TVQTile[]> from;
    size_t room = 0;
    size_t made = 0;

    // Room for count entries, at least `least`. Growing forgets every entry made.
    void reserve(size_t count, size_t least)
    {
        if (room >= count)
            return;
        release();
        room = std::max(count, least);
        tiles.reset(new Orientations[room]);
        from.reset(new TVQTile[room]);
    }

    void release()
    {
        tiles.reset();
        from.reset();
        room = 0;
        made = 0;
    }
};

// A cache line to itself: every thread writes its scratch's cell all the time.
struct alignas(64) PaddedScratch
{
    SearchScratch s;
};

// Everything the tile passes keep from pass to pass on the calling thread.
struct KeptBuffers
{
    OrientedTiles oriented;
    // The average tables, kept so that no pass makes them again: one for even passes and one for
    // odd ones, so that a pass writes the lines that the other threads read two passes ago
    // rather than in the last.
    AverageTable averages[2];
    PassBuffers pass;
    // The pass whose search the oriented entries were last made for.
    uint64_t orientedPass = 0;
    // A fresh 2 KiB per entry each pass would cost page faults.
    AccumulatorBuffer clusters, partials;
    // The pass whose sums the accumulators hold, 0 for none.
    uint64_t summedPass = 0;
    // Each thread's search scratch, by its index in the job, with room for the whole budget:
    // made here on the calling thread, so that the helpers allocate nothing in a pass.
    std::vector<PaddedScratch> scratch;
};
thread_local KeptBuffers keptBuffers;
// Numbers the passes of every quantizer on every thread, from 1.
std::atomic<uint64_t> passSerial{0};

// Cells handed out to a thread at a time. Small, so that the calling thread, which commits the
// results in cell order and pumps, never waits long for the next cell.
constexpr int32_t BlockCells = 16;
// The last cells of a pass, about a block for each thread, go out in smaller blocks, so that the
// threads end the search closer together: the calling thread waits for the last of them.
constexpr int32_t TailBlockCells = 4;

// The blocks of a pass: blocks of BlockCells, then the tail in blocks of TailBlockCells.
struct SearchBlocks
{
    int32_t cells;
    int32_t large;     // blocks of BlockCells
    int32_t tailStart; // first cell of the tail
    int32_t count;     // all blocks

    SearchBlocks(int32_t cellCount, int threads)
        : cells(cellCount),
          large(threads > 1 ? std::max(0, cellCount - threads * BlockCells) / BlockCells
                            : (cellCount + BlockCells - 1) / BlockCells),
          tailStart(std::min(cellCount, large * BlockCells)),
          count(large + (cellCount - tailStart + TailBlockCells - 1) / TailBlockCells)
    {
    }

    int32_t begin(size_t b) const
    {
        return int32_t(b) < large ? int32_t(b) * BlockCells
                                  : tailStart + (int32_t(b) - large) * TailBlockCells;
    }
    int32_t end(size_t b) const
    {
        return std::min(cells, begin(b) + (int32_t(b) < large ? BlockCells : TailBlockCells));
    }
};

// An entry with more cells than a piece is summed in pieces, on several threads. Each piece has
// an accumulator of 2 KiB: with pieces of the largest size a 16-megapixel picture of few entries
// needs about 1 MiB. A small picture's pieces are smaller, down to the smallest size, so that
// its largest entry (a sky, a background) is not summed by one thread while the others wait:
// about eight pieces' worth of cells a thread.
constexpr uint32_t PieceCells = 512;
constexpr uint32_t SmallestPieceCells = 64;

uint32_t pieceCells(int32_t cells, int threads)
{
    return std::clamp<uint32_t>(uint32_t(cells) / uint32_t(8 * threads), SmallestPieceCells,
                                PieceCells);
}

struct PassSearch
{
    const TVQSettings &s;
    uint32_t lastTile;
    bool mirrored;
    const Kernels &k;
    // The entries in the orientations the search may draw them in: comparing a cell with a
    // mirrored entry is comparing the mirrored cell with the entry, pixel for pixel, and there
    // are fewer entries than cells to mirror. Only the entries whose tile is not the one they
    // were made from are made again.
    OrientedTiles &oriented;
    Orientations *tiles;
    const TVQTile *tilesFrom;
    const size_t count; // entries the search reads
    const size_t made;  // entries made before this pass
    AverageTable &averages;
    uint8_t *changed;                   // per entry: made again for this pass
    std::vector<uint32_t> &changedList; // see tilesPrepared
    std::vector<TVQPixel> &changedPixels;
    AverageTable &changedAverages;
    bool incremental = false; // cells whose entry stayed or is within reach take searchChanged
    const CellResult *lastResults = nullptr; // the last pass's, while incremental

    using Scratch = SearchScratch;

    // The planes of the tiles are made by prepareTiles, the average table by prepareAverages
    // once the averages are there.
    PassSearch(const TVQSettings &settings, uint32_t last, OrientedTiles &orientedTiles,
               AverageTable &averageTable, PassBuffers &buffers)
        : s(settings), lastTile(last), mirrored(settings.TileMode < TileMode256Affine),
          k(kernels()), oriented(orientedTiles), count(size_t(highestNamed(settings, last)) + 1),
          made((oriented.reserve(count, settings.Tileset.size()), oriented.made)),
          averages(averageTable), changed(buffers.changed.data()), changedList(buffers.changedList),
          changedPixels(buffers.changedPixels), changedAverages(buffers.changedAverages)
    {
        tiles = oriented.tiles.get();
        tilesFrom = oriented.from.get();
    }

    void prepareTiles(size_t from, size_t to)
    {
        for (size_t t = from; t < to; ++t) {
            const bool remade =
                t >= made || std::memcmp(&tilesFrom[t], &s.Tileset[t], sizeof(TVQTile)) != 0;
            if (remade) {
                k.orientations(s.Tileset[t], true, tiles[t]);
                oriented.from[t] = s.Tileset[t];
            }
            changed[t] = remade;
        }
    }

    // Once every entry the search reads is prepared. After a pass that searched every cell with
    // the same map and the same entries but those made again (and those it did not search,
    // above its last entry), searchChanged tries those only.
    void tilesPrepared(bool searchedBefore, uint32_t searchedLast)
    {
        oriented.made = std::max(made, count);
        changedList.clear();
        if (!searchedBefore)
            return;
        for (size_t t = 0; t <= lastTile; ++t) {
            if (changed[t] || t > searchedLast)
                changedList.push_back(uint32_t(t));
        }
        // With many of them the whole search, gated by the averages, is quicker.
        incremental = changedList.size() * 4 < count;
        if (incremental) {
            changedPixels.resize(changedList.size());
            for (size_t i = 0; i < changedList.size(); ++i)
                changedPixels[i] = s.TilesetAverages[changedList[i]];
            changedAverages.assign(changedPixels, changedPixels.size());
        }
    }

    void prepareAverages() { averages.assign(s.TilesetAverages, size_t(lastTile) + 1); }

    // The highest entry that the search reads: LastTile, or a map entry beyond it.
    static uint32_t highestNamed(const TVQSettings &settings, uint32_t last)
    {
        uint32_t high = last;
        for (const uint32_t e : settings.TileMap)
            high = std::max(high, e & MapIndexMask);
        return std::min<uint32_t>(high, uint32_t(settings.Tileset.size()) - 1);
    }

    void prepare(Scratch &scratch) const { scratch.prepare(averages); }

    // The search of one cell, as the plain pass does it: the current entry in its orientation
    // first, then the sweeps over the entries that the average table lets through.
    CellResult search(int32_t j, Scratch &scratch) const
    {
        const uint32_t e = s.TileMap[size_t(j)];
        const uint32_t c = e & MapIndexMask;
        // An entry that was not made again is as far from the cell as in the last pass, which
        // left the cell with it.
        if (incremental && !changed[c]) {
            const uint32_t best = lastResults[j].best;
            if (lastTile == 0 || best == 0)
                return {e, best, best};
            return searchChanged(j, scratch, e, best, false);
        }
        k.orientations(s.ImageTiles[size_t(j)], false, scratch.cell);
        const uint32_t best =
            k.distance(scratch.cell.o[0], tiles[c].o[orientationIndex(e & FlipMask)], UINT32_MAX);
        if (lastTile == 0 || best == 0)
            return {e, best, best};
        // An entry made again that is still within the reach of the last pass (at the least,
        // no farther from the cell than its last distance) is still no farther than any entry
        // that stayed.
        if (incremental && best <= lastResults[j].reach)
            return searchChanged(j, scratch, e, best, true);

        const uint32_t *est = scratch.estimates.data();
        const uint32_t *cand = scratch.candidates.data();
        uint32_t beyond;
        const size_t n = k.candidates(averages, s.ImageAverages[size_t(j)], best,
                                      scratch.estimates.data(), scratch.candidates.data(), &beyond);
        // The gate turns the entries left out away while the best is below their estimates.
        return sweeps(
            scratch.cell, n, [cand](size_t i) { return cand[i]; },
            [est, cand](size_t i) { return est[cand[i]]; }, e, best,
            beyond == UINT32_MAX ? UINT32_MAX : beyond - 1);
    }

    // The search of a cell, after a pass that searched every cell, whose entry was not made
    // again or is still within the last reach: the search since left the cell with the entry
    // and orientation that nothing came below, and with a reach that no entry but the cell's came
    // within, so only the entries made again since, or new to the search, can come below it now.
    // They are tried in the order of the whole search, behind the same gate, so that the first
    // of them to come below the best is the one the whole search would take. best is the
    // distance to the cell's entry e; the cell's orientations are made here unless `oriented`.
    CellResult searchChanged(int32_t j, Scratch &scratch, uint32_t e, uint32_t best,
                             bool oriented) const
    {
        const uint32_t *list = changedList.data();
        const uint32_t *est = scratch.estimates.data();
        const uint32_t *cand = scratch.candidates.data();
        uint32_t beyond;
        const size_t n = k.candidates(changedAverages, s.ImageAverages[size_t(j)], best,
                                      scratch.estimates.data(), scratch.candidates.data(), &beyond);
        if (!oriented && n != 0)
            k.orientations(s.ImageTiles[size_t(j)], false, scratch.cell);
        return sweeps(
            scratch.cell, n, [list, cand](size_t i) { return list[cand[i]]; },
            [est, cand](size_t i) { return est[cand[i]]; }, e, best,
            std::min(lastResults[j].reach, beyond == UINT32_MAX ? UINT32_MAX : beyond - 1));
    }

    // The two sweeps of a search, after the cell's entry e at distance best: entries at(0) ..
    // at(n - 1) unmirrored, then mirrored, each gated by its estimate against the best so far.
    // The best only falls, so the list may leave out the entries that fail the gate against the
    // first distance; and nothing improves on a distance of 0. The reach is the least of
    // `outside` (that of the entries not in the list), every distance tried of the entries but
    // the one that ends with the best (and of that one where it was tried before it took the
    // best, which only brings the reach closer), and one less than the least estimate that the
    // gate turned away (the cell's own entry's among them, likewise). A distance cut short at
    // the best is no farther than the whole one; the other orientations of the cell's entry,
    // which stayed, are no nearer than its distance.
    template <typename At, typename Estimate>
    CellResult sweeps(const Orientations &cell, size_t n, At at, Estimate estimate, uint32_t e,
                      uint32_t best, uint32_t outside) const
    {
        uint32_t c = e & MapIndexMask;
        uint32_t f = e & FlipMask;
        LeastOfOthers seen;
        uint32_t turnedAway = UINT32_MAX;
        for (size_t i = 0; i < n; ++i) {
            const uint32_t t = at(i);
            const uint32_t estimated = estimate(i);
            if (estimated > best) {
                turnedAway = std::min(turnedAway, estimated);
            } else if (t != e) {
                const uint32_t d = k.distance(cell.o[0], tiles[t].o[0], best);
                if (d < best) {
                    seen.passing(best, t == c);
                    best = d;
                    c = t;
                    f = 0;
                    if (best == 0)
                        return {c, 0, 0};
                } else {
                    seen.add(d, t == c);
                }
            }
        }
        if (mirrored) {
            for (size_t i = 0; i < n; ++i) {
                const uint32_t t = at(i);
                if (estimate(i) <= best) {
                    for (int m = 1; m < 4; ++m) {
                        const uint32_t d = k.distance(cell.o[0], tiles[t].o[m], best);
                        if (d < best) {
                            seen.passing(best, t == c);
                            best = d;
                            c = t;
                            f = orientationFlip(m);
                        } else {
                            seen.add(d, t == c);
                        }
                    }
                    if (best == 0)
                        return {c | f, 0, 0};
                } else {
                    turnedAway = std::min(turnedAway, estimate(i));
                }
            }
        }
        return {c | f, best, std::min({outside, seen.others, turnedAway - 1})};
    }
};

} // namespace

namespace {

// n div d, exactly, from a reciprocal: with both values below 2^53 and a quotient below 2^20
// (a mean colour is at most 255) the estimate is within one of the quotient, and one step
// corrects it. Anything else divides.
inline uint64_t quotient(uint64_t n, uint64_t d, double inverse)
{
    constexpr uint64_t Exact = uint64_t(1) << 53;
    if (n >= Exact || d >= Exact)
        return n / d;
    uint64_t q = uint64_t(double(n) * inverse);
    if (q > (1u << 20))
        return n / d;
    if (q * d > n)
        --q;
    else if ((q + 1) * d <= n)
        ++q;
    return q;
}

} // namespace

namespace {

// Divides by one divisor again and again. With numerator and divisor below 2^32 and a divisor of
// at least 2, the high half of n * ceil(2^64 / d) is exactly n div d (Lemire, Kaser and Kurz,
// "Faster remainder by direct computation", 2019): one multiplication instead of the conversions
// of quotient. Anything else goes through quotient.
class Divider
{
public:
    explicit Divider(uint64_t d) { set(d); }

    void set(uint64_t d)
    {
        m_d = d;
        m_inverse = 1.0 / double(d);
        m_narrow = d >= 2 && d < Narrow;
        m_magic = m_narrow ? UINT64_MAX / d + 1 : 0;
    }

    uint64_t divisor() const { return m_d; }

    uint64_t divide(uint64_t n) const
    {
        if (m_narrow && n < Narrow)
            return uint64_t((static_cast<unsigned __int128>(n) * m_magic) >> 64);
        return quotient(n, m_d, m_inverse);
    }

private:
    static constexpr uint64_t Narrow = uint64_t(1) << 32;
    uint64_t m_d = 1;
    uint64_t m_magic = 0;
    double m_inverse = 1.0;
    bool m_narrow = false;
};

} // namespace

void fastCentroid(const TVQCluster &acc, TVQTile &dest, bool preserveBackground,
                  const TVQPixel &backgroundColor)
{
    // Most pixels of a tile share their divisor (the weight, or a count equal to it).
    Divider div(acc.Weight);
    for (int i = 0; i < TilePixels; ++i) {
        const TVQPixelSum &sum = acc.PixelSums[size_t(i)];
        if (preserveBackground) {
            if (2 * sum.Count < acc.Weight) {
                dest[size_t(i)] =
                    TVQPixel{backgroundColor.R, backgroundColor.G, backgroundColor.B, 0};
                continue;
            }
            if (sum.Count != div.divisor())
                div.set(sum.Count);
        }
        dest[size_t(i)] = TVQPixel{uint8_t(div.divide(sum.SumR)), uint8_t(div.divide(sum.SumG)),
                                   uint8_t(div.divide(sum.SumB)), 1};
    }
}

void releaseTilePassBuffers()
{
    keptBuffers = KeptBuffers{};
}

void VectorQuant::QuantizeTilesPass()
{
    TVQSettings &s = VQSettings;
    MapChanges = 0;
    const int32_t cells = s.ImageTileCount;
    const uint32_t entries = LastTile + 1;
    TilePassMemory &mem = m_passMemory;
    PassBuffers &buffers = keptBuffers.pass;
    buffers.changed.resize(s.Tileset.size());
    // The last pass of this quantizer searched every cell, its entries are the oriented ones
    // (no other pass on this thread made them since), and the map is the one it left.
    const uint64_t serial = ++passSerial;
    const bool searchedBefore = mem.searchedPass != 0 &&
                                mem.searchedPass == keptBuffers.orientedPass &&
                                mem.map == s.TileMap;
    const uint32_t searchedLast = mem.searchedLast;
    keptBuffers.orientedPass = serial;
    mem.searchedPass = 0;
    PassSearch search(s, LastTile, keptBuffers.oriented, keptBuffers.averages[buffers.pass & 1],
                      buffers);
    std::vector<CellResult> &results = buffers.results;
    results.resize(static_cast<size_t>(cells));
    // Each cell's search reads its own result of the last pass before it writes the new one.
    search.lastResults = results.data();

    const int32_t blocks = (cells + BlockCells - 1) / BlockCells;
    // Even the first passes, with a handful of entries, take a few hundred microseconds on a
    // screen-sized picture: the helpers, which wait spinning between passes, pay off at once.
    const int threads = std::min(jobThreads(), int(blocks));
    const SearchBlocks searchBlocks(cells, threads);

    // The pass runs as one job on the helper threads, in phases that the calling thread starts
    // one after the other, doing the steps in between alone; the helpers take part in whatever
    // phase is running and wait for the next. Every phase is a list of items that any thread
    // takes, so the calling thread finishes a phase alone if the helpers never come.
    enum Phase : int { Prepare, Search, Accumulate, Finished };
    // Each phase has counters of its own: a helper late out of one phase must not take an
    // item of the next.
    // Every thread reads the phase and takes items all the time: the counters have cache lines
    // of their own, or each taking would also take the line from everyone reading the phase.
    struct alignas(64) Counter
    {
        std::atomic<size_t> value{0};
    };
    alignas(64) std::atomic<int> phase{Prepare};
    Counter nextItem[Finished];
    Counter itemsDone[Finished];
    // The preparation's averages are a list of their own, so that the calling thread makes the
    // average table while the other threads still prepare the entries' planes.
    Counter nextAverage, averagesDone;
    // Set when the calling thread leaves the pass early (a stop, an exception from the pump):
    // the search blocks not taken by then are never done, so nothing waits for them.
    std::atomic<bool> stopped{false};
    // Waits until ready(); false if the pass stopped first.
    const auto waitUntil = [&](const auto &ready) {
        workerpool::Backoff backoff;
        while (!ready()) {
            if (stopped.load(std::memory_order_relaxed))
                return false;
            backoff.pause();
        }
        return true;
    };
    const auto waitForItems = [&](Counter &doneItems, size_t total) {
        return waitUntil([&] { return doneItems.value.load(std::memory_order_acquire) >= total; });
    };
    // Takes the items of a phase other than the search, several at a time, chunksPerThread
    // chunks for each thread: most take a microsecond or less, and every taking moves the
    // counter's line from core to core, which on many threads costs more than a small item's
    // work. A thread counts the items it did once it finds none left; true for the thread
    // that did the last of them, which then sees what every thread did.
    const auto takeItems = [&](Counter &next, Counter &doneItems, size_t total,
                               size_t chunksPerThread, const auto &work) {
        const size_t chunk = std::max<size_t>(1, total / (size_t(threads) * chunksPerThread));
        size_t did = 0;
        for (size_t from;
             (from = next.value.fetch_add(chunk, std::memory_order_relaxed)) < total;) {
            const size_t to = std::min(total, from + chunk);
            for (size_t item = from; item < to; ++item)
                work(item);
            did += to - from;
        }
        return did != 0 && doneItems.value.fetch_add(did, std::memory_order_acq_rel) + did == total;
    };

    const bool memoryValid =
        mem.map.size() == size_t(cells) && mem.levels.size() == size_t(cells) &&
        mem.preserveBackground == s.PreserveBackground && mem.background == s.BackgroundColor;
    // The accumulators hold the sums of the cells, flips and levels that the memory has.
    bool summedValid =
        memoryValid && mem.summedPass != 0 && mem.summedPass == keptBuffers.summedPass;
    std::vector<uint8_t> &sameCentroid = buffers.sameCentroid;
    sameCentroid.resize(entries);

    // Prepare: averages of the entries, 64 at a time, then their planes, eight at a time, and
    // which entries still have the centroid that the memory made (the tiles and centroids were
    // last written on other threads: compared here, they are compared on every thread).
    constexpr size_t AverageEntries = 64;
    const size_t averageItems = (entries + AverageEntries - 1) / AverageEntries;
    const auto averageItem = [&](size_t item) {
        const size_t to = std::min<size_t>(entries, (item + 1) * AverageEntries);
        for (size_t k = item * AverageEntries; k < to; ++k)
            TileAverage(s.Tileset[k], s.TilesetAverages[k]);
    };
    constexpr size_t PrepareEntries = 8;
    // The items are alike: two chunks a thread. The accumulation's groups vary a little more.
    constexpr size_t PrepareChunks = 2;
    constexpr size_t AccumulateChunks = 4;
    const size_t prepareItems = (search.count + PrepareEntries - 1) / PrepareEntries;
    const auto prepareItem = [&](size_t item) {
        const size_t from = item * PrepareEntries;
        const size_t to = std::min(search.count, from + PrepareEntries);
        for (size_t k = from; k < std::min<size_t>(to, entries); ++k) {
            sameCentroid[k] = memoryValid && k < mem.made.size() && mem.made[k] &&
                              std::memcmp(&mem.centroids[k], &s.Tileset[k], sizeof(TVQTile)) == 0;
        }
        search.prepareTiles(from, to);
    };

    // Search: blocks of cells. The calling thread alone takes the results in cell order into
    // the map and pumps exactly where the plain pass pumps, so the windows see the same partly
    // updated map, and a stop leaves exactly the same state.
    DoneFlag *done = buffers.doneFlags(size_t(searchBlocks.count));
    const uint32_t passNumber = buffers.pass;
    uint64_t pumpCounter = 0;
    const auto searchBlock = [&](size_t b, PassSearch::Scratch &scratch) {
        const int32_t end = searchBlocks.end(b);
        for (int32_t j = searchBlocks.begin(b); j < end; ++j)
            results[size_t(j)] = search.search(j, scratch);
        done[b].value.store(passNumber, std::memory_order_release);
    };
    const auto blockDone = [&](size_t b) {
        return done[b].value.load(std::memory_order_acquire) == passNumber;
    };

    // A pass that stops, or whose pump throws, leaves the memory of the last pass half brought
    // up to date: the next pass then sums every entry again.
    struct Forget
    {
        std::vector<uint32_t> *map;
        void dismiss() { map = nullptr; }
        ~Forget()
        {
            if (map)
                map->clear();
        }
    } forget{&mem.map};
    const auto commitBlock = [&](size_t b) -> bool {
        const int32_t end = searchBlocks.end(b);
        for (int32_t j = searchBlocks.begin(b); j < end; ++j) {
            const uint32_t entry = results[size_t(j)].entry;
            if (entry != s.TileMap[size_t(j)]) {
                MapChanges += 1u << s.TileWeights[size_t(j)];
                s.TileMap[size_t(j)] = entry;
            }
            pumpCounter += s.NumTiles;
            if (pumpCounter > uint64_t(cells)) {
                const bool stop = pump();
                pumpCounter -= uint64_t(cells);
                if (stop)
                    return false;
            }
        }
        return true;
    };

    // The bookkeeping of the accumulation reads the results only, not the map, so it is done on
    // every thread while the calling thread still commits: each entry's cells are put in cell
    // order by a counting sort over chunks of blocks (the cells of each chunk counted per entry,
    // the counts turned into each chunk's first places, the cells put in place), and on the way
    // the memory of the last pass learns which entries no longer have the cells, flips and
    // levels it summed (and is brought up to date; a stop forgets it).
    const size_t chunkBlocks =
        std::max<size_t>(16, (size_t(searchBlocks.count) + size_t(threads) - 1) / size_t(threads));
    const size_t chunks = (size_t(searchBlocks.count) + chunkBlocks - 1) / chunkBlocks;
    constexpr size_t RangeEntries = 64;
    const size_t ranges = (entries + RangeEntries - 1) / RangeEntries;
    std::vector<uint32_t> &counts = buffers.counts;
    std::vector<uint32_t> &entryStart = buffers.entryStart;
    std::vector<int32_t> &order = buffers.order;
    std::vector<uint32_t> &chunkCounts = buffers.chunkCounts;
    counts.resize(entries);
    entryStart.resize(size_t(entries) + 1);
    order.resize(size_t(cells));
    chunkCounts.resize(chunks * entries);
    std::vector<uint8_t> &touched = buffers.touched;
    touched.assign(entries, 0);
    // Room for every cell of a chunk to move, made here: the helpers allocate nothing.
    std::vector<std::vector<Move>> &chunkMoves = buffers.chunkMoves;
    chunkMoves.resize(std::max(chunkMoves.size(), chunks));
    if (memoryValid) {
        for (size_t c = 0; c < chunks; ++c)
            chunkMoves[c].reserve(size_t(chunkBlocks) * BlockCells);
    }
    // The block after chunk c's last, and the chunk's cells.
    const auto chunkEnd = [&](size_t c) {
        return std::min(size_t(searchBlocks.count), (c + 1) * chunkBlocks);
    };
    const auto chunkCells = [&](size_t c) {
        return std::pair{searchBlocks.begin(c * chunkBlocks), searchBlocks.end(chunkEnd(c) - 1)};
    };
    const auto touch = [&](uint32_t k) {
        std::atomic_ref<uint8_t>(touched[k]).store(1, std::memory_order_relaxed);
    };
    const auto countChunk = [&](size_t c) {
        for (size_t b = c * chunkBlocks; b < chunkEnd(c); ++b) {
            if (!waitUntil([&] { return blockDone(b); }))
                return;
        }
        uint32_t *row = &chunkCounts[c * entries];
        std::fill(row, row + entries, 0);
        std::vector<Move> &moves = chunkMoves[c];
        moves.clear();
        const auto [from, to] = chunkCells(c);
        for (int32_t j = from; j < to; ++j) {
            const uint32_t entry = results[size_t(j)].entry;
            ++row[entry & MapIndexMask];
            if (memoryValid) {
                const uint32_t then = mem.map[size_t(j)];
                const uint8_t level = s.TileWeights[size_t(j)];
                const uint8_t was = mem.levels[size_t(j)];
                if (entry != then || level != was) {
                    touch(entry & MapIndexMask);
                    if ((then & MapIndexMask) < entries)
                        touch(then & MapIndexMask);
                    moves.push_back({j, then, was});
                    mem.map[size_t(j)] = entry;
                    mem.levels[size_t(j)] = level;
                }
            }
        }
    };
    const auto placeRange = [&](size_t r) {
        const size_t to = std::min<size_t>(entries, (r + 1) * RangeEntries);
        for (size_t k = r * RangeEntries; k < to; ++k) {
            uint32_t place = 0;
            for (size_t c = 0; c < chunks; ++c) {
                uint32_t &n = chunkCounts[c * entries + k];
                const uint32_t chunkCount = n;
                n = place;
                place += chunkCount;
            }
            counts[k] = place;
        }
    };
    const auto placeChunk = [&](size_t c) {
        uint32_t *row = &chunkCounts[c * entries];
        const auto [from, to] = chunkCells(c);
        for (int32_t j = from; j < to; ++j) {
            const uint32_t k = results[size_t(j)].entry & MapIndexMask;
            order[entryStart[k] + row[k]++] = j;
        }
    };
    Counter nextChunk, chunksCounted, nextRange, rangesPlaced, nextPlaced, chunksPlaced;
    std::atomic<bool> startsMade{false};
    // A helper counts the next chunk between its blocks as soon as the chunk's last block is
    // done: its other blocks were taken before that one, and are done or nearly so.
    const auto countReadyChunk = [&] {
        size_t c = nextChunk.value.load(std::memory_order_relaxed);
        if (c >= chunks || !blockDone(chunkEnd(c) - 1) ||
            !nextChunk.value.compare_exchange_strong(c, c + 1, std::memory_order_relaxed))
            return false;
        countChunk(c);
        chunksCounted.value.fetch_add(1, std::memory_order_acq_rel);
        return true;
    };
    // Once a thread finds no more blocks to search; false if the pass stopped.
    const auto orderCells = [&] {
        takeItems(nextChunk, chunksCounted, chunks, 1, countChunk);
        // A chunk whose count saw the stop was left as it was; the stop is seen here too.
        if (!waitForItems(chunksCounted, chunks) || stopped.load(std::memory_order_relaxed))
            return false;
        if (takeItems(nextRange, rangesPlaced, ranges, 1, placeRange)) {
            entryStart[0] = 0;
            for (size_t k = 0; k < entries; ++k)
                entryStart[k + 1] = entryStart[k] + counts[k];
            startsMade.store(true, std::memory_order_release);
        }
        if (!waitUntil([&] { return startsMade.load(std::memory_order_acquire); }))
            return false;
        takeItems(nextPlaced, chunksPlaced, chunks, 1, placeChunk);
        return true;
    };

    // An entry with more cells than a piece is summed in pieces, on several threads.
    const uint32_t pieceSize = pieceCells(cells, threads);

    // Accumulate (steps 2 and 3): each entry takes its cells in cell order, so that the first of
    // several equally bad cells becomes its worst tile. An entry with many cells is summed in
    // pieces; the thread that sums the last piece adds them up in cell order (the sums do not
    // depend on the order, and the worst tile of the first piece with the largest distance is
    // the entry's first), then makes the centroid.
    std::vector<Piece> &pieces = buffers.pieces;
    std::vector<uint32_t> &split = buffers.split;
    std::vector<uint32_t> &firstPartial = buffers.firstPartial;
    std::unique_ptr<std::atomic<uint32_t>[]> &remaining = buffers.remaining;
    AccumulatorBuffer &clusters = keptBuffers.clusters;
    AccumulatorBuffer &partial = keptBuffers.partials;
    const uint32_t first = s.ReserveBlank ? 1 : 0;
    // The memory of what this pass summed, for the next, is written by the thread that makes the
    // centroid: an entry that keeps its centroid already has its memory.
    std::vector<uint32_t> &worst = buffers.worst;
    std::vector<uint8_t> &weighed = buffers.weighed;
    const auto centroid = [&](uint32_t k) {
        worst[k] = clusters[k].WorstDistance;
        weighed[k] = clusters[k].Weight != 0;
        const bool made = k >= first && clusters[k].Weight > 0;
        if (made) {
            fastCentroid(clusters[k], s.Tileset[k], s.PreserveBackground, s.BackgroundColor);
            mem.centroids[k] = s.Tileset[k];
        }
        mem.made[k] = made;
    };
    const auto merge = [&](uint32_t q) {
        TVQCluster &acc = clusters[split[q]];
        acc = TVQCluster{};
        for (uint32_t p = firstPartial[q]; p < firstPartial[q + 1]; ++p) {
            const TVQCluster &part = partial[p];
            for (int i = 0; i < TilePixels; ++i) {
                acc.PixelSums[size_t(i)].SumR += part.PixelSums[size_t(i)].SumR;
                acc.PixelSums[size_t(i)].SumG += part.PixelSums[size_t(i)].SumG;
                acc.PixelSums[size_t(i)].SumB += part.PixelSums[size_t(i)].SumB;
                acc.PixelSums[size_t(i)].Count += part.PixelSums[size_t(i)].Count;
            }
            acc.Weight += part.Weight;
            if (acc.WorstDistance < part.WorstDistance) {
                acc.WorstDistance = part.WorstDistance;
                acc.WorstTile = part.WorstTile;
            }
        }
        centroid(split[q]);
    };
    // The entries whose centroid stays: their cells, flips and levels are those the memory
    // summed, and their tile is still the centroid the memory made of them. Asked by the thread
    // that sums the entry, before it makes a centroid.
    const auto keptEntry = [&](uint32_t k) { return sameCentroid[k] && !touched[k]; };
    std::vector<uint8_t> &resummed = buffers.resummed;
    const auto inPieces = [&](uint32_t k) {
        return counts[k] > pieceSize && !keptEntry(k) && !resummed[k];
    };
    std::vector<uint32_t> &moveStart = buffers.moveStart;
    std::vector<CellRef> &moveCells = buffers.moveCells;
    std::vector<uint32_t> &leaving = buffers.leaving;
    // An entry whose cells mostly stayed: its last sums, less the cells that left it (as they
    // were), plus those that came (the sums are exact integers, so the order does not matter).
    const auto resum = [&](uint32_t k) {
        TVQCluster &acc = clusters[k];
        acc.WorstDistance = 0;
        acc.WorstTile = 0;
        const int32_t *cellsOf = &order[entryStart[k]];
        for (uint32_t i = 0; i < counts[k]; ++i) {
            const int32_t j = cellsOf[i];
            if (acc.WorstDistance < results[size_t(j)].best) {
                acc.WorstDistance = results[size_t(j)].best;
                acc.WorstTile = uint32_t(j);
            }
        }
        const CellRef *moved = moveCells.data() + moveStart[k];
        const size_t left = leaving[k];
        TVQCluster gone{};
        search.k.accumulate(gone, moved, left);
        search.k.accumulate(acc, moved + left, moveStart[k + 1] - moveStart[k] - left);
        for (int i = 0; i < TilePixels; ++i) {
            acc.PixelSums[size_t(i)].SumR -= gone.PixelSums[size_t(i)].SumR;
            acc.PixelSums[size_t(i)].SumG -= gone.PixelSums[size_t(i)].SumG;
            acc.PixelSums[size_t(i)].SumB -= gone.PixelSums[size_t(i)].SumB;
            acc.PixelSums[size_t(i)].Count -= gone.PixelSums[size_t(i)].Count;
        }
        acc.Weight -= gone.Weight;
        centroid(k);
    };
    const auto accumulatePiece = [&](const Piece &piece) {
        if (piece.partial < 0 && resummed[piece.entry]) {
            resum(piece.entry);
            return;
        }
        TVQCluster &acc =
            piece.partial < 0 ? clusters[piece.entry] : partial[size_t(piece.partial)];
        if (piece.partial < 0 && keptEntry(piece.entry)) {
            acc.Weight = 0;
            acc.WorstDistance = 0;
            acc.WorstTile = 0;
            const int32_t *cellsOf = &order[piece.first];
            for (uint32_t i = 0; i < piece.count; ++i) {
                const int32_t j = cellsOf[i];
                acc.Weight += uint64_t(1) << s.TileWeights[size_t(j)];
                if (acc.WorstDistance < results[size_t(j)].best) {
                    acc.WorstDistance = results[size_t(j)].best;
                    acc.WorstTile = uint32_t(j);
                }
            }
            worst[piece.entry] = acc.WorstDistance;
            weighed[piece.entry] = acc.Weight != 0;
            return;
        }
        acc = TVQCluster{};
        CellRef refs[PieceCells];
        const int32_t *cellsOf = &order[piece.first];
        for (uint32_t i = 0; i < piece.count; ++i) {
            const int32_t j = cellsOf[i];
            const CellResult &r = results[size_t(j)];
            refs[i] = {&s.ImageTiles[size_t(j)], r.entry & FlipMask, s.TileWeights[size_t(j)]};
            if (acc.WorstDistance < r.best) {
                acc.WorstDistance = r.best;
                acc.WorstTile = uint32_t(j);
            }
        }
        search.k.accumulate(acc, refs, piece.count);
        if (piece.partial < 0)
            centroid(piece.entry);
        else if (remaining[piece.split].fetch_sub(1, std::memory_order_acq_rel) == 1)
            merge(piece.split);
    };
    // The items of the phase: the pieces first, so that their entries are added up while the
    // groups are summed, then the groups.
    std::vector<uint32_t> &groups = buffers.groups;
    const auto accumulateItem = [&](size_t item) {
        if (item < pieces.size()) {
            accumulatePiece(pieces[item]);
            return;
        }
        const size_t g = item - pieces.size();
        for (uint32_t k = groups[g]; k < groups[g + 1]; ++k) {
            if (!inPieces(k))
                accumulatePiece(Piece{k, entryStart[k], counts[k], -1, 0});
        }
    };
    const auto accumulateItems = [&] { return pieces.size() + groups.size() - 1; };
    const auto planPieces = [&] {
        mem.centroids.resize(s.Tileset.size());
        mem.made.resize(s.Tileset.size());
        std::fill(mem.made.begin() + entries, mem.made.end(), 0);
        worst.resize(entries);
        weighed.resize(entries);
        pieces.clear();
        groups.clear();
        split.clear();
        firstPartial.clear();
        // One accumulator for each entry of the budget: the early passes add entries by the
        // hundred, and making the accumulators again each time (2 KiB an entry, fresh pages)
        // would cost more than the pass's search.
        if (clusters.growTo(entries, s.Tileset.size()))
            summedValid = false;

        // The cells that moved, by entry: those that left it, then those that came to it. An
        // entry with few of them against its cells is summed again from its last sums (it
        // costs about a tenth of a cell's sum for each of its cells, and eight cells' worth).
        constexpr uint32_t ResumCost = 8;
        resummed.assign(entries, 0);
        if (summedValid) {
            const uint32_t summed = std::min(entries, mem.summedEntries);
            std::vector<uint32_t> &came = buffers.coming;
            moveStart.assign(size_t(entries) + 1, 0);
            leaving.assign(entries, 0);
            came.assign(entries, 0);
            for (size_t c = 0; c < chunks; ++c) {
                for (const Move &m : chunkMoves[c]) {
                    if ((m.then & MapIndexMask) < summed)
                        ++leaving[m.then & MapIndexMask];
                    ++came[results[size_t(m.cell)].entry & MapIndexMask];
                }
            }
            uint32_t place = 0;
            for (uint32_t k = 0; k < entries; ++k) {
                moveStart[k] = place;
                const uint32_t moved = leaving[k] + came[k];
                resummed[k] =
                    k < summed && !keptEntry(k) && moved + counts[k] / 10 + ResumCost < counts[k];
                came[k] = place + leaving[k]; // where the cells that came go
                place += moved;
            }
            moveStart[entries] = place;
            moveCells.resize(place);
            std::vector<uint32_t> &left = buffers.leftAt;
            left.assign(moveStart.begin(), moveStart.end() - 1);
            for (size_t c = 0; c < chunks; ++c) {
                for (const Move &m : chunkMoves[c]) {
                    const uint32_t then = m.then & MapIndexMask;
                    if (then < summed)
                        moveCells[left[then]++] = {&s.ImageTiles[size_t(m.cell)], m.then & FlipMask,
                                                   m.level};
                    const uint32_t entry = results[size_t(m.cell)].entry;
                    moveCells[came[entry & MapIndexMask]++] = {&s.ImageTiles[size_t(m.cell)],
                                                               entry & FlipMask,
                                                               s.TileWeights[size_t(m.cell)]};
                }
            }
        }

        // The other entries are taken in groups of about a piece's worth of cells (an entry of
        // few cells still has its accumulator to clear and its centroid to make: a few cells'
        // worth), so that every group is about as long as a piece and the last items taken end
        // together. Only the pieces and the groups' first entries are written here: lines that
        // the other threads read in the last pass, each written line taken back from them.
        constexpr uint32_t EntryCost = 4;
        uint32_t groupCost = pieceSize;
        int32_t partials = 0;
        for (uint32_t k = 0; k < entries; ++k) {
            const uint32_t n = counts[k];
            if (!inPieces(k)) {
                const uint32_t cost = resummed[k]
                                          ? n / 10 + moveStart[k + 1] - moveStart[k] + ResumCost
                                          : n + EntryCost;
                if (groupCost + cost > pieceSize) {
                    groups.push_back(k);
                    groupCost = 0;
                }
                groupCost += cost;
                continue;
            }
            firstPartial.push_back(uint32_t(partials));
            for (uint32_t b = 0; b < n; b += pieceSize)
                pieces.push_back({k, entryStart[k] + b, std::min(pieceSize, n - b), partials++,
                                  uint32_t(split.size())});
            split.push_back(k);
        }
        groups.push_back(entries);
        firstPartial.push_back(uint32_t(partials));
        if (buffers.remainingCount < split.size()) {
            remaining.reset(new std::atomic<uint32_t>[split.size()]);
            buffers.remainingCount = split.size();
        }
        for (size_t q = 0; q < split.size(); ++q)
            remaining[q].store(firstPartial[q + 1] - firstPartial[q], std::memory_order_relaxed);
        partial.growTo(size_t(partials));
    };

    // Takes items of the running phase until there are none; false once the pass is over.
    const auto help = [&](PassSearch::Scratch &scratch, int &seen) -> bool {
        int p;
        workerpool::Backoff backoff;
        while ((p = phase.load(std::memory_order_acquire)) == seen)
            backoff.pause();
        seen = p;
        if (p == Finished)
            return false;
        if (p == Prepare) {
            takeItems(nextAverage, averagesDone, averageItems, PrepareChunks, averageItem);
            takeItems(nextItem[Prepare], itemsDone[Prepare], prepareItems, PrepareChunks,
                      prepareItem);
        } else if (p == Search) {
            // The calling thread sees each block's own flag.
            search.prepare(scratch);
            for (size_t b; !stopped.load(std::memory_order_relaxed);) {
                if (countReadyChunk())
                    continue;
                if ((b = nextItem[Search].value.fetch_add(1, std::memory_order_relaxed)) >=
                    size_t(searchBlocks.count))
                    break;
                searchBlock(b, scratch);
            }
            orderCells();
        } else {
            takeItems(nextItem[Accumulate], itemsDone[Accumulate], accumulateItems(),
                      AccumulateChunks, accumulateItem);
        }
        return true;
    };

    std::vector<PaddedScratch> &scratches = keptBuffers.scratch;
    if (scratches.size() < size_t(threads)) {
        scratches.resize(size_t(threads));
        const size_t room = (s.Tileset.size() + 7) & ~size_t(7);
        for (PaddedScratch &p : scratches) {
            p.s.estimates.reserve(room);
            p.s.candidates.reserve(room);
        }
    }
    workerpool::run(threads, [&](int index) {
        PassSearch::Scratch &scratch = scratches[size_t(index)].s;
        if (index != 0) {
            int seen = -1;
            while (help(scratch, seen)) {
            }
            return;
        }
        // However this thread leaves (a stop, the end, an exception from the pump), the helpers
        // are let go.
        struct Release
        {
            std::atomic<int> &phase;
            std::atomic<bool> &stopped;
            ~Release()
            {
                if (phase.load(std::memory_order_relaxed) != Finished)
                    stopped.store(true, std::memory_order_relaxed);
                phase.store(Finished, std::memory_order_release);
            }
        } release{phase, stopped};

        takeItems(nextAverage, averagesDone, averageItems, PrepareChunks, averageItem);
        waitForItems(averagesDone, averageItems);
        search.prepareAverages();
        search.prepare(scratch);
        takeItems(nextItem[Prepare], itemsDone[Prepare], prepareItems, PrepareChunks, prepareItem);
        waitForItems(itemsDone[Prepare], prepareItems);
        search.tilesPrepared(searchedBefore, searchedLast);
        phase.store(Search, std::memory_order_release);
        for (size_t committed = 0; committed < size_t(searchBlocks.count);) {
            if (blockDone(committed)) {
                if (!commitBlock(committed)) {
                    // Searches still running finish before workerpool::run returns.
                    stopped.store(true, std::memory_order_relaxed);
                    phase.store(Finished, std::memory_order_release);
                    return;
                }
                ++committed;
                continue;
            }
            const size_t b = nextItem[Search].value.fetch_add(1, std::memory_order_relaxed);
            if (b < size_t(searchBlocks.count)) {
                searchBlock(b, scratch);
                continue;
            }
            workerpool::Backoff backoff;
            while (!blockDone(committed))
                backoff.pause();
        }
        orderCells();
        waitForItems(chunksPlaced, chunks);

        planPieces();
        phase.store(Accumulate, std::memory_order_release);
        takeItems(nextItem[Accumulate], itemsDone[Accumulate], accumulateItems(), AccumulateChunks,
                  accumulateItem);
        waitForItems(itemsDone[Accumulate], accumulateItems());
        phase.store(Finished, std::memory_order_release);
    });
    if (stopped.load())
        return;
    forget.dismiss();
    mem.searchedPass = serial;
    mem.searchedLast = search.lastTile;
    mem.summedPass = serial;
    mem.summedEntries = entries;
    keptBuffers.summedPass = serial;

    // What this pass summed, for the next: the centroids made are the tiles now (the re-seeding
    // below overwrites some; the next pass sees that they are no longer the centroid), and the
    // accumulation remembered them. A valid memory's map and levels were brought up to date
    // while committing.
    if (!memoryValid) {
        mem.map.assign(s.TileMap.begin(), s.TileMap.end());
        mem.levels.assign(s.TileWeights.begin(), s.TileWeights.end());
    }
    mem.preserveBackground = s.PreserveBackground;
    mem.background = s.BackgroundColor;

    Reallocated = 0;
    uint32_t newLast = LastTile;
    for (uint32_t l = first; l < s.NumTiles; ++l) {
        if (l <= LastTile && weighed[l])
            continue;
        uint32_t m = 0;
        for (uint32_t k = 1; k <= LastTile; ++k) {
            if (worst[k] > worst[m])
                m = k;
        }
        if (worst[m] == 0)
            break;
        s.Tileset[l] = s.ImageTiles[clusters[m].WorstTile];
        ++Reallocated;
        worst[m] = 0;
        if (l > newLast)
            newLast = l;
    }
    LastTile = newLast;

    // Huge budgets: the accumulators are not kept between passes then.
    constexpr size_t KeptBytes = size_t(32) << 20;
    if ((clusters.size() + partial.size()) * sizeof(TVQCluster) > KeptBytes) {
        clusters.release();
        partial.release();
        keptBuffers.summedPass = 0;
    }
    if (keptBuffers.oriented.room * sizeof(Orientations) > KeptBytes)
        keptBuffers.oriented.release();
}
