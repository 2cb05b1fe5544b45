// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers

#include "engine/distances.h"
#include "engine/tilesearch.h"
#include "engine/vectorquant.h"
#include "support/workerpool.h"

#include <algorithm>
#include <atomic>
#include <memory>

void VectorQuant::DiffuseError(TVQPixel &pixel, int er, int eg, int eb, int weight) const
{
    if (VQSettings.PreserveBackground && pixel == VQSettings.Palette[0])
        return;
    // weight sixteenths of the error, truncated toward zero
    const auto add = [weight](uint8_t &channel, int error) {
        int v = error * weight;
        if (v < 0)
            v += 15;
        v >>= 4;
        channel = uint8_t(std::clamp(int(channel) + v, 0, 255));
    };
    add(pixel.R, er);
    add(pixel.G, eg);
    add(pixel.B, eb);
}

void VectorQuant::DiffuseTileError(TVQTile &tile, int k, const TVQPixel &x, uint32_t index) const
{
    const TVQSettings &s = VQSettings;
    if (!(s.PreserveBackground && index == 0))
        DiffuseTileError(tile, k, x, s.Palette[index]);
}

void VectorQuant::DiffuseTileError(TVQTile &tile, int k, const TVQPixel &x,
                                   const TVQPixel &entry) const
{
    // The error goes to the pixels not yet visited: ahead in the row (6/16), below (6/16) and
    // below ahead (4/16); never across the tile's edge.
    const int er = int(x.R) - int(entry.R);
    const int eg = int(x.G) - int(entry.G);
    const int eb = int(x.B) - int(entry.B);
    const bool reversed = (k & 8) != 0;
    const int p = reversed ? k ^ 7 : k;
    const int step = k & 7;
    const int ahead = reversed ? -1 : 1;
    if (step < 7)
        DiffuseError(tile[p + ahead], er, eg, eb, 6);
    if (k < 56)
        DiffuseError(tile[p + 8], er, eg, eb, 6);
    if (k < 56 && step < 7)
        DiffuseError(tile[p + 8 + ahead], er, eg, eb, 4);
}

void VectorQuant::PrepareFinalPalette()
{
    TVQSettings &s = VQSettings;
    auto &pal = s.Palette;
    const uint32_t first = s.PreserveBackground ? 1 : 0;

    for (uint32_t i = 0; i <= LastColor; ++i)
        Expand5To8(pal[i]);
    SortPaletteByBrightness(first, LastColor);

    // Merge equal neighbours; the survivor keeps a fixed mark.
    uint32_t i = 0;
    while (i < LastColor) {
        if (pal[i].R == pal[i + 1].R && pal[i].G == pal[i + 1].G && pal[i].B == pal[i + 1].B) {
            if (pal[i].Flag == 0)
                pal[i + 1].Flag = 0;
            std::copy(pal.begin() + i + 1, pal.begin() + LastColor + 1, pal.begin() + i);
            --LastColor;
        } else {
            ++i;
        }
    }
    s.NumColors = LastColor + 1;
}

namespace {

// The palette entry of a tileset pixel depends on its colour and flag only. A pixel on the 5-bit
// grid (every channel as Expand5To8 leaves it, flag 0 or 1) has one of 65,536 values, and without
// dither every pixel is; the entry found for one is remembered for the rest. Dither moves the
// pixels that take an error off the grid, and those are searched each time.
class EntryCache
{
public:
    EntryCache() : m_entries(new std::atomic<uint16_t>[Size]()) {}

    // The cache slot of a pixel on the grid; nullptr for any other.
    std::atomic<uint16_t> *slot(const TVQPixel &x) const
    {
        if (x.Flag > 1 || expandChannel(x.R) != x.R || expandChannel(x.G) != x.G ||
            expandChannel(x.B) != x.B)
            return nullptr;
        return &m_entries[colorKey(x.R, x.G, x.B) | uint32_t(x.Flag) << 15];
    }

private:
    static constexpr size_t Size = size_t(2) * HistogramSize;
    // Entry + 1; 0 while not known. Threads racing for a slot store the same value.
    std::unique_ptr<std::atomic<uint16_t>[]> m_entries;
};

// Tiles a thread takes at a time.
constexpr size_t BlockTiles = 16;

} // namespace

void VectorQuant::FinalizePalette()
{
    PrepareFinalPalette();
    TVQSettings &s = VQSettings;
    const auto &pal = s.Palette;
    const uint32_t tiles = std::min<uint32_t>(s.NumTiles, uint32_t(s.Tileset.size()));
    if (tiles == 0)
        return;

    // A colour pixel takes the nearest entry, the first of equally near ones; with a preserved
    // background, entry 0 is only for a pixel that is the background, flag included.
    tilesearch::PalettePlanes planes;
    planes.assign(pal, s.PreserveBackground ? 1 : 0, s.NumColors);
    const auto nearestColor = tilesearch::kernels().nearestColor;
    const auto entryOf = [&](const TVQPixel &x) -> uint32_t {
        if (s.PreserveBackground && x == pal[0])
            return 0;
        return nearestColor(planes, x);
    };
    const EntryCache cache;

    // Each tile on its own: the error never crosses a tile's edge.
    const auto finalizeTile = [&](TVQTile &tile) {
        // Serpentine order: even rows left to right, odd rows right to left.
        for (int k = 0; k < TilePixels; ++k) {
            const bool reversed = (k & 8) != 0;
            const int p = reversed ? k ^ 7 : k;
            const TVQPixel x = tile[p];

            uint32_t index;
            if (std::atomic<uint16_t> *slot = cache.slot(x)) {
                index = slot->load(std::memory_order_relaxed);
                if (index-- == 0) {
                    index = entryOf(x);
                    slot->store(uint16_t(index + 1), std::memory_order_relaxed);
                }
            } else {
                index = entryOf(x);
            }

            if (s.Dither)
                DiffuseTileError(tile, k, x, index);

            tile[p] = pal[index];
            tile[p].Flag = uint8_t(index);
        }
    };

    workerpool::inBlocks(jobThreads(), tiles, BlockTiles, [&](size_t from, size_t to) {
        for (size_t t = from; t < to; ++t)
            finalizeTile(s.Tileset[t]);
    });
}

bool VectorQuant::CentrePaletteColors()
{
    TVQSettings &s = VQSettings;
    const size_t cells = size_t(std::max(0, s.ImageTileCount));
    if (!keptPictureFits() || s.TileMap.size() < cells || s.TileWeights.size() < cells)
        return false;
    const bool sixteen = isSixteenColorMode(s.TileMode);
    const size_t stride = size_t(m_loadedStride);
    const size_t across = size_t(m_loadedAcross);
    const PackedLowBits *lowBits = m_loadedLowBits.empty() ? nullptr : &m_loadedLowBits;

    // Per entry, the weighted sums of the file colours it draws and their weight: at most
    // 2^26 pixels of weight 2^7 and value 255, below 2^41. Whole numbers, so the same sums in
    // any order and for any number of threads.
    std::array<std::array<std::atomic<uint64_t>, 4>, PaletteSize> total{};
    workerpool::inBlocks(jobThreads(), cells, 256, [&](size_t from, size_t to) {
        uint64_t own[PaletteSize][4] = {}; // on the stack: nothing allocates on the helpers
        for (size_t t = from; t < to; ++t) {
            const uint32_t e = s.TileMap[t];
            const size_t index = e & MapIndexMask;
            if (index >= s.Tileset.size())
                continue;
            const TVQTile &tile = s.Tileset[index];
            const uint64_t w = uint64_t(1) << s.TileWeights[t];
            const size_t first = (t / across) * TileSize * stride + (t % across) * TileSize;
            for (int k = 0; k < TilePixels; ++k) {
                const size_t i = first + size_t(k / TileSize) * stride + size_t(k % TileSize);
                const uint16_t word = m_loadedWords[i];
                const uint16_t low = lowBits ? (*lowBits)[i] : 0;
                // The file colour; without low bits, the word widened.
                const uint32_t r = (word >> 10) & 31, g = (word >> 5) & 31, b = word & 31;
                const uint32_t fr = lowBits ? r << 3 | ((low >> 6) & 7) : widenChannel(r);
                const uint32_t fg = lowBits ? g << 3 | ((low >> 3) & 7) : widenChannel(g);
                const uint32_t fb = lowBits ? b << 3 | (low & 7) : widenChannel(b);
                uint64_t *sum = own[mappedPixel(tile, e, k, sixteen, s.Palette).Flag];
                sum[0] += w * fr;
                sum[1] += w * fg;
                sum[2] += w * fb;
                sum[3] += w;
            }
        }
        for (size_t j = 0; j < PaletteSize; ++j) {
            if (own[j][3] == 0)
                continue;
            for (size_t c = 0; c < 4; ++c)
                total[j][c].fetch_add(own[j][c], std::memory_order_relaxed);
        }
    });

    // A kept background (entry 0 of every palette in the 16-colour modes) stays as it is.
    bool moved = false;
    for (size_t j = 0; j < PaletteSize; ++j) {
        const uint64_t weight = total[j][3].load();
        const bool background =
            s.PreserveBackground && (j == 0 || (sixteen && j % SubPaletteSize == 0));
        if (weight == 0 || background)
            continue;
        TVQPixel &entry = s.Palette[j];
        const TVQPixel centred{nearestShownMean(total[j][0].load(), weight),
                               nearestShownMean(total[j][1].load(), weight),
                               nearestShownMean(total[j][2].load(), weight), entry.Flag};
        moved = moved || !(centred == entry);
        entry = centred;
    }
    const size_t tiles = std::min<size_t>(s.NumTiles, s.Tileset.size());
    workerpool::inBlocks(jobThreads(), tiles, 1024, [&](size_t from, size_t to) {
        for (size_t t = from; t < to; ++t) {
            for (TVQPixel &p : s.Tileset[t]) {
                const TVQPixel &entry = s.Palette[p.Flag];
                p = TVQPixel{entry.R, entry.G, entry.B, p.Flag};
            }
        }
    });
    return moved;
}
