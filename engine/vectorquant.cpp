// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers

#include "engine/vectorquant.h"

#include "engine/distances.h"
#include "support/workerpool.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>

namespace {

// A raster word 0RRRRRGGGGGBBBBB as a picture pixel: each channel widened to 8 bits; bit 15 is
// ignored.
TVQPixel loadedPixel(uint16_t w)
{
    TVQPixel p{uint8_t((w >> 7) & 0xF8), uint8_t((w >> 2) & 0xF8), uint8_t((w << 3) & 0xF8), 1};
    Expand5To8(p);
    return p;
}

// A raster word with its low bits as the picture file holds it; without low bits, the word
// widened.
TVQPixel fileColor(uint16_t w, const PackedLowBits *lowBits, size_t i)
{
    if (!lowBits)
        return loadedPixel(w);
    const uint16_t low = (*lowBits)[i];
    return TVQPixel{uint8_t(((w >> 7) & 0xF8) | ((low >> 6) & 7)),
                    uint8_t(((w >> 2) & 0xF8) | ((low >> 3) & 7)),
                    uint8_t(((w << 3) & 0xF8) | (low & 7)), 1};
}

constexpr std::array<uint8_t, 256> NearestChannels = [] {
    std::array<uint8_t, 256> table{};
    for (uint32_t v = 0; v < 256; ++v)
        table[v] = nearestChannel(uint8_t(v));
    return table;
}();

// A picture pixel as loading makes it from a raster word and its low bits.
TVQPixel loadedPixel(uint16_t w, const PackedLowBits *lowBits, size_t i, bool nearest)
{
    if (!nearest)
        return loadedPixel(w);
    TVQPixel p = fileColor(w, lowBits, i);
    p.R = NearestChannels[p.R];
    p.G = NearestChannels[p.G];
    p.B = NearestChannels[p.B];
    return p;
}

// The truncated mean colour of a cell, which the tile search's estimates are made from. The
// flag is InitQuantizer's to set.
void setAverageColor(TVQPixel &average, const TVQTile &tile)
{
    uint32_t sumR = 0, sumG = 0, sumB = 0;
    for (const TVQPixel &p : tile) {
        sumR += p.R;
        sumG += p.G;
        sumB += p.B;
    }
    average.R = uint8_t(sumR >> 6);
    average.G = uint8_t(sumG >> 6);
    average.B = uint8_t(sumB >> 6);
}

// A buffer of `count` elements whose pages have been touched on the worker threads. The first
// touch of fresh memory costs a page fault per 4 KiB page, several microseconds each on a virtual
// machine: a large picture's cells would spend milliseconds on the calling thread before the
// work on them starts.
template <typename T> std::vector<T> touchedVector(size_t count, int threads)
{
    std::vector<T> v;
    v.reserve(count);
    constexpr size_t Page = 4096;
    auto *bytes = reinterpret_cast<volatile unsigned char *>(v.data());
    const size_t pages = (count * sizeof(T) + Page - 1) / Page;
    workerpool::inBlocks(threads, pages, 64, [&](size_t from, size_t to) {
        for (size_t p = from; p < to; ++p)
            bytes[p * Page] = 0;
    });
    v.resize(count);
    return v;
}

} // namespace

PackedLowBits::PackedLowBits(const RasterWords &low, int threads)
    : m_high(low.size()), m_last((low.size() + 63) / 64)
{
    // A word of the plane at a time: each is written by one thread.
    workerpool::inBlocks(threads, m_last.size(), 1024, [&](size_t from, size_t to) {
        for (size_t w = from; w < to; ++w) {
            const size_t end = std::min(low.size(), (w + 1) * 64);
            uint64_t last = 0;
            for (size_t i = w * 64; i < end; ++i) {
                m_high[i] = uint8_t(low[i] >> 1);
                last |= uint64_t(low[i] & 1) << (i % 64);
            }
            m_last[w] = last;
        }
    });
}

bool VectorQuant::pump()
{
    return m_pump ? m_pump() : false;
}

int VectorQuant::jobThreads(int64_t cells) const
{
    const int threads = cellThreads(cells);
    return m_fedThreads > 0 ? std::min(threads, m_fedThreads) : threads;
}

int VectorQuant::cellThreads(int64_t cells) const
{
    const int threads = workerpool::resolveThreadCount(m_threads);
    if (!workerpool::isAutomaticThreadCount(m_threads))
        return threads; // a count asked for is used as it is
    const int64_t counted = cells >= 0 ? cells : int64_t(VQSettings.ImageTileCount);
    return int(std::min<int64_t>(threads, std::max<int64_t>(1, counted / CellsPerThread)));
}

void VectorQuant::LoadTiles(const Raster15 &raster)
{
    LoadTiles(Raster15(raster));
}

void VectorQuant::LoadTiles(Raster15 &&raster)
{
    const int32_t across = raster.width / TileSize;
    const int32_t down = raster.height / TileSize;
    const size_t count = size_t(across) * size_t(down);

    // Everything is allocated before the state changes: a picture too large for the memory
    // left leaves the previous one whole. The low bits are packed and the raster's freed
    // first, so that the cells are made beside the words and the packed bits alone.
    const int threads = jobThreads(int64_t(count));
    PackedLowBits lowBits;
    if (raster.lowBits.size() == raster.words.size() && !raster.words.empty()) {
        lowBits = PackedLowBits(raster.lowBits, threads);
        RasterWords().swap(raster.lowBits);
    }
    std::vector<TVQTile> tiles = touchedVector<TVQTile>(count, threads);
    std::vector<TVQPixel> averages(count, TVQPixel{});
    std::vector<uint32_t> map(count, 0);
    std::vector<uint8_t> weights(count, 0);
    loadCells(raster.words.data(), lowBits.empty() ? nullptr : &lowBits, size_t(raster.width),
              m_nearest, tiles, averages);

    TVQSettings &s = VQSettings;
    // Under the truncating rule a cell's pixels are its words' channels widened.
    m_wordsInTiles = m_leanPicture && !m_nearest;
    m_loadedWords = m_wordsInTiles ? RasterWords() : std::move(raster.words);
    m_loadedLowBits = std::move(lowBits);
    m_loadedStride = raster.width;
    raster = Raster15{};
    m_loadedAcross = across;
    m_loadedDown = down;
    m_tilePass.reset();
    m_fedThreads = 0;
    s.TilesAcross = across;
    s.TilesDown = down;
    s.ImageTileCount = int32_t(count);
    s.ImageTiles = std::move(tiles);
    s.ImageAverages = std::move(averages);
    s.TileMap = std::move(map);
    s.TileWeights = std::move(weights);
    m_tilesAsLoaded = true;
    m_loadedNearest = m_nearest;
    for (TVQPixel &entry : s.Palette)
        entry.Flag = 1;
}

void VectorQuant::loadCells(const uint16_t *words, const PackedLowBits *lowBits, size_t stride,
                            bool nearest, std::vector<TVQTile> &tiles,
                            std::vector<TVQPixel> &averages) const
{
    const size_t across = stride / TileSize;
    const size_t down = across == 0 ? 0 : tiles.size() / across;
    // Rows of cells on the worker threads, a few at a time.
    workerpool::inBlocks(
        jobThreads(int64_t(tiles.size())), down, 4, [&](size_t from, size_t to) {
            for (size_t r = from; r < to; ++r) {
                const size_t first = r * TileSize * stride;
                for (size_t c = 0; c < across; ++c) {
                    const size_t t = r * across + c;
                    TVQTile &tile = tiles[t];
                    for (int k = 0; k < TilePixels; ++k) {
                        const size_t i = first + size_t(k / TileSize) * stride + c * TileSize +
                                         size_t(k % TileSize);
                        tile[k] = loadedPixel(words[i], lowBits, i, nearest);
                    }
                    setAverageColor(averages[t], tile);
                }
            }
        });
}

bool VectorQuant::keptPictureFits() const
{
    const TVQSettings &s = VQSettings;
    const size_t cells = size_t(std::max(0, s.ImageTileCount));
    return !m_loadedWords.empty() && s.TilesAcross == m_loadedAcross &&
           s.TilesDown == m_loadedDown && s.ImageTiles.size() == cells &&
           m_loadedWords.size() >= size_t(m_loadedStride) * size_t(m_loadedDown) * TileSize;
}

void VectorQuant::restoreWordsFromTiles()
{
    if (!m_wordsInTiles)
        return;
    const TVQSettings &s = VQSettings;
    const size_t stride = size_t(m_loadedStride);
    const size_t across = size_t(m_loadedAcross);
    // Cells in another shape than loading gave them hold no picture: none is kept then.
    if (s.TilesAcross != m_loadedAcross || s.TilesDown != m_loadedDown ||
        s.ImageTiles.size() != across * size_t(m_loadedDown)) {
        m_wordsInTiles = false;
        return;
    }
    RasterWords words(stride * size_t(m_loadedDown) * TileSize);
    workerpool::inBlocks(
        jobThreads(int64_t(s.ImageTiles.size())), s.ImageTiles.size(), 256,
        [&](size_t from, size_t to) {
            for (size_t t = from; t < to; ++t) {
                const size_t first = (t / across) * TileSize * stride + (t % across) * TileSize;
                const TVQTile &tile = s.ImageTiles[t];
                for (int k = 0; k < TilePixels; ++k) {
                    const TVQPixel &p = tile[k];
                    words[first + size_t(k / TileSize) * stride + size_t(k % TileSize)] =
                        uint16_t((p.R >> 3) << 10 | (p.G >> 3) << 5 | p.B >> 3);
                }
            }
        });
    m_loadedWords = std::move(words);
    m_wordsInTiles = false;
}

void VectorQuant::setNearestColors(bool nearest)
{
    m_nearest = nearest;
    if (!m_tilesAsLoaded || m_loadedNearest == nearest)
        return;
    restoreWordsFromTiles();
    if (!keptPictureFits())
        return;
    TVQSettings &s = VQSettings;
    std::vector<TVQTile> tiles(s.ImageTiles.size());
    std::vector<TVQPixel> averages(s.ImageTiles.size());
    loadCells(m_loadedWords.data(), m_loadedLowBits.empty() ? nullptr : &m_loadedLowBits,
              size_t(m_loadedStride), nearest, tiles, averages);
    s.ImageTiles = std::move(tiles);
    s.ImageAverages = std::move(averages);
    m_tilePass.reset();
    m_fedThreads = 0;
    m_loadedNearest = nearest;
}

uint8_t VectorQuant::loadedChannel(uint8_t v) const
{
    return m_nearest ? NearestChannels[v] : expandChannel(v);
}

void VectorQuant::InitQuantizer()
{
    TVQSettings &s = VQSettings;
    m_tilePass.reset();
    m_fedThreads = 0;
    // Every job starts from the tileset and palette of a quantizer that has run none: an earlier
    // job's entries would otherwise seed this one (the palette passes start from entry 0 as it
    // is, and the first re-seeded colour is the one farthest from it).
    s.Tileset.assign(s.NumTiles, TVQTile{});
    s.TilesetAverages.assign(s.NumTiles, TVQPixel{});
    s.Palette.fill(TVQPixel{0, 0, 0, 1});

    const TVQPixel bg{s.BackgroundColor.R, s.BackgroundColor.G, s.BackgroundColor.B, 0};
    const bool preserve = s.PreserveBackground;
    // The cells' flags, on the worker threads: each cell's are its own.
    workerpool::inBlocks(
        jobThreads(), size_t(std::max(0, s.ImageTileCount)), 256, [&](size_t from, size_t to) {
            for (size_t i = from; i < to; ++i) {
                int counted = 0;
                for (TVQPixel &p : s.ImageTiles[i]) {
                    p.Flag = !preserve || p.R != bg.R || p.G != bg.G || p.B != bg.B ? 1 : 0;
                    counted += p.Flag;
                }
                s.ImageAverages[i].Flag = counted >= 32 ? 1 : 0;
            }
        });
    if (preserve) {
        LastColor = 1;
        s.Palette[0] = bg;
    } else {
        LastColor = 0;
    }

    if (!s.Tileset.empty()) {
        const TVQPixel fill = s.PreserveBackground ? bg : TVQPixel{0, 0, 0, 1};
        s.Tileset[0].fill(fill);
    }

    LastTile = s.ReserveBlank ? 1 : 0;
    // The reserved entry starts blank in every job, so a result depends only on its inputs.
    if (s.ReserveBlank && s.Tileset.size() > 1)
        s.Tileset[1].fill(TVQPixel{0, 0, 0, 0});

    TotalWeight = 0;
    for (int32_t i = 0; i < s.ImageTileCount; ++i) {
        s.TileMap[i] = 0;
        TotalWeight += 1u << s.TileWeights[i];
    }
}

void VectorQuant::RenderMappedImage()
{
    TVQSettings &s = VQSettings;
    m_tilePass.reset();
    // The words out of the cells before they change (the tile passes' workspace freed first).
    restoreWordsFromTiles();
    m_tilesAsLoaded = false;
    // The averages follow the tiles, so that a further job on this picture searches with
    // estimates that are lower bounds of its real distances.
    const size_t cells = size_t(std::max(0, s.ImageTileCount));
    s.ImageAverages.resize(cells, TVQPixel{});
    const bool sixteen = isSixteenColorMode(s.TileMode);
    workerpool::inBlocks(jobThreads(), cells, 1024, [&](size_t from, size_t to) {
        for (size_t i = from; i < to; ++i) {
            const uint32_t e = s.TileMap[i];
            const TVQTile &src = s.Tileset[e & MapIndexMask];
            TVQTile &dst = s.ImageTiles[i];
            for (int k = 0; k < TilePixels; ++k)
                dst[k] = mappedPixel(src, e, k, sixteen, s.Palette);
            setAverageColor(s.ImageAverages[i], dst);
        }
    });
}

template <typename Pixel> TVQTile VectorQuant::keptTile(size_t t, Pixel pixel) const
{
    const size_t stride = size_t(m_loadedStride);
    const PackedLowBits *lowBits = m_loadedLowBits.empty() ? nullptr : &m_loadedLowBits;
    const size_t first = (t / size_t(m_loadedAcross)) * TileSize * stride +
                         (t % size_t(m_loadedAcross)) * TileSize;
    TVQTile tile;
    for (int k = 0; k < TilePixels; ++k) {
        const size_t i = first + size_t(k / TileSize) * stride + size_t(k % TileSize);
        tile[k] = pixel(m_loadedWords[i], lowBits, i);
    }
    return tile;
}

TVQTile VectorQuant::loadedTile(size_t t) const
{
    const bool nearest = m_nearest;
    return keptTile(t, [nearest](uint16_t w, const PackedLowBits *lowBits, size_t i) {
        return loadedPixel(w, lowBits, i, nearest);
    });
}

TVQTile VectorQuant::fileTile(size_t t) const
{
    const TVQSettings &s = VQSettings;
    const TVQPixel bg = s.BackgroundColor;
    const bool preserve = s.PreserveBackground;
    const bool nearest = m_nearest;
    return keptTile(t, [=](uint16_t w, const PackedLowBits *lowBits, size_t i) {
        TVQPixel p = fileColor(w, lowBits, i);
        if (preserve) {
            const TVQPixel loaded = loadedPixel(w, lowBits, i, nearest);
            p.Flag = loaded.R != bg.R || loaded.G != bg.G || loaded.B != bg.B ? 1 : 0;
        }
        return p;
    });
}

template <typename Reference>
std::optional<double> VectorQuant::psnrAgainst(Reference reference, size_t firstCell,
                                               size_t cellCount) const
{
    const TVQSettings &s = VQSettings;
    const size_t cells = size_t(std::max(0, s.ImageTileCount));
    if (!keptPictureFits() || firstCell > cells || cellCount > cells - firstCell)
        return std::nullopt;

    // At most 3 * 255^2 a pixel: 64 megapixels sum to about 2^43. Whole numbers: the sum is
    // the same in any order.
    std::atomic<uint64_t> total{0};
    const size_t stride = size_t(m_loadedStride);
    const PackedLowBits *lowBits = m_loadedLowBits.empty() ? nullptr : &m_loadedLowBits;
    workerpool::inBlocks(
        jobThreads(), cellCount, CellsPerThread, [&](size_t from, size_t to) {
            uint64_t sum = 0;
            for (size_t t = firstCell + from; t < firstCell + to; ++t) {
                const size_t first = (t / size_t(m_loadedAcross)) * TileSize * stride +
                                     (t % size_t(m_loadedAcross)) * TileSize;
                for (int k = 0; k < TilePixels; ++k) {
                    const size_t i = first + size_t(k / TileSize) * stride + size_t(k % TileSize);
                    const TVQPixel wanted = reference(m_loadedWords[i], lowBits, i);
                    TVQPixel shown = s.ImageTiles[t][k];
                    Expand5To8(shown);
                    const int dr = int(shown.R) - int(wanted.R);
                    const int dg = int(shown.G) - int(wanted.G);
                    const int db = int(shown.B) - int(wanted.B);
                    sum += uint64_t(dr * dr + dg * dg + db * db);
                }
            }
            total.fetch_add(sum, std::memory_order_relaxed);
        });
    const uint64_t squares = total.load();
    if (squares == 0)
        return std::numeric_limits<double>::infinity();
    const double mse = double(squares) / (3.0 * double(cellCount * TilePixels));
    return 10.0 * std::log10(255.0 * 255.0 / mse);
}

std::optional<double> VectorQuant::loadedPicturePsnr() const
{
    const bool nearest = m_loadedNearest;
    return psnrAgainst(
        [nearest](uint16_t w, const PackedLowBits *lowBits, size_t i) {
            return loadedPixel(w, lowBits, i, nearest);
        },
        0, size_t(std::max(0, VQSettings.ImageTileCount)));
}

std::optional<double> VectorQuant::filePicturePsnr() const
{
    return filePicturePsnr(0, size_t(std::max(0, VQSettings.ImageTileCount)));
}

std::optional<double> VectorQuant::filePicturePsnr(size_t firstCell, size_t cellCount) const
{
    return psnrAgainst(fileColor, firstCell, cellCount);
}

void VectorQuant::forgetLoadedPicture()
{
    RasterWords().swap(m_loadedWords);
    m_loadedLowBits = PackedLowBits();
    m_wordsInTiles = false;
}

void VectorQuant::ResetEnhancements()
{
    std::fill(VQSettings.TileWeights.begin(), VQSettings.TileWeights.end(), uint8_t(0));
}
