// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers
//
// The inner loops of the tile passes and map finalization on tiles split into colour planes, so
// that eight pixels or eight averages go through the distance formulas at once. Every result
// equals the scalar functions of engine/distances.h wherever a caller can tell the difference.
#pragma once

#include "engine/tilepass.h"
#include "engine/vectorquant.h"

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

// Tileset averages as 32-bit planes, padded to a multiple of eight entries.
class AverageTable
{
public:
    void assign(const std::vector<TVQPixel> &averages, size_t count);
    void swap(size_t i, size_t j);
    size_t count() const { return m_count; }
    size_t padded() const { return m_r.size(); }
    const int32_t *r() const { return m_r.data(); }
    const int32_t *g() const { return m_g.data(); }
    const int32_t *b() const { return m_b.data(); }
    const int32_t *f() const { return m_f.data(); }

private:
    size_t m_count = 0;
    std::vector<int32_t> m_r, m_g, m_b, m_f;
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
    // est[k] := AverageDistance(average, entry k) for k < table.padded(); the entries
    // k < table.count() with est[k] <= limit go to index in increasing order, and their number
    // is returned. A search whose best starts at limit and only falls can skip every other entry.
    size_t (*candidates)(const AverageTable &table, const TVQPixel &average, uint32_t limit,
                         uint32_t *est, uint32_t *index);
    // What AccumulateTile does for each of the cells in turn.
    void (*accumulate)(TVQCluster &acc, const CellRef *cells, size_t count);
    // The orientations of an image tile (only the first unless mirrored).
    void (*orientations)(const TVQTile &tile, bool mirrored, Orientations &out);
};

// The fastest kernels this CPU runs; chosen once.
const Kernels &kernels();
// The plain kernels, for their tests.
const Kernels &portableKernels();

} // namespace tilesearch
