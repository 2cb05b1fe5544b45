// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers

#include "engine/tilepass.h"

#include "engine/distances.h"
#include "engine/tilesearch.h"
#include "support/workerpool.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include <time.h>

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

void updateSums(TVQCluster &acc, const tilesearch::CellRef *left, size_t leftCount,
                const tilesearch::CellRef *came, size_t cameCount)
{
    const tilesearch::Kernels &k = tilesearch::kernels();
    TVQCluster gone{};
    k.accumulate(gone, left, leftCount);
    k.accumulate(acc, came, cameCount);
    for (size_t i = 0; i < TilePixels; ++i) {
        acc.PixelSums[i].SumR -= gone.PixelSums[i].SumR;
        acc.PixelSums[i].SumG -= gone.PixelSums[i].SumG;
        acc.PixelSums[i].SumB -= gone.PixelSums[i].SumB;
        acc.PixelSums[i].Count -= gone.PixelSums[i].Count;
    }
    acc.Weight -= gone.Weight;
}

TilePassCounters &TilePassCounters::operator+=(const TilePassCounters &o)
{
    wholeSearches += o.wholeSearches;
    stayedSearches += o.stayedSearches;
    withinReachSearches += o.withinReachSearches;
    atReach += o.atReach;
    pastReach += o.pastReach;
    gateTies += o.gateTies;
    reachFromOutside += o.reachFromOutside;
    changedOutside += o.changedOutside;
    reachFromTurnedAway += o.reachFromTurnedAway;
    keptEntries += o.keptEntries;
    resummedEntries += o.resummedEntries;
    entriesInPieces += o.entriesInPieces;
    flagBounded += o.flagBounded;
    return *this;
}

namespace {

using namespace tilesearch;

// Why the fast search takes, for every cell, what the plain pass (engine/reference) takes. Every
// other comment on the tile search, here and in docs/performance.md, points to this one.
//
// The plain pass starts from the cell's entry e in its orientation, best := its distance; then it
// tries every other entry unmirrored, then every entry in its three other orientations. Each try
// is gated: an entry whose estimate (AverageDistance of the averages, which is NOT a lower bound
// of the distance) is above the best is skipped, and an entry let through is taken only when its
// distance is strictly below the best. Ties therefore keep the earlier entry, and an entry is
// taken exactly when `estimate <= best && distance < best` at its turn.
//
// The fast search keeps that order, that gate and that strict comparison, and leaves out only
// what cannot be taken:
// - The list. The best only falls, so an entry whose estimate is above the first best fails the
//   gate at every later turn too: the candidate list holds only the others, in the same order.
// - Cut distances. A distance is summed only while it is below the best; a sum that reaches the
//   best cannot be taken, whatever its full value, and it is no more than the full value.
// - Flag bounds. Each pixel whose flag differs from the cell's adds 2^20 to a distance (flags
//   of 0 or 1; the other parts of a term are never negative), so an orientation whose flags
//   differ from the cell's in n pixels is at least n * 2^20 from it. When that is at least the
//   best, the orientation cannot be taken and is not summed; the bound stands in for its
//   distance, as a cut sum does, being no more than the full value. This keeps a cell with
//   background pixels quick: its best carries 2^20 for every such pixel that the entry does not
//   share, so the gate lets through most entries of a near colour, and most of those differ
//   from it in more flags.
// - The reach. A search also returns a reach R with this guarantee: every entry and orientation
//   other than the one taken (and the taken entry's other orientations, which a later search
//   reaches only after it) either was turned away with an estimate above R, or has a distance of
//   at least R. As long as such an entry is not made again, a later search of the cell whose
//   best starts at most at R turns it away (estimate > R >= best) or does not take it (distance
//   >= R >= best), at any turn, since the best only falls. R is therefore the least of: one less
//   than the least estimate turned away (an estimate equal to R would pass the gate at best R),
//   every distance tried and not taken (a tie keeps the earlier entry: distance R is not taken at
//   best R), the best that an entry lost (it is an "other" from then on; its distances in its
//   other orientations were not below the best when they were tried, so no nearer than that),
//   and for the entries left out of the list, one less than the least of their estimates (the
//   kernel's `beyond`). A search that reaches 0 stops: no
//   distance is below 0, and R = 0 promises nothing.
// - The shortcuts of a pass after one that searched every cell (searchChanged): a cell whose
//   entry was not made again has its last distance, which is at most its last reach; a cell
//   whose entry was made again and whose new distance is at most its last reach is in the same
//   position. Only the entries made again since, and those new to the search, can then be taken:
//   they are tried in the order of the whole search behind the same gate, and the reach left is
//   the least of the old reach and what this search adds, so the guarantee carries on.
// A change to any of these bounds, even by one, parts the two passes on some tie; the tests'
// identity cases and scripts/mutants.sh hold a picture for each.

// A cell's search result: the new map entry, its distance (a full sum) and its reach.
struct CellResult
{
    uint32_t entry;
    uint32_t best;
    uint32_t reach;
};

// What the searches of one thread counted; added to the quantizer's counters after the pass.
struct alignas(64) PassScratch
{
    SearchScratch s;
    TilePassCounters counted;
    // How long this thread looks for the next phase before it sleeps, from pass to pass.
    workerpool::SpinBudget phaseWait;
};

// The least distance of the entries other than the best one so far. The best entry's distances in
// its other orientations need no place of their own: none of them was below the best when it was
// tried, the best only falls, and when another entry takes the best that best, no farther than
// any of them, joins the others.
struct LeastOfOthers
{
    uint32_t others = UINT32_MAX;

    void add(uint32_t d, bool ofBestEntry) { others = ofBestEntry ? others : std::min(others, d); }
    // Before a distance below best takes the best: one of the best entry's, or another entry's.
    void passing(uint32_t best, bool ofBestEntry)
    {
        others = ofBestEntry ? others : std::min(others, best);
    }
};

// The distance kernel's result for a cell against an entry in an orientation, unless the pixels
// whose flags differ already cost at least the limit: that bound is then the result, not below
// the limit and not above the distance, as the kernel's own result can be.
struct CellDistance
{
    const PlanarTile &cell;
    const FlagMasks &cellFlags;
    const Orientations *tiles;
    const FlagMasks *flags;
    const Kernels &k;

    // Without Bounded (and cellFlags left unset) the kernel's result alone.
    template <bool Counting, bool Bounded>
    uint32_t to(uint32_t t, int m, uint32_t limit, TilePassCounters &counted) const
    {
        if constexpr (Bounded) {
            const FlagMasks &entry = flags[t];
            if (entry.o[m] != cellFlags.o[0] && entry.binary && cellFlags.binary) {
                const uint32_t bound = flagBound(cellFlags.o[0], entry.o[m]);
                if (bound >= limit) {
                    if constexpr (Counting)
                        ++counted.flagBounded;
                    return bound;
                }
            }
        }
        return k.distance(cell, tiles[t].o[m], limit);
    }
};

// The entries as the search reads them, with the tiles they were made from. The tileset grows
// pass by pass up to its budget: room for all of it is made at once and left as it comes, so
// that a fresh buffer's pages are first written by the threads that prepare the entries, not
// cleared on the calling thread. The first `made` places hold entries.
struct OrientedTiles
{
    std::unique_ptr<Orientations[]> tiles;
    std::unique_ptr<FlagMasks[]> flags;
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
        flags.reset(new FlagMasks[room]);
        from.reset(new TVQTile[room]);
    }

    void release()
    {
        tiles.reset();
        flags.reset();
        from.reset();
        room = 0;
        made = 0;
    }
};

// What the search of a pass reads: the entries (oriented), their averages, and after a pass that
// searched every cell the entries made again since (see the invariant above).
struct SearchState
{
    OrientedTiles oriented;
    std::vector<uint8_t> changed;        // per entry: made again for this pass
    std::vector<uint32_t> changedList;   // the entries searchChanged tries
    std::vector<TVQPixel> changedPixels; // their averages, in the same order
    AverageTable changedAverages;        // the same as a table for the gate
    // One average table for even passes and one for odd ones, so that a pass writes the lines
    // that the other threads read two passes ago rather than in the last.
    AverageTable averages[2];
    std::vector<CellResult> results; // per cell: the last pass's, then this pass's
};

class PassSearch
{
public:
    // The planes of the tiles are made by prepareTiles, the average table by prepareAverages
    // once the averages are there.
    PassSearch(const TVQSettings &settings, uint32_t last, SearchState &state,
               AverageTable &averageTable)
        : s(settings), lastTile(last), mirrored(settings.TileMode < TileMode256Affine),
          flagBounds(settings.PreserveBackground), k(kernels()), oriented(state.oriented),
          count(size_t(highestNamed(settings, last)) + 1),
          made((oriented.reserve(count, settings.Tileset.size()), oriented.made)),
          tiles(oriented.tiles.get()), flags(oriented.flags.get()), averages(averageTable),
          changed(state.changed.data()), changedList(state.changedList),
          changedPixels(state.changedPixels), changedAverages(state.changedAverages),
          lastResults(state.results.data())
    {
    }

    size_t entriesRead() const { return count; }

    // Entries from .. to - 1: made again where their tile is not the one they were made from.
    void prepareTiles(size_t from, size_t to)
    {
        for (size_t t = from; t < to; ++t) {
            const bool remade =
                t >= made || std::memcmp(&oriented.from[t], &s.Tileset[t], sizeof(TVQTile)) != 0;
            if (remade) {
                k.orientations(s.Tileset[t], true, tiles[t]);
                flagMasks(tiles[t], true, flags[t]);
                oriented.from[t] = s.Tileset[t];
            }
            changed[t] = remade;
        }
    }

    void prepareAverages() { averages.assign(s.TilesetAverages, size_t(lastTile) + 1); }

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

    void prepare(PassScratch &scratch) const { scratch.s.prepare(averages); }

    // The search of one cell. It reads its own result of the last pass before the pass writes
    // the new one.
    // Counting: the scratch's counters are kept too (for the tests; it costs about 1%).
    template <bool Counting> CellResult search(int32_t j, PassScratch &scratch) const
    {
        const uint32_t e = s.TileMap[size_t(j)];
        const uint32_t c = e & MapIndexMask;
        if (incremental && !changed[c]) {
            if constexpr (Counting)
                ++scratch.counted.stayedSearches;
            const uint32_t best = lastResults[j].best;
            if (lastTile == 0 || best == 0)
                return {e, best, best};
            return searchChanged<Counting>(j, scratch, e, best, false);
        }
        k.orientations(s.ImageTiles[size_t(j)], false, scratch.s.cell);
        const uint32_t best =
            k.distance(scratch.s.cell.o[0], tiles[c].o[orientationIndex(e & FlipMask)], UINT32_MAX);
        if (lastTile == 0 || best == 0)
            return {e, best, best};
        if (incremental) {
            const uint32_t reach = lastResults[j].reach;
            if (best <= reach) {
                if constexpr (Counting) {
                    ++scratch.counted.withinReachSearches;
                    scratch.counted.atReach += best == reach;
                }
                return searchChanged<Counting>(j, scratch, e, best, true);
            }
            if constexpr (Counting)
                scratch.counted.pastReach += best - 1 == reach;
        }
        if constexpr (Counting)
            ++scratch.counted.wholeSearches;
        const uint32_t *est = scratch.s.estimates.data();
        const uint32_t *cand = scratch.s.candidates.data();
        uint32_t beyond;
        const size_t n =
            k.candidates(averages, s.ImageAverages[size_t(j)], best, scratch.s.estimates.data(),
                         scratch.s.candidates.data(), &beyond);
        return sweeps<Counting>(
            scratch, n, [cand](size_t i) { return cand[i]; },
            [est, cand](size_t i) { return est[cand[i]]; }, e, best,
            beyond == UINT32_MAX ? UINT32_MAX : beyond - 1);
    }

private:
    // The entries made again since the last whole search, and those new to it, for a cell
    // whose entry e is at distance best (at most its last reach). The cell's orientations are
    // made here unless `oriented`.
    template <bool Counting>
    CellResult searchChanged(int32_t j, PassScratch &scratch, uint32_t e, uint32_t best,
                             bool oriented) const
    {
        const uint32_t *list = changedList.data();
        const uint32_t *est = scratch.s.estimates.data();
        const uint32_t *cand = scratch.s.candidates.data();
        uint32_t beyond;
        const size_t n =
            k.candidates(changedAverages, s.ImageAverages[size_t(j)], best,
                         scratch.s.estimates.data(), scratch.s.candidates.data(), &beyond);
        const uint32_t outside =
            std::min(lastResults[j].reach, beyond == UINT32_MAX ? UINT32_MAX : beyond - 1);
        if constexpr (Counting)
            scratch.counted.changedOutside += outside < lastResults[j].reach;
        // What the sweeps leave when no entry is let through (the least estimate turned away,
        // none, counts as UINT32_MAX - 1).
        if (n == 0)
            return {e, best, std::min(outside, UINT32_MAX - 1)};
        if (!oriented)
            k.orientations(s.ImageTiles[size_t(j)], false, scratch.s.cell);
        return sweeps<Counting>(
            scratch, n, [list, cand](size_t i) { return list[cand[i]]; },
            [est, cand](size_t i) { return est[cand[i]]; }, e, best, outside);
    }

    // The two sweeps of a search after the cell's entry e at distance best: entries at(0) ..
    // at(n - 1) unmirrored, then mirrored, each gated by its estimate against the best so far;
    // `outside` bounds the reach of the entries not in the list.
    template <bool Counting, typename At, typename Estimate>
    CellResult sweeps(PassScratch &scratch, size_t n, At at, Estimate estimate, uint32_t e,
                      uint32_t best, uint32_t outside) const
    {
        return flagBounds ? sweepsOf<Counting, true>(scratch, n, at, estimate, e, best, outside)
                          : sweepsOf<Counting, false>(scratch, n, at, estimate, e, best, outside);
    }

    template <bool Counting, bool FlagBounds, typename At, typename Estimate>
    CellResult sweepsOf(PassScratch &scratch, size_t n, At at, Estimate estimate, uint32_t e,
                        uint32_t best, uint32_t outside) const
    {
        const Orientations &cell = scratch.s.cell;
        FlagMasks cellFlags;
        if constexpr (FlagBounds)
            flagMasks(cell, false, cellFlags);
        const CellDistance distance{cell.o[0], cellFlags, tiles, flags, k};
        uint32_t c = e & MapIndexMask;
        uint32_t f = e & FlipMask;
        LeastOfOthers seen;
        uint32_t turnedAway = UINT32_MAX;
        uint64_t ties = 0;
        for (size_t i = 0; i < n; ++i) {
            const uint32_t t = at(i);
            const uint32_t estimated = estimate(i);
            if (estimated > best) {
                turnedAway = std::min(turnedAway, estimated);
            } else if (t != e) {
                if constexpr (Counting)
                    if constexpr (Counting)
                        ties += estimated == best;
                const uint32_t d = distance.to<Counting, FlagBounds>(t, 0, best, scratch.counted);
                if (d < best) {
                    seen.passing(best, t == c);
                    best = d;
                    c = t;
                    f = 0;
                    if (best == 0) {
                        if constexpr (Counting)
                            scratch.counted.gateTies += ties;
                        return {c, 0, 0};
                    }
                } else {
                    seen.add(d, t == c);
                }
            }
        }
        if (mirrored) {
            for (size_t i = 0; i < n; ++i) {
                const uint32_t t = at(i);
                const uint32_t estimated = estimate(i);
                if (estimated <= best) {
                    if constexpr (Counting)
                        if constexpr (Counting)
                            ties += estimated == best;
                    for (int m = 1; m < 4; ++m) {
                        const uint32_t d =
                            distance.to<Counting, FlagBounds>(t, m, best, scratch.counted);
                        if (d < best) {
                            seen.passing(best, t == c);
                            best = d;
                            c = t;
                            f = orientationFlip(m);
                        } else {
                            seen.add(d, t == c);
                        }
                    }
                    if (best == 0) {
                        if constexpr (Counting)
                            scratch.counted.gateTies += ties;
                        return {c | f, 0, 0};
                    }
                } else {
                    turnedAway = std::min(turnedAway, estimated);
                }
            }
        }
        const uint32_t fromTurnedAway = turnedAway - 1;
        const uint32_t inside = std::min(seen.others, fromTurnedAway);
        const uint32_t reach = std::min(outside, inside);
        if constexpr (Counting) {
            TilePassCounters &counted = scratch.counted;
            counted.gateTies += ties;
            counted.reachFromOutside += outside < inside;
            counted.reachFromTurnedAway +=
                turnedAway != UINT32_MAX && fromTurnedAway < std::min(outside, seen.others);
        }
        return {c | f, best, reach};
    }

    // The highest entry that the search reads: LastTile, or a map entry beyond it.
    static uint32_t highestNamed(const TVQSettings &settings, uint32_t last)
    {
        uint32_t high = last;
        for (const uint32_t e : settings.TileMap)
            high = std::max(high, e & MapIndexMask);
        return std::min<uint32_t>(high, uint32_t(settings.Tileset.size()) - 1);
    }

    const TVQSettings &s;
    const uint32_t lastTile;
    const bool mirrored;
    // Whether the flag bounds are tried: without a background colour the cells' pixels and
    // those of the entries made from them all have flag 1, and the test would find nothing.
    const bool flagBounds;
    const Kernels &k;
    // The entries in the orientations the search may draw them in: comparing a cell with a
    // mirrored entry is comparing the mirrored cell with the entry, pixel for pixel, and there
    // are fewer entries than cells to mirror.
    OrientedTiles &oriented;
    const size_t count; // entries the search reads
    const size_t made;  // entries made before this pass
    Orientations *const tiles;
    FlagMasks *const flags; // of the tiles
    AverageTable &averages;
    uint8_t *const changed;
    std::vector<uint32_t> &changedList;
    std::vector<TVQPixel> &changedPixels;
    AverageTable &changedAverages;
    bool incremental = false; // see tilesPrepared
    const CellResult *const lastResults;
};

} // namespace

namespace {

// A line for each flag: neighbouring blocks are searched by different threads (see BlockCursor),
// and a flag that shared its line with theirs took the line from them at every block (a 16-
// megapixel picture's 16,384 blocks take 1 MiB). A block is done in the pass whose number its
// flag holds, so the flags are never cleared.
struct alignas(64) DoneFlag
{
    std::atomic<uint32_t> value{0};
};

// Which blocks a thread searches: thread i of n takes blocks i, i + n, i + 2n, ... first, in that
// order, so that with the same thread count it searches the same cells pass after pass and finds
// their pictures, averages and last results in its own core's cache (taken from a common counter,
// a block went to any thread, and its cells' lines came from another core's cache every pass).
// The blocks still finish about in cell order, as the calling thread commits them. A thread whose
// own blocks are all taken takes the last untaken block of the thread with the most left. Each
// thread's counter has a line of its own: front (the next of its own blocks) << 32 | back (one
// past the last still untaken), as positions in its sequence of blocks.
struct alignas(64) BlockCursor
{
    std::atomic<uint64_t> value{0};

    void reset(uint32_t blocks) { value.store(blocks, std::memory_order_relaxed); }
    uint32_t left() const
    {
        const uint64_t v = value.load(std::memory_order_relaxed);
        const uint32_t front = uint32_t(v >> 32), back = uint32_t(v);
        return front < back ? back - front : 0;
    }
    // The owner's next position, or UINT32_MAX. The front only grows, so a front past the back
    // harms nobody: every taker sees the sequence empty.
    uint32_t takeFront()
    {
        const uint64_t v = value.fetch_add(uint64_t(1) << 32, std::memory_order_relaxed);
        return uint32_t(v >> 32) < uint32_t(v) ? uint32_t(v >> 32) : UINT32_MAX;
    }
    // Another thread's: the last untaken position, or UINT32_MAX.
    uint32_t takeBack()
    {
        uint64_t v = value.load(std::memory_order_relaxed);
        while (uint32_t(v >> 32) < uint32_t(v)) {
            if (value.compare_exchange_weak(v, v - 1, std::memory_order_relaxed))
                return uint32_t(v) - 1;
        }
        return UINT32_MAX;
    }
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

// A cell that came to an entry or left it (or changed its flip or level): its cell, and then its
// entry and level in the last pass.
struct Move
{
    int32_t cell;
    uint32_t then;
    uint8_t level;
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
    // are not kept. True when it made them again.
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

// The cells ordered by entry, in cell order within each entry: a counting sort over chunks of the
// blocks, on every thread, while the calling thread commits.
struct SortState
{
    std::vector<uint32_t> counts;      // per entry: its cells
    std::vector<uint32_t> entryStart;  // per entry: its first place in order, and the end
    std::vector<int32_t> order;        // per cell
    std::vector<uint32_t> chunkCounts; // per chunk, per entry: its cells, then its first place
    std::vector<uint8_t> touched; // per entry: a cell came or went, or changed its flip or level
    std::vector<std::vector<Move>> chunkMoves; // per chunk: its cells that moved
};

// How the entries are summed in a pass, and what the re-seeding reads of them.
struct SumState
{
    AccumulatorBuffer clusters, partials; // per entry of the budget; per piece
    bool summed = false;                  // the accumulators hold the sums of what the memory holds
    std::vector<uint8_t> sameCentroid;    // per entry: the memory made a centroid, the tile is it
    std::vector<uint8_t> resummed;        // per entry: summed from the last pass's sums
    std::vector<uint32_t> moveStart;      // per entry: its first place in moveCells
    std::vector<CellRef> moveCells;       // per entry: the cells that left it, then those that came
    std::vector<uint32_t> leaving;        // per entry: how many of them left
    std::vector<uint32_t> coming, leftAt; // per entry: where the next of them goes
    std::vector<Piece> pieces;            // of the entries summed in pieces
    std::vector<uint32_t> groups; // first entry of each group of the others, and the entries
    std::vector<uint32_t> split;  // entries summed in pieces
    std::vector<uint32_t> firstPartial;
    std::unique_ptr<std::atomic<uint32_t>[]> remaining; // per split entry: pieces left
    size_t remainingCount = 0;
    // Per entry, what the re-seeding reads: copied out of the accumulators, whose lines were
    // written on every thread.
    std::vector<uint32_t> worst;
    std::vector<uint8_t> weighed;
};

// What a pass remembers of the last finished one: the map entries and levels it summed, and each
// entry's centroid from it, so that an entry whose cells stayed the same is not summed again while
// its tile is still that centroid; valid for the settings it was made with.
struct PassMemory
{
    std::vector<uint32_t> map;
    std::vector<uint8_t> levels;
    // Read only where made says it was written: left unfilled when it grows, its pages are first
    // written by the threads that make the centroids.
    std::vector<TVQTile, UnfilledAllocator<TVQTile>> centroids;
    std::vector<uint8_t> made; // per entry: centroids holds its centroid
    bool preserveBackground = false;
    TVQPixel background{0, 0, 0, 0};
    // The last pass searched every cell, with entries up to searchedLast.
    bool searched = false;
    uint32_t searchedLast = 0;
    uint32_t summedEntries = 0; // entries the accumulators hold sums of
};

} // namespace

// Everything the tile passes of one quantizer keep from pass to pass: a pass of a large picture
// would otherwise allocate and free several megabytes each time, and what the allocator keeps of
// them would decide the job's peak memory.
struct TilePassWorkspace
{
    PassMemory memory;
    SearchState search;
    SortState sort;
    SumState sums;
    std::unique_ptr<DoneFlag[]> done;
    size_t doneCount = 0;
    std::unique_ptr<BlockCursor[]> cursors; // per thread of the pass (see BlockCursor)
    uint32_t pass = 0; // the number the done flags of this pass are set to
    // At most this many threads for the next pass (0: as many as the job has), from what the
    // last passes' threads did (see TilePass::limitThreads).
    int threadLimit = 0;
    int passesRun = 0;
    int holdBack = 1; // passes to wait after a cut before adding threads again
    int heldBack = 0; // of them, still to wait
    // Each thread's search scratch, by its index in the job, with room for the whole budget:
    // made on the calling thread, so that the helpers allocate nothing in a pass.
    std::vector<PassScratch> scratch;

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

TilePassWorkspace &TilePassWorkspaceHolder::get()
{
    if (!m_workspace)
        m_workspace.reset(new TilePassWorkspace);
    return *m_workspace;
}

void TilePassWorkspaceHolder::Free::operator()(TilePassWorkspace *w) const
{
    delete w;
}

namespace {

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

int64_t nanosecondsSince(std::chrono::steady_clock::time_point from)
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() -
                                                                from)
        .count();
}

// The phases of a pass run as one job on the helper threads: the calling thread starts them one
// after the other, doing the steps in between alone; the helpers take part in whatever phase is
// running and wait for the next. Every phase is a list of items that any thread takes, so the
// calling thread finishes a phase alone if the helpers never come.
class PhaseRunner
{
public:
    enum Phase : int { Prepare, Search, Accumulate, Finished };
    // Every thread reads the phase and takes items all the time: each counter has a cache line
    // of its own, or each taking would also take the line from everyone reading the phase. Each
    // phase has counters of its own: a helper late out of one phase must not take an item of
    // the next.
    struct alignas(64) Counter
    {
        std::atomic<size_t> value{0};
    };

    explicit PhaseRunner(int threads) : m_threads(threads) {}

    int threads() const { return m_threads; }
    void start(Phase p)
    {
        m_phase.store(p, std::memory_order_release);
        m_phaseWait.notify();
    }
    // For a helper: the phase after `seen`, once it starts.
    int next(int seen, workerpool::SpinBudget &budget)
    {
        int p = seen;
        timed([&] {
            m_phaseWait.waitUntil(
                [&] { return (p = m_phase.load(std::memory_order_acquire)) != seen; }, budget);
        });
        return p;
    }
    // Nanoseconds the threads of the pass have waited in next and waitUntil.
    int64_t waited() const { return m_waited.load(std::memory_order_relaxed); }
    // After a change that a thread may wait for in waitUntil.
    void progressed() { m_progress.notify(); }
    // Set when the calling thread leaves the pass early (a stop, an exception from the pump):
    // the search blocks not taken by then are never done, so nothing waits for them.
    bool stopped() const { return m_stopped.load(std::memory_order_relaxed); }
    void stop()
    {
        m_stopped.store(true, std::memory_order_relaxed);
        start(Finished);
        progressed();
    }
    // However the calling thread leaves, the helpers are let go.
    void release()
    {
        if (m_phase.load(std::memory_order_relaxed) != Finished)
            m_stopped.store(true, std::memory_order_relaxed);
        start(Finished);
        progressed();
    }

    // Waits until ready(), which turns true only before a call of progressed(); false if the
    // pass stopped first.
    template <typename Ready> bool waitUntil(const Ready &ready)
    {
        if (ready())
            return true;
        bool isReady = false;
        timed([&] { m_progress.waitUntil([&] { return (isReady = ready()) || stopped(); }); });
        return isReady;
    }
    bool waitForItems(const Counter &doneItems, size_t total)
    {
        return waitUntil([&] { return doneItems.value.load(std::memory_order_acquire) >= total; });
    }
    // Takes the items of a phase other than the search, several at a time, chunksPerThread
    // chunks for each thread: most take a microsecond or less, and every taking moves the
    // counter's line from core to core, which on many threads costs more than a small item's
    // work. A thread counts the items it did once it finds none left; true for the thread that
    // did the last of them, which then sees what every thread did.
    template <typename Work>
    bool takeItems(Counter &next, Counter &doneItems, size_t total, size_t chunksPerThread,
                   const Work &work)
    {
        const size_t chunk = std::max<size_t>(1, total / (size_t(m_threads) * chunksPerThread));
        size_t did = 0;
        for (size_t from;
             (from = next.value.fetch_add(chunk, std::memory_order_relaxed)) < total;) {
            const size_t to = std::min(total, from + chunk);
            for (size_t item = from; item < to; ++item)
                work(item);
            did += to - from;
        }
        if (did == 0)
            return false;
        const bool last = doneItems.value.fetch_add(did, std::memory_order_acq_rel) + did == total;
        progressed();
        return last;
    }

private:
    template <typename Wait> void timed(const Wait &wait)
    {
        const auto from = std::chrono::steady_clock::now();
        wait();
        m_waited.fetch_add(nanosecondsSince(from), std::memory_order_relaxed);
    }

    std::atomic<int64_t> m_waited{0};
    // Helpers wait for the next phase on one, every thread for the others' items on the other.
    workerpool::WaitPoint m_phaseWait, m_progress;
    alignas(64) std::atomic<int> m_phase{Prepare};
    std::atomic<bool> m_stopped{false};
    int m_threads;
};

using Counter = PhaseRunner::Counter;

// The averages are made 64 entries an item, the entries' planes eight an item; the items are
// alike: two chunks a thread. The accumulation's groups vary a little more.
constexpr size_t AverageEntries = 64;
constexpr size_t PrepareEntries = 8;
constexpr size_t PrepareChunks = 2;
constexpr size_t AccumulateChunks = 4;
constexpr size_t RangeEntries = 64;
// Summing an entry again from its last sums costs about a tenth of a cell's sum for each of its
// cells, and eight cells' worth; an entry of few cells still has its accumulator to clear and
// its centroid to make: a few cells' worth.
constexpr uint32_t ResumCost = 8;
constexpr uint32_t EntryCost = 4;
// Huge budgets: the accumulators and entries are not kept between passes then.
constexpr size_t KeptBytes = size_t(32) << 20;

// One tile pass: the phases prepare (averages, the entries' planes), search and commit (with the
// counting sort of the cells by entry on the way), plan the sums, accumulate, and the steps that
// end it (the memory for the next pass, the re-seeding).
class TilePass
{
public:
    // counting: the search keeps its counters too.
    TilePass(VectorQuant &vq, TilePassWorkspace &w, TilePassCounters &counters, bool counting,
             const VectorQuant::PumpHook &pump);
    // False when it stopped (the user asked to, or the pump threw through it).
    bool run();

private:
    void limitThreads(int64_t wallNanoseconds, int64_t workNanoseconds);
    // The helper threads' part, until the pass is over.
    void help(int index, PassScratch &scratch);
    // The calling thread's part: every phase, and the steps between them alone.
    void lead(PassScratch &scratch);

    // Prepare.
    void averageItem(size_t item);
    void prepareItem(size_t item);
    // Search and commit.
    // The next block for thread `index` to search (see BlockCursor), or SIZE_MAX.
    size_t takeBlock(int index);
    void searchBlock(size_t b, PassScratch &scratch);
    bool blockDone(size_t b) const
    {
        return m_done[b].value.load(std::memory_order_acquire) == m_passNumber;
    }
    bool searchAndCommit(PassScratch &scratch);
    bool commitBlock(size_t b);
    // The counting sort.
    size_t chunkEnd(size_t c) const
    {
        return std::min(size_t(m_blocks.count), (c + 1) * m_chunkBlocks);
    }
    std::pair<int32_t, int32_t> chunkCells(size_t c) const
    {
        return {m_blocks.begin(c * m_chunkBlocks), m_blocks.end(chunkEnd(c) - 1)};
    }
    void touch(uint32_t k)
    {
        std::atomic_ref<uint8_t>(m_sort.touched[k]).store(1, std::memory_order_relaxed);
    }
    void countChunk(size_t c);
    void placeRange(size_t r);
    void placeChunk(size_t c);
    bool countReadyChunk();
    bool orderCells();
    // Plan and accumulate.
    bool keptEntry(uint32_t k) const { return m_sums.sameCentroid[k] && !m_sort.touched[k]; }
    bool inPieces(uint32_t k) const
    {
        return m_sort.counts[k] > m_pieceSize && !keptEntry(k) && !m_sums.resummed[k];
    }
    void planMoves();
    void planItems();
    size_t accumulateItems() const { return m_sums.pieces.size() + m_sums.groups.size() - 1; }
    void accumulateItem(size_t item);
    void accumulatePiece(const Piece &piece);
    void weighKeptEntry(uint32_t k);
    void resum(uint32_t k);
    void merge(uint32_t q);
    void centroid(uint32_t k);
    // The end.
    void remember();
    void reseed();
    void keepOrRelease();

    VectorQuant &m_vq;
    TVQSettings &s;
    TilePassWorkspace &m_w;
    PassMemory &m_mem;
    SortState &m_sort;
    SumState &m_sums;
    TilePassCounters &m_counters;
    const bool m_counting;
    const VectorQuant::PumpHook &m_pump;
    const int32_t m_cells;
    const uint32_t m_entries;
    const uint32_t m_first; // the first entry that takes centroids
    // The last pass searched every cell, and the map is the one it left.
    const bool m_searchedBefore;
    const uint32_t m_searchedLast;
    // The memory holds the map and levels of the last pass, for these settings.
    const bool m_memoryValid;
    bool m_summedValid; // the accumulators hold the memory's sums
    PassSearch m_search;
    std::vector<CellResult> &m_results;
    const int m_threads;
    const SearchBlocks m_blocks;
    const size_t m_chunkBlocks, m_chunks, m_ranges;
    const uint32_t m_pieceSize;
    DoneFlag *m_done = nullptr;
    BlockCursor *m_cursors = nullptr;
    uint32_t m_passNumber = 0;
    // The calling thread's while it commits: a line of their own, apart from what every searching
    // thread reads at each block.
    alignas(64) uint64_t m_pumpCounter = 0;
    PhaseRunner m_runner;
    Counter m_nextAverage, m_averagesDone, m_nextPrepare, m_prepared;
    Counter m_doneBefore; // blocks before it are done (see countReadyChunk)
    Counter m_nextChunk, m_chunksCounted, m_nextRange, m_rangesPlaced, m_nextPlaced, m_chunksPlaced;
    std::atomic<bool> m_startsMade{false};
    Counter m_nextSum, m_summed;
};

// The search reads its own results of the last pass, and the entries' flags of this one: sized
// before it is made.
SearchState &sizedSearchState(TilePassWorkspace &w, const TVQSettings &s)
{
    w.search.changed.resize(s.Tileset.size());
    w.search.results.resize(size_t(s.ImageTileCount));
    return w.search;
}

// Even the first passes, with a handful of entries, take a few hundred microseconds on a
// screen-sized picture: the helpers, which look for the next pass for a while before they
// sleep, pay off at once. Later passes take at most what the last one fed (limitThreads).
int passThreads(const VectorQuant &vq, const TilePassWorkspace &w)
{
    const int32_t blocks = (vq.VQSettings.ImageTileCount + BlockCells - 1) / BlockCells;
    const int threads = std::min(vq.cellThreads(), int(blocks));
    return w.threadLimit > 0 ? std::min(threads, w.threadLimit) : threads;
}

// The processor time the calling thread has used, in nanoseconds.
int64_t threadCpuNanoseconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

TilePass::TilePass(VectorQuant &vq, TilePassWorkspace &w, TilePassCounters &counters, bool counting,
                   const VectorQuant::PumpHook &pump)
    : m_vq(vq), s(vq.VQSettings), m_w(w), m_mem(w.memory), m_sort(w.sort), m_sums(w.sums),
      m_counters(counters), m_counting(counting), m_pump(pump), m_cells(s.ImageTileCount),
      m_entries(vq.LastTile + 1), m_first(s.ReserveBlank ? 1 : 0),
      m_searchedBefore(w.memory.searched && w.memory.map == s.TileMap),
      m_searchedLast(w.memory.searchedLast),
      m_memoryValid(m_mem.map.size() == size_t(m_cells) && m_mem.levels.size() == size_t(m_cells) &&
                    m_mem.preserveBackground == s.PreserveBackground &&
                    m_mem.background == s.BackgroundColor),
      m_summedValid(m_memoryValid && m_sums.summed),
      m_search(s, vq.LastTile, sizedSearchState(w, s), w.search.averages[w.pass & 1]),
      m_results(w.search.results), m_threads(passThreads(vq, w)), m_blocks(m_cells, m_threads),
      m_chunkBlocks(std::max<size_t>(16, (size_t(m_blocks.count) + size_t(m_threads) - 1) /
                                             size_t(m_threads))),
      m_chunks((size_t(m_blocks.count) + m_chunkBlocks - 1) / m_chunkBlocks),
      m_ranges((m_entries + RangeEntries - 1) / RangeEntries),
      m_pieceSize(pieceCells(m_cells, m_threads)), m_runner(m_threads)
{
    m_vq.MapChanges = 0;
    m_mem.searched = false;
    m_sums.sameCentroid.resize(m_entries);
    m_done = w.doneFlags(size_t(m_blocks.count));
    m_passNumber = w.pass;
    if (!w.cursors)
        w.cursors.reset(new BlockCursor[workerpool::MaxThreads]);
    m_cursors = w.cursors.get();
    for (int i = 0; i < m_threads; ++i)
        m_cursors[i].reset(i < m_blocks.count ? uint32_t((m_blocks.count - i + m_threads - 1) /
                                                         m_threads)
                                              : 0);

    m_sort.counts.resize(m_entries);
    m_sort.entryStart.resize(size_t(m_entries) + 1);
    m_sort.order.resize(size_t(m_cells));
    m_sort.chunkCounts.resize(m_chunks * m_entries);
    m_sort.touched.assign(m_entries, 0);
    // Room for every cell of a chunk to move, made here: the helpers allocate nothing.
    std::vector<std::vector<Move>> &chunkMoves = m_sort.chunkMoves;
    chunkMoves.resize(std::max(chunkMoves.size(), m_chunks));
    if (m_memoryValid) {
        for (size_t c = 0; c < m_chunks; ++c)
            chunkMoves[c].reserve(m_chunkBlocks * BlockCells);
    }

    std::vector<PassScratch> &scratches = w.scratch;
    if (scratches.size() < size_t(m_threads)) {
        scratches.resize(size_t(m_threads));
        const size_t room = (s.Tileset.size() + 7) & ~size_t(7);
        for (PassScratch &p : scratches) {
            p.s.estimates.reserve(room);
            p.s.candidates.reserve(room);
        }
    }
}

bool TilePass::run()
{
    // A pass that stops, or whose pump throws, leaves the memory of the last pass half brought
    // up to date: the next pass then sums every entry again.
    struct Forget
    {
        std::vector<uint32_t> *map;
        ~Forget()
        {
            if (map)
                map->clear();
        }
    } forget{&m_mem.map};
    for (PassScratch &p : m_w.scratch)
        p.counted = TilePassCounters{};
    const auto started = std::chrono::steady_clock::now();
    // What the threads did, for the next pass's thread count: their time present and their
    // processor time.
    std::atomic<int64_t> present{0}, cpu{0};
    struct Account
    {
        std::atomic<int64_t> &present, &cpu;
        const std::chrono::steady_clock::time_point came = std::chrono::steady_clock::now();
        const int64_t cpuStart = threadCpuNanoseconds();
        ~Account()
        {
            present.fetch_add(nanosecondsSince(came), std::memory_order_relaxed);
            cpu.fetch_add(threadCpuNanoseconds() - cpuStart, std::memory_order_relaxed);
        }
    };
    workerpool::run(m_threads, [&](int index) {
        PassScratch &scratch = m_w.scratch[size_t(index)];
        Account account{present, cpu};
        if (index != 0) {
            help(index, scratch);
            return;
        }
        struct Release
        {
            PhaseRunner &runner;
            ~Release() { runner.release(); }
        } release{m_runner};
        lead(scratch);
    });
    limitThreads(nanosecondsSince(started),
                 std::min(present.load() - m_runner.waited(), cpu.load()));
    for (const PassScratch &p : m_w.scratch)
        m_counters += p.counted;
    if (m_runner.stopped())
        return false;
    forget.map = nullptr;
    remember();
    reseed();
    keepOrRelease();
    return true;
}

// How many threads the next pass takes, from what this one's did: their time at work (neither
// waiting for each other nor off their cores, the least of their processor time and their time
// present less their waits) over the pass's time says how many threads the work fed. Fewer than
// a third of them: the next pass takes as many as were fed, and every cut doubles the passes to
// wait before threads are added again (up to 16). Three fifths or more: after that wait, twice
// as many. So a small picture's passes, or those on a machine whose cores other processes hold,
// take the threads they keep busy, and a pass never waits long for a thread kept off its core;
// a machine that is only partly busy still gives the threads that pay. Nor does the next pass
// take more threads than this one's work has shares of workerpool::MinShare: a screen-sized
// picture's passes, whose threads are all kept busy for a few tens of microseconds, take a few
// of them instead of nine. The first two passes, which also wake the threads and touch the
// workspace's fresh memory, decide nothing. The results do not depend on the thread count.
void TilePass::limitThreads(int64_t wallNanoseconds, int64_t workNanoseconds)
{
    if (m_w.passesRun++ < 2 || wallNanoseconds <= 0)
        return;
    const int most =
        workerpool::threadsForWork(std::chrono::nanoseconds(workNanoseconds),
                                   std::min(m_vq.cellThreads(), std::max(1, int(m_blocks.count))));
    const double fed = double(workNanoseconds) / double(wallNanoseconds);
    int next = m_threads;
    if (3 * fed < m_threads) {
        next = std::max(1, int(std::ceil(fed)));
        m_w.holdBack = std::min(2 * m_w.holdBack, 16);
        m_w.heldBack = m_w.holdBack;
    } else if (5 * fed >= 3 * m_threads && m_threads < most &&
               (m_w.heldBack == 0 || --m_w.heldBack == 0)) {
        next = std::min(most, 2 * m_threads);
    }
    m_w.threadLimit = std::min(next, most);
}

void TilePass::help(int index, PassScratch &scratch)
{
    for (int seen = -1;;) {
        const int p = m_runner.next(seen, scratch.phaseWait);
        seen = p;
        if (p == PhaseRunner::Finished)
            return;
        if (p == PhaseRunner::Prepare) {
            m_runner.takeItems(m_nextAverage, m_averagesDone,
                               (m_entries + AverageEntries - 1) / AverageEntries, PrepareChunks,
                               [this](size_t i) { averageItem(i); });
            m_runner.takeItems(m_nextPrepare, m_prepared,
                               (m_search.entriesRead() + PrepareEntries - 1) / PrepareEntries,
                               PrepareChunks, [this](size_t i) { prepareItem(i); });
        } else if (p == PhaseRunner::Search) {
            // The calling thread sees each block's own flag.
            m_search.prepare(scratch);
            for (size_t b; !m_runner.stopped();) {
                if (countReadyChunk())
                    continue;
                if ((b = takeBlock(index)) == SIZE_MAX)
                    break;
                searchBlock(b, scratch);
            }
            orderCells();
        } else {
            // The last phase: a helper leaves once it finds no more items, so that the calling
            // thread waits only for those still summing, not for the others to see the pass end
            // (a helper that yields its core may get it back late on a busy machine).
            m_runner.takeItems(m_nextSum, m_summed, accumulateItems(), AccumulateChunks,
                               [this](size_t i) { accumulateItem(i); });
            return;
        }
    }
}

void TilePass::lead(PassScratch &scratch)
{
    const size_t averageItems = (m_entries + AverageEntries - 1) / AverageEntries;
    const size_t prepareItems = (m_search.entriesRead() + PrepareEntries - 1) / PrepareEntries;
    // The calling thread makes the average table while the others still prepare the entries'
    // planes.
    m_runner.takeItems(m_nextAverage, m_averagesDone, averageItems, PrepareChunks,
                       [this](size_t i) { averageItem(i); });
    m_runner.waitForItems(m_averagesDone, averageItems);
    m_search.prepareAverages();
    m_search.prepare(scratch);
    m_runner.takeItems(m_nextPrepare, m_prepared, prepareItems, PrepareChunks,
                       [this](size_t i) { prepareItem(i); });
    m_runner.waitForItems(m_prepared, prepareItems);
    m_search.tilesPrepared(m_searchedBefore, m_searchedLast);

    m_runner.start(PhaseRunner::Search);
    if (!searchAndCommit(scratch)) {
        // Searches still running finish before workerpool::run returns.
        m_runner.stop();
        return;
    }
    orderCells();
    m_runner.waitForItems(m_chunksPlaced, m_chunks);

    planMoves();
    planItems();
    m_runner.start(PhaseRunner::Accumulate);
    m_runner.takeItems(m_nextSum, m_summed, accumulateItems(), AccumulateChunks,
                       [this](size_t i) { accumulateItem(i); });
    m_runner.waitForItems(m_summed, accumulateItems());
    m_runner.start(PhaseRunner::Finished);
}

// Prepare: averages of the entries, then their planes, and which entries still have the centroid
// that the memory made (the tiles and centroids were last written on other threads: compared
// here, they are compared on every thread).
void TilePass::averageItem(size_t item)
{
    const size_t to = std::min<size_t>(m_entries, (item + 1) * AverageEntries);
    for (size_t k = item * AverageEntries; k < to; ++k)
        TileAverage(s.Tileset[k], s.TilesetAverages[k]);
}

void TilePass::prepareItem(size_t item)
{
    const size_t from = item * PrepareEntries;
    const size_t to = std::min(m_search.entriesRead(), from + PrepareEntries);
    for (size_t k = from; k < std::min<size_t>(to, m_entries); ++k) {
        m_sums.sameCentroid[k] =
            m_memoryValid && k < m_mem.made.size() && m_mem.made[k] &&
            std::memcmp(&m_mem.centroids[k], &s.Tileset[k], sizeof(TVQTile)) == 0;
    }
    m_search.prepareTiles(from, to);
}

// Search: blocks of cells. The calling thread alone takes the results in cell order into the map
// and pumps exactly where the plain pass pumps, so the windows see the same partly updated map,
// and a stop leaves exactly the same state.
void TilePass::searchBlock(size_t b, PassScratch &scratch)
{
    const int32_t end = m_blocks.end(b);
    if (m_counting) {
        for (int32_t j = m_blocks.begin(b); j < end; ++j)
            m_results[size_t(j)] = m_search.search<true>(j, scratch);
    } else {
        for (int32_t j = m_blocks.begin(b); j < end; ++j)
            m_results[size_t(j)] = m_search.search<false>(j, scratch);
    }
    m_done[b].value.store(m_passNumber, std::memory_order_release);
    m_runner.progressed();
}

size_t TilePass::takeBlock(int index)
{
    const uint32_t own = m_cursors[index].takeFront();
    if (own != UINT32_MAX)
        return size_t(own) * size_t(m_threads) + size_t(index);
    for (;;) {
        int victim = -1;
        uint32_t most = 0;
        for (int t = 0; t < m_threads; ++t) {
            const uint32_t left = m_cursors[t].left();
            if (left > most) {
                most = left;
                victim = t;
            }
        }
        if (victim < 0)
            return SIZE_MAX;
        const uint32_t taken = m_cursors[victim].takeBack();
        if (taken != UINT32_MAX)
            return size_t(taken) * size_t(m_threads) + size_t(victim);
    }
}

// The calling thread's search: commits the blocks in order, searching blocks itself while the
// next to commit is not done. False when the pump asked to stop.
bool TilePass::searchAndCommit(PassScratch &scratch)
{
    for (size_t committed = 0; committed < size_t(m_blocks.count);) {
        if (blockDone(committed)) {
            if (!commitBlock(committed))
                return false;
            ++committed;
            continue;
        }
        const size_t b = takeBlock(0);
        if (b != SIZE_MAX) {
            searchBlock(b, scratch);
            continue;
        }
        m_runner.waitUntil([&] { return blockDone(committed); });
    }
    return true;
}

bool TilePass::commitBlock(size_t b)
{
    const int32_t end = m_blocks.end(b);
    // The quantizer's count, beside the settings that every searching thread reads, is written
    // only where it changes and before each pump.
    uint32_t changes = 0;
    for (int32_t j = m_blocks.begin(b); j < end; ++j) {
        const uint32_t entry = m_results[size_t(j)].entry;
        if (entry != s.TileMap[size_t(j)]) {
            changes += 1u << s.TileWeights[size_t(j)];
            s.TileMap[size_t(j)] = entry;
        }
        m_pumpCounter += s.NumTiles;
        if (m_pumpCounter > uint64_t(m_cells)) {
            m_vq.MapChanges += changes;
            changes = 0;
            const bool stop = m_pump ? m_pump() : false;
            m_pumpCounter -= uint64_t(m_cells);
            if (stop)
                return false;
        }
    }
    if (changes != 0)
        m_vq.MapChanges += changes;
    return true;
}

// The counting sort reads the results only, not the map, so it runs on every thread while the
// calling thread still commits: the cells of each chunk of blocks are counted per entry, the
// counts turned into each chunk's first places, the cells put in place. On the way the memory of
// the last pass learns which entries no longer have the cells, flips and levels it summed (and
// is brought up to date; a stop forgets it).
void TilePass::countChunk(size_t c)
{
    for (size_t b = c * m_chunkBlocks; b < chunkEnd(c); ++b) {
        if (!m_runner.waitUntil([&] { return blockDone(b); }))
            return;
    }
    uint32_t *row = &m_sort.chunkCounts[c * m_entries];
    std::fill(row, row + m_entries, 0);
    std::vector<Move> &moves = m_sort.chunkMoves[c];
    moves.clear();
    const auto [from, to] = chunkCells(c);
    for (int32_t j = from; j < to; ++j) {
        const uint32_t entry = m_results[size_t(j)].entry;
        ++row[entry & MapIndexMask];
        if (m_memoryValid) {
            const uint32_t then = m_mem.map[size_t(j)];
            const uint8_t level = s.TileWeights[size_t(j)];
            const uint8_t was = m_mem.levels[size_t(j)];
            if (entry != then || level != was) {
                touch(entry & MapIndexMask);
                if ((then & MapIndexMask) < m_entries)
                    touch(then & MapIndexMask);
                moves.push_back({j, then, was});
                m_mem.map[size_t(j)] = entry;
                m_mem.levels[size_t(j)] = level;
            }
        }
    }
}

void TilePass::placeRange(size_t r)
{
    const size_t to = std::min<size_t>(m_entries, (r + 1) * RangeEntries);
    for (size_t k = r * RangeEntries; k < to; ++k) {
        uint32_t place = 0;
        for (size_t c = 0; c < m_chunks; ++c) {
            uint32_t &n = m_sort.chunkCounts[c * m_entries + k];
            const uint32_t chunkCount = n;
            n = place;
            place += chunkCount;
        }
        m_sort.counts[k] = place;
    }
}

void TilePass::placeChunk(size_t c)
{
    uint32_t *row = &m_sort.chunkCounts[c * m_entries];
    const auto [from, to] = chunkCells(c);
    for (int32_t j = from; j < to; ++j) {
        const uint32_t k = m_results[size_t(j)].entry & MapIndexMask;
        m_sort.order[m_sort.entryStart[k] + row[k]++] = j;
    }
}

// A helper counts the next chunk between its blocks as soon as every block of it is done: its last
// block is looked at first (a chunk's blocks are taken about in order, but a thread that ran out
// of its own blocks takes the last ones of the others), then the blocks from the first that was
// not done when a thread last looked (m_doneBefore), so that each flag is looked at about once.
bool TilePass::countReadyChunk()
{
    size_t c = m_nextChunk.value.load(std::memory_order_relaxed);
    if (c >= m_chunks || !blockDone(chunkEnd(c) - 1))
        return false;
    const size_t seen = m_doneBefore.value.load(std::memory_order_relaxed);
    size_t b = std::max(seen, c * m_chunkBlocks);
    while (b < chunkEnd(c) && blockDone(b))
        ++b;
    if (b > seen)
        m_doneBefore.value.store(b, std::memory_order_relaxed);
    if (b < chunkEnd(c) ||
        !m_nextChunk.value.compare_exchange_strong(c, c + 1, std::memory_order_relaxed))
        return false;
    countChunk(c);
    m_chunksCounted.value.fetch_add(1, std::memory_order_acq_rel);
    m_runner.progressed();
    return true;
}

// Once a thread finds no more blocks to search; false if the pass stopped.
bool TilePass::orderCells()
{
    m_runner.takeItems(m_nextChunk, m_chunksCounted, m_chunks, 1,
                       [this](size_t c) { countChunk(c); });
    // A chunk whose count saw the stop was left as it was; the stop is seen here too.
    if (!m_runner.waitForItems(m_chunksCounted, m_chunks) || m_runner.stopped())
        return false;
    if (m_runner.takeItems(m_nextRange, m_rangesPlaced, m_ranges, 1,
                           [this](size_t r) { placeRange(r); })) {
        m_sort.entryStart[0] = 0;
        for (size_t k = 0; k < m_entries; ++k)
            m_sort.entryStart[k + 1] = m_sort.entryStart[k] + m_sort.counts[k];
        m_startsMade.store(true, std::memory_order_release);
        m_runner.progressed();
    }
    if (!m_runner.waitUntil([&] { return m_startsMade.load(std::memory_order_acquire); }))
        return false;
    m_runner.takeItems(m_nextPlaced, m_chunksPlaced, m_chunks, 1,
                       [this](size_t c) { placeChunk(c); });
    return true;
}

// The cells that moved, by entry: those that left it, then those that came to it. An entry with
// few of them against its cells is summed again from its last sums.
void TilePass::planMoves()
{
    m_mem.centroids.resize(s.Tileset.size());
    m_mem.made.resize(s.Tileset.size());
    std::fill(m_mem.made.begin() + m_entries, m_mem.made.end(), 0);
    m_sums.worst.resize(m_entries);
    m_sums.weighed.resize(m_entries);
    // One accumulator for each entry of the budget: the early passes add entries by the hundred,
    // and making the accumulators again each time (2 KiB an entry, fresh pages) would cost more
    // than the pass's search.
    if (m_sums.clusters.growTo(m_entries, s.Tileset.size()))
        m_summedValid = false;
    m_sums.resummed.assign(m_entries, 0);
    if (!m_summedValid)
        return;

    const uint32_t summed = std::min(m_entries, m_mem.summedEntries);
    std::vector<uint32_t> &moveStart = m_sums.moveStart;
    std::vector<uint32_t> &leaving = m_sums.leaving;
    std::vector<uint32_t> &came = m_sums.coming;
    moveStart.assign(size_t(m_entries) + 1, 0);
    leaving.assign(m_entries, 0);
    came.assign(m_entries, 0);
    for (size_t c = 0; c < m_chunks; ++c) {
        for (const Move &m : m_sort.chunkMoves[c]) {
            if ((m.then & MapIndexMask) < summed)
                ++leaving[m.then & MapIndexMask];
            ++came[m_results[size_t(m.cell)].entry & MapIndexMask];
        }
    }
    uint32_t place = 0;
    for (uint32_t k = 0; k < m_entries; ++k) {
        moveStart[k] = place;
        const uint32_t moved = leaving[k] + came[k];
        const uint32_t n = m_sort.counts[k];
        m_sums.resummed[k] = k < summed && !keptEntry(k) && moved + n / 10 + ResumCost < n;
        came[k] = place + leaving[k]; // where the cells that came go
        place += moved;
    }
    moveStart[m_entries] = place;
    std::vector<CellRef> &moveCells = m_sums.moveCells;
    moveCells.resize(place);
    std::vector<uint32_t> &left = m_sums.leftAt;
    left.assign(moveStart.begin(), moveStart.end() - 1);
    for (size_t c = 0; c < m_chunks; ++c) {
        for (const Move &m : m_sort.chunkMoves[c]) {
            const TVQTile *tile = &s.ImageTiles[size_t(m.cell)];
            const uint32_t then = m.then & MapIndexMask;
            if (then < summed)
                moveCells[left[then]++] = {tile, m.then & FlipMask, m.level};
            const uint32_t entry = m_results[size_t(m.cell)].entry;
            moveCells[came[entry & MapIndexMask]++] = {tile, entry & FlipMask,
                                                       s.TileWeights[size_t(m.cell)]};
        }
    }
}

// The items of the accumulation: the pieces first, so that their entries are added up while the
// groups are summed, then the groups. The other entries are taken in groups of about a piece's
// worth of cells, so that every group is about as long as a piece and the last items taken end
// together. Only the pieces and the groups' first entries are written here: lines that the other
// threads read in the last pass, each written line taken back from them.
void TilePass::planItems()
{
    std::vector<Piece> &pieces = m_sums.pieces;
    std::vector<uint32_t> &groups = m_sums.groups;
    std::vector<uint32_t> &split = m_sums.split;
    std::vector<uint32_t> &firstPartial = m_sums.firstPartial;
    pieces.clear();
    groups.clear();
    split.clear();
    firstPartial.clear();
    uint32_t groupCost = m_pieceSize;
    int32_t partials = 0;
    for (uint32_t k = 0; k < m_entries; ++k) {
        const uint32_t n = m_sort.counts[k];
        if (!inPieces(k)) {
            const uint32_t cost = m_sums.resummed[k] ? n / 10 + m_sums.moveStart[k + 1] -
                                                           m_sums.moveStart[k] + ResumCost
                                                     : n + EntryCost;
            if (groupCost + cost > m_pieceSize) {
                groups.push_back(k);
                groupCost = 0;
            }
            groupCost += cost;
            continue;
        }
        firstPartial.push_back(uint32_t(partials));
        for (uint32_t b = 0; b < n; b += m_pieceSize)
            pieces.push_back({k, m_sort.entryStart[k] + b, std::min(m_pieceSize, n - b), partials++,
                              uint32_t(split.size())});
        split.push_back(k);
    }
    groups.push_back(m_entries);
    firstPartial.push_back(uint32_t(partials));
    if (m_sums.remainingCount < split.size()) {
        m_sums.remaining.reset(new std::atomic<uint32_t>[split.size()]);
        m_sums.remainingCount = split.size();
    }
    for (size_t q = 0; q < split.size(); ++q)
        m_sums.remaining[q].store(firstPartial[q + 1] - firstPartial[q], std::memory_order_relaxed);
    m_sums.partials.growTo(size_t(partials));
    m_counters.entriesInPieces += split.size();
}

void TilePass::accumulateItem(size_t item)
{
    if (item < m_sums.pieces.size()) {
        accumulatePiece(m_sums.pieces[item]);
        return;
    }
    const size_t g = item - m_sums.pieces.size();
    for (uint32_t k = m_sums.groups[g]; k < m_sums.groups[g + 1]; ++k) {
        if (!inPieces(k))
            accumulatePiece(Piece{k, m_sort.entryStart[k], m_sort.counts[k], -1, 0});
    }
}

// Each entry takes its cells in cell order, so that the first of several equally bad cells
// becomes its worst tile. An entry with many cells is summed in pieces; the thread that sums the
// last piece adds them up in cell order (the sums do not depend on the order, and the worst tile
// of the first piece with the largest distance is the entry's first), then makes the centroid.
void TilePass::accumulatePiece(const Piece &piece)
{
    if (piece.partial < 0 && m_sums.resummed[piece.entry]) {
        resum(piece.entry);
        return;
    }
    if (piece.partial < 0 && keptEntry(piece.entry)) {
        weighKeptEntry(piece.entry);
        return;
    }
    TVQCluster &acc =
        piece.partial < 0 ? m_sums.clusters[piece.entry] : m_sums.partials[size_t(piece.partial)];
    acc = TVQCluster{};
    CellRef refs[PieceCells];
    const int32_t *cellsOf = &m_sort.order[piece.first];
    for (uint32_t i = 0; i < piece.count; ++i) {
        const int32_t j = cellsOf[i];
        const CellResult &r = m_results[size_t(j)];
        refs[i] = {&s.ImageTiles[size_t(j)], r.entry & FlipMask, s.TileWeights[size_t(j)]};
        if (acc.WorstDistance < r.best) {
            acc.WorstDistance = r.best;
            acc.WorstTile = uint32_t(j);
        }
    }
    kernels().accumulate(acc, refs, piece.count);
    if (piece.partial < 0)
        centroid(piece.entry);
    else if (m_sums.remaining[piece.split].fetch_sub(1, std::memory_order_acq_rel) == 1)
        merge(piece.split);
}

// An entry whose centroid stays: its sums stay as they are, only its weight and worst tile are
// made again (the distances of its cells may have changed).
void TilePass::weighKeptEntry(uint32_t k)
{
    TVQCluster &acc = m_sums.clusters[k];
    acc.Weight = 0;
    acc.WorstDistance = 0;
    acc.WorstTile = 0;
    const int32_t *cellsOf = &m_sort.order[m_sort.entryStart[k]];
    for (uint32_t i = 0; i < m_sort.counts[k]; ++i) {
        const int32_t j = cellsOf[i];
        acc.Weight += uint64_t(1) << s.TileWeights[size_t(j)];
        if (acc.WorstDistance < m_results[size_t(j)].best) {
            acc.WorstDistance = m_results[size_t(j)].best;
            acc.WorstTile = uint32_t(j);
        }
    }
    m_sums.worst[k] = acc.WorstDistance;
    m_sums.weighed[k] = acc.Weight != 0;
}

// An entry whose cells mostly stayed: its last sums, less the cells that left it (as they were),
// plus those that came.
void TilePass::resum(uint32_t k)
{
    TVQCluster &acc = m_sums.clusters[k];
    acc.WorstDistance = 0;
    acc.WorstTile = 0;
    const int32_t *cellsOf = &m_sort.order[m_sort.entryStart[k]];
    for (uint32_t i = 0; i < m_sort.counts[k]; ++i) {
        const int32_t j = cellsOf[i];
        if (acc.WorstDistance < m_results[size_t(j)].best) {
            acc.WorstDistance = m_results[size_t(j)].best;
            acc.WorstTile = uint32_t(j);
        }
    }
    const CellRef *moved = m_sums.moveCells.data() + m_sums.moveStart[k];
    const size_t left = m_sums.leaving[k];
    updateSums(acc, moved, left, moved + left,
               m_sums.moveStart[k + 1] - m_sums.moveStart[k] - left);
    centroid(k);
}

void TilePass::merge(uint32_t q)
{
    TVQCluster &acc = m_sums.clusters[m_sums.split[q]];
    acc = TVQCluster{};
    for (uint32_t p = m_sums.firstPartial[q]; p < m_sums.firstPartial[q + 1]; ++p) {
        const TVQCluster &part = m_sums.partials[p];
        for (size_t i = 0; i < TilePixels; ++i) {
            acc.PixelSums[i].SumR += part.PixelSums[i].SumR;
            acc.PixelSums[i].SumG += part.PixelSums[i].SumG;
            acc.PixelSums[i].SumB += part.PixelSums[i].SumB;
            acc.PixelSums[i].Count += part.PixelSums[i].Count;
        }
        acc.Weight += part.Weight;
        if (acc.WorstDistance < part.WorstDistance) {
            acc.WorstDistance = part.WorstDistance;
            acc.WorstTile = part.WorstTile;
        }
    }
    centroid(m_sums.split[q]);
}

// The memory of what this pass summed, for the next, is written by the thread that makes the
// centroid: an entry that keeps its centroid already has its memory.
void TilePass::centroid(uint32_t k)
{
    const TVQCluster &acc = m_sums.clusters[k];
    m_sums.worst[k] = acc.WorstDistance;
    m_sums.weighed[k] = acc.Weight != 0;
    const bool made = k >= m_first && acc.Weight > 0;
    if (made) {
        fastCentroid(acc, s.Tileset[k], s.PreserveBackground, s.BackgroundColor);
        m_mem.centroids[k] = s.Tileset[k];
    }
    m_mem.made[k] = made;
}

// What this pass summed, for the next: the centroids made are the tiles now (the re-seeding
// overwrites some; the next pass sees that they are no longer the centroid), and the
// accumulation remembered them. A valid memory's map and levels were brought up to date while
// committing.
void TilePass::remember()
{
    m_mem.searched = true;
    m_mem.searchedLast = m_vq.LastTile;
    m_mem.summedEntries = m_entries;
    m_sums.summed = true;
    if (!m_memoryValid) {
        m_mem.map.assign(s.TileMap.begin(), s.TileMap.end());
        m_mem.levels.assign(s.TileWeights.begin(), s.TileWeights.end());
    }
    m_mem.preserveBackground = s.PreserveBackground;
    m_mem.background = s.BackgroundColor;
    for (uint32_t k = 0; k < m_entries; ++k) {
        m_counters.keptEntries += keptEntry(k);
        m_counters.resummedEntries += m_sums.resummed[k];
    }
}

// Entries without cells, and those past LastTile up to the budget, take the worst cells of the
// entries with the largest worst distances, as the plain pass does.
void TilePass::reseed()
{
    uint32_t &lastTile = m_vq.LastTile;
    std::vector<uint32_t> &worst = m_sums.worst;
    m_vq.Reallocated = 0;
    uint32_t newLast = lastTile;
    for (uint32_t l = m_first; l < s.NumTiles; ++l) {
        if (l <= lastTile && m_sums.weighed[l])
            continue;
        uint32_t m = 0;
        for (uint32_t k = 1; k <= lastTile; ++k) {
            if (worst[k] > worst[m])
                m = k;
        }
        if (worst[m] == 0)
            break;
        s.Tileset[l] = s.ImageTiles[m_sums.clusters[m].WorstTile];
        ++m_vq.Reallocated;
        worst[m] = 0;
        if (l > newLast)
            newLast = l;
    }
    lastTile = newLast;
}

void TilePass::keepOrRelease()
{
    if ((m_sums.clusters.size() + m_sums.partials.size()) * sizeof(TVQCluster) > KeptBytes) {
        m_sums.clusters.release();
        m_sums.partials.release();
        m_sums.summed = false;
    }
    if (m_w.search.oriented.room * sizeof(Orientations) > KeptBytes)
        m_w.search.oriented.release();
}

} // namespace

void VectorQuant::QuantizeTilesPass()
{
    TilePassWorkspace &w = m_tilePass.get();
    TilePass(*this, w, m_tilePass.counters(), m_tilePass.counting(), m_pump).run();
    m_fedThreads = w.threadLimit;
}
