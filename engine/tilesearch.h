// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers
//
// The inner loops of the tile passes, map finalization and palette finalization on tiles and
// palettes split into colour planes, so that eight pixels, averages or palette entries go through
// the distance formulas at once. Every result
// equals the scalar functions of engine/distances.h wherever a caller can tell the difference.
#pragma once

#include "engine/tilepass.h"
#include "engine/vectorquant.h"

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tilesearch {

// One tile as four planes of 64 bytes, pixel index 8 * row + column as in TVQTile.
struct alignas(64) PlanarTile
{
    uint8_t r[TilePixels];
    uint8_t g[TilePixels];
    uint8_t b[TilePixels];
    uint8_t f[TilePixels];
};

// out pixel i := tile pixel i XOR m (m = 0, 7, 56 or 63).
void toPlanar(const TVQTile &tile, int m, PlanarTile &out);

// The four orientations of an image tile in flip-part order: none, FlipH, FlipV, both.
struct Orientations
{
    PlanarTile o[4];
};

// The flags of a tile's orientations as masks, bit i set where pixel i's flag is not 0 (only the
// first unless mirrored), and whether every flag is 0 or 1.
struct FlagMasks
{
    uint64_t o[4];
    bool binary;
};
void flagMasks(const Orientations &tile, bool mirrored, FlagMasks &out);

// A lower bound of FlippedTileDistance between two tiles whose flags are all 0 or 1, from their
// flag masks in the orientation compared: a pixel whose flag differs adds 2^20 to its term and
// the other parts are never negative (64 such terms do not wrap).
inline uint32_t flagBound(uint64_t a, uint64_t b)
{
    return uint32_t(std::popcount(a ^ b)) << 20;
}

// Index into Orientations of a map entry's flip part.
constexpr int orientationIndex(uint32_t flip)
{
    return int((flip & FlipMask) >> 26);
}
constexpr uint32_t orientationFlip(int index)
{
    return uint32_t(index) << 26;
}
static_assert(orientationFlip(1) == FlipH && orientationFlip(2) == FlipV);

// Four values of each of count entries as 32-bit planes, padded with zeros to a multiple of eight
// entries.
class EntryPlanes
{
public:
    size_t count() const { return m_count; }
    size_t padded() const { return m_r.size(); }
    const int32_t *r() const { return m_r.data(); }
    const int32_t *g() const { return m_g.data(); }
    const int32_t *b() const { return m_b.data(); }
    const int32_t *f() const { return m_f.data(); }

protected:
    void reset(size_t count);
    void set(size_t k, int32_t r, int32_t g, int32_t b, int32_t f);

    size_t m_count = 0;
    std::vector<int32_t> m_r, m_g, m_b, m_f;
};

// Tileset averages as planes; also the same sorted by green (stable), each with its position, so
// that a search with a tight limit reads only the entries whose green is close enough:
// AverageDistance is at least 256 dG^2 when the flags are 0 or 1.
class AverageTable : public EntryPlanes
{
public:
    void assign(const std::vector<TVQPixel> &averages, size_t count);
    // Positions i and j exchange their averages.
    void swap(size_t i, size_t j);

    // By green: planes padded by eight entries on either side (never a candidate), the
    // position of each, and for a green value v the first sorted index with green >= v.
    bool sortable() const { return m_binaryFlags; }
    const int32_t *sortedR() const { return m_sr.data() + 8; }
    const int32_t *sortedG() const { return m_sg.data() + 8; }
    const int32_t *sortedB() const { return m_sb.data() + 8; }
    const int32_t *sortedF() const { return m_sf.data() + 8; }
    const uint32_t *sortedPosition() const { return m_label.data() + 8; }
    uint32_t greenStart(int v) const { return m_greenStart[size_t(v)]; }

private:
    bool m_binaryFlags = true;
    std::vector<int32_t> m_sr, m_sg, m_sb, m_sf;
    std::vector<uint32_t> m_label;  // sorted index + 8 -> position
    std::vector<uint32_t> m_sorted; // position -> sorted index + 8
    std::vector<uint32_t> m_greenStart = std::vector<uint32_t>(257, 0);
};

// The channel sums of a tile: red, green, blue and flags over its 64 pixels.
struct TileSums
{
    int32_t r, g, b, f;
};
TileSums tileSums(const TVQTile &tile);

// A lower bound of FlippedTileDistance between two tiles in every orientation, from their sums:
// a pixel term is at least 2 dR^2 + 4 dG^2 + 2 dB^2 + 2^20 |dFlag| (the red and blue weights
// are at least 1024 / 512), and a sum of 64 squares is at least the square of the summed
// differences over 64.
inline uint32_t sumBound(const TileSums &a, const TileSums &b)
{
    const int64_t dr = a.r - b.r, dg = a.g - b.g, db = a.b - b.b;
    const int64_t df = a.f > b.f ? a.f - b.f : b.f - a.f;
    return uint32_t((dr * dr) >> 5) + uint32_t((db * db) >> 5) + uint32_t((dg * dg) >> 4) +
           (uint32_t(df) << 20);
}

// The sums of the first count tiles.
class SumTable : public EntryPlanes
{
public:
    void assign(const std::vector<TVQTile> &tiles, size_t count);
};

// Per thread of a search: the orientations of the cell, the average estimates of every entry and
// the entries that pass the first gate, sized for one average table.
struct SearchScratch
{
    Orientations cell;
    std::vector<uint32_t> estimates;
    std::vector<uint32_t> candidates;

    void prepare(const AverageTable &averages)
    {
        estimates.resize(averages.padded());
        candidates.resize(averages.padded());
    }
};

// A palette as 32-bit planes, padded to a multiple of eight entries, for the search of the
// nearest entry among those in [from, count).
struct PalettePlanes
{
    alignas(32) int32_t r[PaletteSize];
    alignas(32) int32_t g[PaletteSize];
    alignas(32) int32_t b[PaletteSize];
    // INT32_MAX for the entries outside [from, count), 0 for the others: ORed into a distance
    // (never above 299,505,150) it puts an entry out of reach.
    alignas(32) int32_t excluded[PaletteSize];
    uint32_t from = 0;
    uint32_t count = 0;
    uint32_t padded = 0;

    void assign(const std::array<TVQPixel, PaletteSize> &palette, uint32_t from, uint32_t count);
};

// One cell to add to an accumulator: its tile, its flip part and its enhancement level.
struct CellRef
{
    const TVQTile *tile;
    uint32_t flip;
    uint8_t level;
};

struct Kernels
{
    // FlippedTileDistance of the image tile (in the orientation wanted) against a tileset tile:
    // the full sum when it is below limit, otherwise some value not below limit. The limit is
    // checked after every 16 pixels; since every pixel term is positive or zero, a sum that
    // reaches the limit early cannot fall below it again, so no caller's decision changes.
    uint32_t (*distance)(const PlanarTile &image, const PlanarTile &tile, uint32_t limit);
    // The entries k < table.count() with AverageDistance(average, entry k) <= limit go to index
    // in increasing order, with est[k] := that distance, and their number is returned (est of
    // other entries is left undefined). A search whose best starts at limit and only falls can
    // skip every other entry. Unless beyond is null, *beyond := at most the least distance of
    // the other entries, and above limit (UINT32_MAX when every entry was taken).
    size_t (*candidates)(const AverageTable &table, const TVQPixel &average, uint32_t limit,
                         uint32_t *est, uint32_t *index, uint32_t *beyond);
    // The entries k < table.count() with sumBound(sums, entry k) <= limit go to index in
    // increasing order, with bound[k] := that bound, and their number is returned.
    size_t (*bounded)(const SumTable &table, const TileSums &sums, uint32_t limit,
                      uint32_t *bound, uint32_t *index);
    // What AccumulateTile does for each of the cells in turn.
    void (*accumulate)(TVQCluster &acc, const CellRef *cells, size_t count);
    // The orientations of an image tile (only the first unless mirrored).
    void (*orientations)(const TVQTile &tile, bool mirrored, Orientations &out);
    // The first entry e in [from, count) with the least ColorDistance(color, entry e); 0 when
    // the range is empty.
    uint32_t (*nearestColor)(const PalettePlanes &palette, const TVQPixel &color);
};

// The fastest kernels this CPU runs; chosen once.
const Kernels &kernels();
// The plain kernels, for their tests.
const Kernels &portableKernels();
// Makes kernels() return these from now on (nullptr: the CPU's again), so that the tests can
// run whole passes on the plain kernels. Not for use while a pass runs.
void setKernels(const Kernels *forced);

} // namespace tilesearch
