// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers

#include "engine/palettegroups.h"

#include "engine/distances.h"
#include "engine/palettepass.h"
#include "support/workerpool.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <memory>
#include <optional>

#if defined(__x86_64__) || defined(__i386__)
#define BKW_HAVE_AVX2_KERNELS 1
#include <immintrin.h>
#endif

namespace {

std::atomic<bool> plainKernels{false};

// Whether the eight-lane searches below may run: the CPU has them and no test asked for the
// plain loops.
bool useAvx2()
{
#ifdef BKW_HAVE_AVX2_KERNELS
    static const bool supported = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return supported && !plainKernels.load(std::memory_order_relaxed);
#else
    return false;
#endif
}

// A palette's entries as 32-bit channel values, for searches that measure eight colours against
// one entry at a time or one colour against eight entries; entry 0 also as its four bytes, to
// tell background pixels.
struct EntryLanes
{
    int32_t r[SubPaletteSize] = {};
    int32_t g[SubPaletteSize] = {};
    int32_t b[SubPaletteSize] = {};
    // INT32_MAX for entry 0 and the entries past the count, 0 for the others: ORed into a
    // distance (never above 299,505,150) it puts an entry out of reach.
    int32_t excluded[SubPaletteSize] = {};
    uint32_t count = 0;
    uint32_t background = 0;

    EntryLanes() = default;
    explicit EntryLanes(const SubPalette &palette) : count(palette.count)
    {
        for (uint32_t e = 0; e < SubPaletteSize; ++e)
            excluded[e] = e == 0 || e >= count ? INT32_MAX : 0;
        for (uint32_t e = 0; e < count; ++e) {
            r[e] = palette.entries[e].R;
            g[e] = palette.entries[e].G;
            b[e] = palette.entries[e].B;
        }
        const TVQPixel &p = palette.entries[0];
        background =
            uint32_t(p.R) | uint32_t(p.G) << 8 | uint32_t(p.B) << 16 | uint32_t(p.Flag) << 24;
    }
};
static_assert(sizeof(TVQPixel) == 4 && offsetof(TVQPixel, R) == 0 && offsetof(TVQPixel, G) == 1 &&
              offsetof(TVQPixel, B) == 2 && offsetof(TVQPixel, Flag) == 3);

// Colours as planes of 32-bit channel values, padded to a multiple of eight.
struct ColorPlanes
{
    std::vector<int32_t> r, g, b;
    size_t count = 0;

    void reserve(size_t n)
    {
        r.reserve(n + 8);
        g.reserve(n + 8);
        b.reserve(n + 8);
    }
    // Within the reserved size nothing is allocated.
    void resize(size_t n)
    {
        count = n;
        const size_t padded = (n + 7) / 8 * 8;
        r.resize(padded, 0);
        g.resize(padded, 0);
        b.resize(padded, 0);
    }
};

#ifdef BKW_HAVE_AVX2_KERNELS

// ColorDistance lane by lane of channel values 0..255 in 32-bit lanes. dR^2 and friends come
// from pmaddwd on values whose upper 16 bits are zero; the red-mean weights need full 32-bit
// products.
__attribute__((target("avx2"))) inline __m256i distances8(__m256i r, __m256i g, __m256i b,
                                                          __m256i er, __m256i eg, __m256i eb)
{
    const __m256i dr = _mm256_abs_epi32(_mm256_sub_epi32(r, er));
    const __m256i dg = _mm256_abs_epi32(_mm256_sub_epi32(g, eg));
    const __m256i db = _mm256_abs_epi32(_mm256_sub_epi32(b, eb));
    const __m256i sr = _mm256_add_epi32(r, er);
    __m256i d = _mm256_mullo_epi32(_mm256_add_epi32(sr, _mm256_set1_epi32(1024)),
                                   _mm256_madd_epi16(dr, dr));
    d = _mm256_add_epi32(d, _mm256_mullo_epi32(_mm256_sub_epi32(_mm256_set1_epi32(1534), sr),
                                               _mm256_madd_epi16(db, db)));
    return _mm256_add_epi32(d, _mm256_slli_epi32(_mm256_madd_epi16(dg, dg), 11));
}

__attribute__((target("avx2"))) inline __m256i load8(const int32_t *p)
{
    return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
}

// The least ColorDistance of eight colours to entries 1 .. count - 1 (count at least 2), and
// with Indices the first entry that has it: a later entry must be strictly nearer. ColorDistance
// is at most 299,505,150, so the signed comparison holds.
template <bool Indices>
__attribute__((target("avx2"))) inline __m256i nearest8(const EntryLanes &p, __m256i r, __m256i g,
                                                        __m256i b, __m256i *index)
{
    __m256i best = _mm256_set1_epi32(INT32_MAX);
    __m256i bestIndex = _mm256_set1_epi32(1);
    for (uint32_t e = 1; e < p.count; ++e) {
        const __m256i d = distances8(r, g, b, _mm256_set1_epi32(p.r[e]), _mm256_set1_epi32(p.g[e]),
                                     _mm256_set1_epi32(p.b[e]));
        if constexpr (Indices) {
            const __m256i less = _mm256_cmpgt_epi32(best, d);
            best = _mm256_blendv_epi8(best, d, less);
            bestIndex = _mm256_blendv_epi8(bestIndex, _mm256_set1_epi32(int32_t(e)), less);
        } else {
            best = _mm256_min_epi32(best, d);
        }
    }
    if constexpr (Indices)
        *index = bestIndex;
    return best;
}

__attribute__((target("avx2"))) void avx2NearestEntries(const EntryLanes &p,
                                                        const ColorPlanes &colors,
                                                        uint32_t *distance, uint32_t *index)
{
    for (size_t i = 0; i < colors.count; i += 8) {
        __m256i e;
        const __m256i d =
            nearest8<true>(p, load8(&colors.r[i]), load8(&colors.g[i]), load8(&colors.b[i]), &e);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(distance + i), d);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(index + i), e);
    }
}

// drawTile without dithering, a row of eight pixels at a time; the limit is looked at after
// each row. The eight distances of a row sum to at most 2,396,041,200, within 32 bits.
template <bool Indices>
__attribute__((target("avx2"))) uint64_t avx2DrawTile(const EntryLanes &p, const TVQTile &tile,
                                                      uint8_t *indices, uint64_t limit)
{
    const __m256i low = _mm256_set1_epi32(0xFF);
    const __m256i background = _mm256_set1_epi32(int32_t(p.background));
    uint64_t error = 0;
    for (int row = 0; row < TileSize; ++row) {
        const __m256i x =
            _mm256_loadu_si256(reinterpret_cast<const __m256i *>(tile.data() + row * TileSize));
        const __m256i r = _mm256_and_si256(x, low);
        const __m256i g = _mm256_and_si256(_mm256_srli_epi32(x, 8), low);
        const __m256i b = _mm256_and_si256(_mm256_srli_epi32(x, 16), low);
        // A pixel equal to entry 0 takes it at no cost.
        const __m256i isBackground = _mm256_cmpeq_epi32(x, background);
        __m256i e;
        const __m256i d = _mm256_andnot_si256(isBackground, nearest8<Indices>(p, r, g, b, &e));
        if constexpr (Indices) {
            // Indices below 16: the low byte of each lane, packed to eight bytes.
            const __m256i bytes = _mm256_shuffle_epi8(
                _mm256_andnot_si256(isBackground, e),
                _mm256_setr_epi8(0, 4, 8, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, 4,
                                 8, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1));
            const uint64_t packed = uint64_t(uint32_t(_mm256_extract_epi32(bytes, 0))) |
                                    uint64_t(uint32_t(_mm256_extract_epi32(bytes, 4))) << 32;
            std::memcpy(indices + row * TileSize, &packed, TileSize);
        }
        __m128i s = _mm_add_epi32(_mm256_castsi256_si128(d), _mm256_extracti128_si256(d, 1));
        s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0x4E));
        s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0xB1));
        error += uint32_t(_mm_cvtsi128_si32(s));
        if (error >= limit)
            return error;
    }
    return error;
}

// The first of entries 1 .. count - 1 (count at least 2) with the least ColorDistance to x:
// sixteen entries in two vectors, then the lowest lane that holds the least.
__attribute__((target("avx2"))) uint32_t avx2NearestEntry(const EntryLanes &p, const TVQPixel &x)
{
    const __m256i xr = _mm256_set1_epi32(x.R);
    const __m256i xg = _mm256_set1_epi32(x.G);
    const __m256i xb = _mm256_set1_epi32(x.B);
    __m256i d[2];
    for (int half = 0; half < 2; ++half) {
        const int o = 8 * half;
        d[half] =
            _mm256_or_si256(distances8(xr, xg, xb, load8(p.r + o), load8(p.g + o), load8(p.b + o)),
                            load8(p.excluded + o));
    }
    __m256i m = _mm256_min_epi32(d[0], d[1]);
    m = _mm256_min_epi32(m, _mm256_permute2x128_si256(m, m, 1));
    m = _mm256_min_epi32(m, _mm256_shuffle_epi32(m, 0x4E));
    m = _mm256_min_epi32(m, _mm256_shuffle_epi32(m, 0xB1));
    const uint32_t low =
        uint32_t(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(d[0], m))));
    const uint32_t high =
        uint32_t(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(d[1], m))));
    return uint32_t(__builtin_ctz(low | high << 8));
}

#endif

// For colours i < colors.count: distance[i] := the least ColorDistance to entries 1 .. count - 1
// of the palette (count at least 2), index[i] := the first entry with it. Both arrays hold the
// padded size of the planes.
void nearestEntries(const EntryLanes &p, const ColorPlanes &colors, uint32_t *distance,
                    uint32_t *index)
{
#ifdef BKW_HAVE_AVX2_KERNELS
    if (useAvx2()) {
        avx2NearestEntries(p, colors, distance, index);
        return;
    }
#endif
    for (size_t i = 0; i < colors.count; ++i) {
        uint32_t best = UINT32_MAX;
        uint32_t found = 1;
        for (uint32_t e = 1; e < p.count; ++e) {
            const int dr = colors.r[i] - p.r[e], dg = colors.g[i] - p.g[e],
                      db = colors.b[i] - p.b[e];
            const uint32_t sr = uint32_t(colors.r[i] + p.r[e]);
            const uint32_t d = (sr + 1024) * uint32_t(dr * dr) + (1534 - sr) * uint32_t(db * db) +
                               2048 * uint32_t(dg * dg);
            if (d < best) {
                best = d;
                found = e;
            }
        }
        distance[i] = best;
        index[i] = found;
    }
}

// Passes of the grouping by colours at most; it ends far sooner on pictures (a handful of
// passes per doubling of the groups).
constexpr int MaxGroupingPasses = 200;
// Rounds of moving tiles to the palette that draws them best. The grouping by colours is only an
// estimate, which the first rounds mend most: the fast mode runs two of them. The slow mode goes
// on until no tile moves, or until StaleRounds rounds in a row found nothing better, and at most
// MaxSlowRounds (ten to forty on photos).
constexpr uint32_t FastRounds = 2;
constexpr uint32_t MaxSlowRounds = 100;
constexpr uint32_t StaleRounds = 3;
// Lloyd steps of a palette's polish at most; they settle in a handful.
constexpr int MaxPolishSteps = 16;

using workerpool::inBlocks;

// The fast grouping's view of a tile: its colour pixels ranked by brightness and cut into
// ColorBins runs of (nearly) equal length, the mean colour and length of each run. Two tiles
// that are close run by run can share the colours of one palette.
constexpr int ColorBins = 4;

struct TileColors
{
    std::array<TVQPixel, ColorBins> mean{};
    std::array<uint32_t, ColorBins> count{};
};

// Brightness with the weights of ColorDistance's channels at mid red: red 2, green 4, blue 2.
uint32_t brightness(const TVQPixel &p)
{
    return 2u * p.R + 4u * p.G + 2u * p.B;
}

TileColors tileColors(const TVQTile &tile)
{
    // Brightness above, pixel index below: the ranking is a plain sort of unique keys.
    std::array<uint32_t, TilePixels> keys;
    uint32_t n = 0;
    for (int k = 0; k < TilePixels; ++k) {
        if (tile[size_t(k)].Flag != 0)
            keys[n++] = brightness(tile[size_t(k)]) << 8 | uint32_t(k);
    }
    std::sort(keys.begin(), keys.begin() + n);
    TileColors c;
    uint32_t sums[ColorBins][3] = {};
    for (uint32_t r = 0; r < n; ++r) {
        const TVQPixel &p = tile[keys[r] & 0xFF];
        const uint32_t bin = r * ColorBins / n;
        sums[bin][0] += p.R;
        sums[bin][1] += p.G;
        sums[bin][2] += p.B;
        ++c.count[bin];
    }
    for (int b = 0; b < ColorBins; ++b) {
        const uint32_t m = std::max<uint32_t>(1, c.count[size_t(b)]);
        c.mean[size_t(b)] =
            TVQPixel{uint8_t(sums[b][0] / m), uint8_t(sums[b][1] / m), uint8_t(sums[b][2] / m), 1};
    }
    return c;
}

// What drawing the tile's colour pixels with the run colours of a group would cost.
uint64_t colorsDistance(const TileColors &tile, const TileColors &group)
{
    uint64_t d = 0;
    for (int b = 0; b < ColorBins; ++b)
        d += uint64_t(tile.count[size_t(b)]) *
             ColorDistance(tile.mean[size_t(b)], group.mean[size_t(b)]);
    return d;
}

struct ColorSums
{
    uint64_t sum[ColorBins][3] = {};
    uint64_t binWeight[ColorBins] = {};
    uint64_t weight = 0;
    uint64_t worst = 0;     // largest weighted distance of a member
    uint32_t worstTile = 0; // the first member with it
};

// The fast grouping: k-means with splitting over the tiles' colours, in the manner of the tile
// passes. The groups start as one; after every pass each group gives its worst tile (by weighted
// distance) as the seed of an unused or emptied group, until the budget is reached and a pass
// changes nothing.
std::vector<uint32_t> groupByColors(const std::vector<TileColors> &colors,
                                    const std::vector<uint32_t> &weights, uint32_t budget,
                                    int threads)
{
    const size_t n = colors.size();
    std::vector<uint32_t> groupOf(n, 0);
    std::vector<uint64_t> distance(n, 0);
    std::vector<TileColors> centre(1);
    std::vector<ColorSums> sums;
    const auto centroids = [&] {
        sums.assign(centre.size(), ColorSums{});
        for (size_t t = 0; t < n; ++t) {
            ColorSums &g = sums[groupOf[t]];
            const uint64_t w = weights[t];
            const TileColors &c = colors[t];
            for (int b = 0; b < ColorBins; ++b) {
                const uint64_t wb = w * c.count[size_t(b)];
                g.sum[b][0] += wb * c.mean[size_t(b)].R;
                g.sum[b][1] += wb * c.mean[size_t(b)].G;
                g.sum[b][2] += wb * c.mean[size_t(b)].B;
                g.binWeight[b] += wb;
            }
            g.weight += w;
            if (w * distance[t] > g.worst) {
                g.worst = w * distance[t];
                g.worstTile = uint32_t(t);
            }
        }
        for (size_t k = 0; k < centre.size(); ++k) {
            const ColorSums &g = sums[k];
            for (int b = 0; b < ColorBins; ++b) {
                const uint64_t m = g.binWeight[b];
                if (m > 0)
                    centre[k].mean[size_t(b)] =
                        TVQPixel{uint8_t(g.sum[b][0] / m), uint8_t(g.sum[b][1] / m),
                                 uint8_t(g.sum[b][2] / m), 1};
            }
        }
    };
    centroids();

    for (int pass = 0; pass < MaxGroupingPasses; ++pass) {
        std::atomic<size_t> changes{0};
        // A tile costs up to 17 measures against centres: blocks of 32 keep every thread busy
        // on a thousand tiles.
        inBlocks(threads, n, 32, [&](size_t begin, size_t end) {
            size_t changed = 0;
            for (size_t t = begin; t < end; ++t) {
                // The tile's group is measured first, so that ties keep it.
                uint32_t best = groupOf[t];
                uint64_t bestDistance = colorsDistance(colors[t], centre[best]);
                for (uint32_t k = 0; k < centre.size(); ++k) {
                    const uint64_t d = colorsDistance(colors[t], centre[k]);
                    if (d < bestDistance) {
                        bestDistance = d;
                        best = k;
                    }
                }
                changed += best != groupOf[t];
                groupOf[t] = best;
                distance[t] = bestDistance;
            }
            changes.fetch_add(changed, std::memory_order_relaxed);
        });
        centroids();

        // Seeds for the emptied groups and for the unused ones, worst first.
        uint32_t reseeded = 0;
        for (uint32_t k = 0; k < budget; ++k) {
            if (k < centre.size() && sums[k].weight > 0)
                continue;
            uint32_t from = UINT32_MAX;
            uint64_t worst = 0;
            for (uint32_t g = 0; g < sums.size(); ++g) {
                if (sums[g].worst > worst) {
                    worst = sums[g].worst;
                    from = g;
                }
            }
            if (from == UINT32_MAX)
                break;
            const uint32_t seed = sums[from].worstTile;
            sums[from].worst = 0;
            if (k >= centre.size()) {
                centre.resize(k + 1);
                sums.resize(k + 1);
            }
            centre[k] = colors[seed];
            ++reseeded;
        }
        if (reseeded == 0 && changes.load() == 0)
            break;
    }
    return groupOf;
}

// The first of entries 1 .. count - 1 with the least ColorDistance to x, 0 when there are none;
// lanes, when not null, are the palette's for the vector search (count at least 2).
uint32_t nearestEntryOf(const TVQPixel &x, const SubPalette &palette, const EntryLanes *lanes)
{
#ifdef BKW_HAVE_AVX2_KERNELS
    if (lanes)
        return avx2NearestEntry(*lanes, x);
#else
    (void)lanes;
#endif
    uint32_t index = 0;
    uint32_t best = UINT32_MAX;
    for (uint32_t e = 1; e < palette.count && best > 0; ++e) {
        const uint32_t d = ColorDistance(x, palette.entries[e]);
        if (d < best) {
            best = d;
            index = e;
        }
    }
    return index;
}

// Draws a tile with a palette as the final palette draws tiles in the 256-colour modes with a
// kept background: serpentine order, a background pixel takes index 0, any other pixel the
// nearest of entries 1 and up (the lowest index on ties), and with dithering the error goes to
// the pixels ahead inside the tile. Returns the summed ColorDistance between each pixel as given
// and the entry it got, or a partial sum of at least limit once it reaches the limit; indices,
// when not null, receive the entry of each pixel of a whole drawing. The painter
// holds the background colour as palette entry 0 and keeps it, for the error diffusion.
// lanes, when not null, are the palette's (kept with it so that every drawing need not make them).
uint64_t drawTile(const VectorQuant &painter, const TVQTile &given, const SubPalette &palette,
                  bool dither, uint8_t *indices, uint64_t limit = UINT64_MAX,
                  const EntryLanes *lanes = nullptr)
{
#ifdef BKW_HAVE_AVX2_KERNELS
    const bool vector = palette.count >= 2 && useAvx2();
    std::optional<EntryLanes> made;
    if (vector && !lanes)
        lanes = &made.emplace(palette);
    // Without dithering the pixels are drawn independently, in any order; the partial sum is
    // then one of whole rows.
    if (vector && !dither) {
        return indices ? avx2DrawTile<true>(*lanes, given, indices, limit)
                       : avx2DrawTile<false>(*lanes, given, nullptr, limit);
    }
#else
    const bool vector = false;
#endif
    TVQTile tile = given;
    uint64_t error = 0;
    for (int k = 0; k < TilePixels; ++k) {
        const bool reversed = (k & 8) != 0;
        const int p = reversed ? k ^ 7 : k;
        const TVQPixel x = tile[size_t(p)];
        const uint32_t index =
            x == palette.entries[0] ? 0 : nearestEntryOf(x, palette, vector ? lanes : nullptr);
        if (dither && index != 0)
            painter.DiffuseTileError(tile, k, x, palette.entries[index]);
        // A background pixel costs nothing: entry 0 is its colour.
        error += ColorDistance(given[size_t(p)], palette.entries[index]);
        if (error >= limit)
            return error;
        if (indices)
            indices[p] = uint8_t(index);
    }
    return error;
}

// A palette for one group of tiles: their colours, each pixel counted with its tile's weight,
// quantized to the background colour and 15 more. Two candidates, each polished by Lloyd
// steps: the palette passes and the palette step of palette finalization on a scratch state of
// the group quantizer's own (the palettes of the 256-colour modes), and a split of the colours
// into boxes; the one with the smaller error over the group's colours wins, the passes on a
// tie. The passes alone leave small palettes well short of what their 15 colours can do: on a
// photo's 32 x 32 corner they give 31.4 dB, the split with its polish 34.0 dB.
class GroupQuantizer
{
public:
    // nearest: the picture was loaded with nearest colours (VectorQuant::setNearestColors).
    GroupQuantizer(const TVQPixel &background, bool nearest)
        : m_vq(std::make_unique<VectorQuant>()), m_nearest(nearest)
    {
        m_vq->VQSettings.BackgroundColor = background;
        // The groups' quantizers run side by side on the pool; their palette passes stay on
        // the thread that runs them instead of asking the busy pool again.
        m_vq->setThreadCount(1);
    }

    // The steps run on the pool, where nothing may throw: before they run on tiles of so many
    // pixels in all, the buffers are made as large as their colours can be.
    void reserveFor(size_t pixels)
    {
        const size_t n = std::min<size_t>(pixels, HistogramSize);
        m_used.reserve(n);
        m_cells.reserve(n);
        m_cellPlanes.reserve(n);
        m_cellWeight.reserve(n);
        m_cellSums.reserve(n);
        m_boxCells.reserve(n);
        m_sortBuffer.reserve(n);
        for (Search *search : {&m_passesSearch, &m_splitSearch}) {
            search->distance.reserve(n + 8);
            search->index.reserve(n + 8);
        }
    }

    // A palette in steps, for the pool to run apart: prepare, then runPasses and runSplit
    // (which may run at the same time, on two threads), then result.

    // The group's histogram and colours. With a start, the passes begin from its colours
    // instead of from one entry.
    void prepare(const std::vector<TVQTile> &tiles, const std::vector<uint32_t> &weights,
                 const std::vector<uint32_t> &members, const SubPalette *start)
    {
        VectorQuant &vq = *m_vq;
        TVQSettings &s = vq.VQSettings;
        s.NumColors = SubPaletteSize;
        s.PreserveBackground = true;
        s.Palette.fill(TVQPixel{0, 0, 0, 1});
        s.Palette[0] = s.BackgroundColor;
        vq.LastColor = 1;
        if (start && start->count > 1) {
            for (uint32_t i = 1; i < start->count; ++i)
                s.Palette[i] =
                    TVQPixel{start->entries[i].R, start->entries[i].G, start->entries[i].B, 1};
            vq.LastColor = start->count - 1;
            vq.SortPaletteByGreen(1, vq.LastColor);
        }
        // The histogram is all zero here (each result clears the cells that its prepare
        // filled); m_filled marks the cells this one fills.
        uint64_t total = 0;
        for (const uint32_t t : members) {
            const uint32_t w = weights[t];
            total += w;
            for (const TVQPixel &p : tiles[t]) {
                const uint32_t c = colorKey(p.R, p.G, p.B);
                m_filled[c >> 6] |= uint64_t(1) << (c & 63);
                vq.ColorHistogram[c] += w;
            }
        }
        vq.TotalWeight = uint32_t(std::min<uint64_t>(total, UINT32_MAX));
        m_used.clear();
        for (uint32_t word = 0; word < m_filled.size(); ++word) {
            for (uint64_t bits = m_filled[word]; bits != 0; bits &= bits - 1) {
                const uint32_t c = word << 6 | uint32_t(__builtin_ctzll(bits));
                if (vq.ColorHistogram[c] != 0)
                    m_used.push_back(c);
            }
        }
        // The group's colours, but for the background colour's cell, whose pixels are drawn by
        // entry 0 however the other entries fall.
        m_cells.clear();
        const uint32_t backgroundKey =
            colorKey(s.BackgroundColor.R, s.BackgroundColor.G, s.BackgroundColor.B);
        for (const uint32_t c : m_used) {
            if (c != backgroundKey)
                m_cells.push_back(c);
        }
        // The polish and the errors read the cells as planes, made once.
        m_cellPlanes.resize(m_cells.size());
        m_cellWeight.resize(m_cells.size());
        m_cellSums.resize(m_cells.size());
        for (Search *search : {&m_passesSearch, &m_splitSearch}) {
            search->distance.resize(m_cellPlanes.r.size());
            search->index.resize(m_cellPlanes.r.size());
        }
        const auto &middle = TwiceLoadedRangeMiddles[m_nearest ? 1 : 0];
        for (size_t i = 0; i < m_cells.size(); ++i) {
            const uint32_t c = m_cells[i];
            const TVQPixel color = cellColor(c);
            m_cellPlanes.r[i] = color.R;
            m_cellPlanes.g[i] = color.G;
            m_cellPlanes.b[i] = color.B;
            const uint64_t w = vq.ColorHistogram[c];
            m_cellWeight[i] = uint32_t(w);
            m_cellSums[i] = {w * middle[c >> 10], w * middle[(c >> 5) & 31], w * middle[c & 31]};
        }
        // Entry 0 as palette finalization leaves it: the background colour widened.
        m_background = TVQPixel{s.BackgroundColor.R, s.BackgroundColor.G, s.BackgroundColor.B, 0};
        Expand5To8(m_background);
    }

    // The candidate of the palette passes, polished.
    void runPasses()
    {
        VectorQuant &vq = *m_vq;
        runPalettePasses(vq, nullptr, m_used);
        m_passes = SubPalette{};
        m_passes.colorsBeforeMerge = vq.LastColor + 1;
        vq.PrepareFinalPalette();
        m_passes.count = vq.VQSettings.NumColors;
        std::copy_n(vq.VQSettings.Palette.begin(), m_passes.count, m_passes.entries.begin());
        m_passesError = polish(m_passes, m_passesSearch);
    }

    // The candidate of the split, polished.
    void runSplit()
    {
        m_split = splitPalette(m_background);
        m_splitError = polish(m_split, m_splitSearch);
    }

    // The better candidate, the passes' on a tie.
    SubPalette result()
    {
        if (m_passes.entries[0] != m_background) { // not so, but the split must start from it
            m_split = splitPalette(m_passes.entries[0]);
            m_splitError = polish(m_split, m_splitSearch);
        }
        clearHistogram();
        return m_splitError < m_passesError ? m_split : m_passes;
    }

private:
    void clearHistogram()
    {
        for (uint32_t word = 0; word < m_filled.size(); ++word) {
            for (uint64_t bits = m_filled[word]; bits != 0; bits &= bits - 1)
                m_vq->ColorHistogram[word << 6 | uint32_t(__builtin_ctzll(bits))] = 0;
            m_filled[word] = 0;
        }
    }

    // m_boxCells[begin, end) by the value of channel k (0 red, 1 green, 2 blue), then by cell. A
    // cell is red, green and blue in five bits each, so that order is the cell's own with the
    // channel's field moved to the top: three passes of a stable sort by one field each, the
    // lowest field of that order first.
    void sortByChannel(size_t begin, size_t end, int k)
    {
        static constexpr int FieldShift[3][3] = {{0, 5, 10}, {0, 10, 5}, {5, 10, 0}};
        const size_t n = end - begin;
        m_sortBuffer.resize(n);
        WeightedCell *from = m_boxCells.data() + begin, *to = m_sortBuffer.data();
        for (const int shift : FieldShift[k]) {
            uint32_t start[33] = {};
            for (size_t i = 0; i < n; ++i)
                ++start[((from[i].key >> shift) & 31) + 1];
            for (int f = 0; f < 32; ++f)
                start[f + 1] += start[f];
            for (size_t i = 0; i < n; ++i)
                to[start[(from[i].key >> shift) & 31]++] = from[i];
            std::swap(from, to);
        }
        // Three passes leave the result in the buffer.
        std::copy_n(from, n, m_boxCells.data() + begin);
    }

    static uint8_t widen(uint32_t field) { return widenChannel(field); }
    static TVQPixel cellColor(uint32_t c)
    {
        return TVQPixel{widen(c >> 10), widen((c >> 5) & 31), widen(c & 31), 1};
    }
    // For each cell the least ColorDistance to entries 1 and up, and the first entry with it.
    // Each candidate has one of its own, so that the two can be made at once.
    struct Search
    {
        std::vector<uint32_t> distance, index;
    };

    // search for palette (count at least 2).
    void nearestToCells(const SubPalette &palette, Search &search) const
    {
        nearestEntries(EntryLanes(palette), m_cellPlanes, search.distance.data(),
                       search.index.data());
    }

    uint64_t cellsError(const SubPalette &palette, Search &search) const
    {
        if (palette.count < 2)
            return m_cells.empty() ? 0 : UINT64_MAX;
        nearestToCells(palette, search);
        uint64_t error = 0;
        for (size_t i = 0; i < m_cellPlanes.count; ++i)
            error += uint64_t(search.distance[i]) * m_cellWeight[i];
        return error;
    }

    // A palette by splitting: the colours start as one box; the box with the largest weighted
    // squared spread (red 2, green 4, blue 2, as the colour distance weighs them) is cut across
    // its widest channel where the two halves spread least, until 15 boxes or every box one
    // colour. Each box gives its mean, taken to the nearest colour the console has.
    SubPalette splitPalette(const TVQPixel &background)
    {
        static constexpr double ChannelWeight[3] = {2.0, 4.0, 2.0};
        const auto channel = [](uint32_t c, int k) { return widen((c >> (10 - 5 * k)) & 31); };
        struct Box
        {
            size_t begin, end;
            double spread;
            int axis;
        };
        // The cells with their weights, which the boxes hold in runs.
        std::vector<WeightedCell> &cells = m_boxCells;
        cells.resize(m_cells.size());
        for (size_t i = 0; i < m_cells.size(); ++i)
            cells[i] = WeightedCell{m_cells[i], m_vq->ColorHistogram[m_cells[i]]};
        const auto measure = [&](size_t begin, size_t end) {
            // The three channels' sums in one sweep, each added up in the cells' order.
            double w = 0, s1[3] = {0, 0, 0}, s2[3] = {0, 0, 0};
            for (size_t i = begin; i < end; ++i) {
                const double h = cells[i].weight;
                w += h;
                for (int k = 0; k < 3; ++k) {
                    const double v = channel(cells[i].key, k);
                    s1[k] += h * v;
                    s2[k] += h * v * v;
                }
            }
            Box box{begin, end, 0.0, 0};
            double best = -1.0;
            for (int k = 0; k < 3; ++k) {
                const double spread = w > 0 ? ChannelWeight[k] * (s2[k] - s1[k] * s1[k] / w) : 0.0;
                box.spread += spread;
                if (spread > best) {
                    best = spread;
                    box.axis = k;
                }
            }
            return box;
        };
        std::array<Box, SubPaletteSize - 1> boxes;
        size_t boxCount = 1;
        boxes[0] = measure(0, cells.size());
        while (boxCount < boxes.size()) {
            size_t pick = boxCount;
            double largest = 0.5; // below that a box holds one colour
            for (size_t b = 0; b < boxCount; ++b) {
                if (boxes[b].end - boxes[b].begin > 1 && boxes[b].spread > largest) {
                    largest = boxes[b].spread;
                    pick = b;
                }
            }
            if (pick == boxCount)
                break;
            const Box box = boxes[pick];
            const int k = box.axis;
            sortByChannel(box.begin, box.end, k);
            // The cut between two different values that leaves the least spread along the axis.
            double totalW = 0, totalS = 0, totalQ = 0;
            for (size_t i = box.begin; i < box.end; ++i) {
                const double v = channel(cells[i].key, k), h = cells[i].weight;
                totalW += h, totalS += h * v, totalQ += h * v * v;
            }
            double w = 0, s1 = 0, s2 = 0, bestCost = 0;
            size_t cut = box.begin;
            for (size_t i = box.begin; i + 1 < box.end; ++i) {
                const double v = channel(cells[i].key, k), h = cells[i].weight;
                w += h, s1 += h * v, s2 += h * v * v;
                if (channel(cells[i + 1].key, k) == channel(cells[i].key, k))
                    continue;
                const double rw = totalW - w, rs = totalS - s1, rq = totalQ - s2;
                const double cost = (s2 - s1 * s1 / w) + (rq - rs * rs / rw);
                if (cut == box.begin || cost < bestCost) {
                    bestCost = cost;
                    cut = i + 1;
                }
            }
            if (cut == box.begin) { // one value along the widest axis: nothing to cut
                boxes[pick].spread = 0.0;
                continue;
            }
            boxes[pick] = measure(box.begin, cut);
            boxes[boxCount++] = measure(cut, box.end);
        }
        SubPalette palette;
        palette.entries[0] = background;
        palette.count = 1;
        for (size_t b = 0; b < boxCount; ++b) {
            const Box &box = boxes[b];
            uint64_t sum[3] = {0, 0, 0}, weight = 0;
            for (size_t i = box.begin; i < box.end; ++i) {
                const uint64_t h = cells[i].weight;
                for (int k = 0; k < 3; ++k)
                    sum[k] += h * channel(cells[i].key, k);
                weight += h;
            }
            if (weight == 0)
                continue;
            palette.entries[palette.count++] =
                TVQPixel{nearestShownMean(sum[0], weight), nearestShownMean(sum[1], weight),
                         nearestShownMean(sum[2], weight), 1};
        }
        palette.colorsBeforeMerge = palette.count;
        return palette;
    }

public:
    // Lloyd steps over the group's colours. A cell stands for the picture colours that load as
    // it: loading keeps the top five bits of each channel, so a cell f holds values 8f .. 8f + 7
    // (with nearest colours, the values nearest to f widened). Each entry becomes the colour the
    // console has nearest to the mean of the middles of its cells' ranges, channel by channel: the
    // palette passes' truncated mean of the widened cells lies below the picture's colours by half
    // a step on average, which on a palette of 16 costs as much as a third of its error against the
    // picture as it was drawn. Returns the polished palette's cellsError, which the last step
    // measured unless the steps ran out.
    uint64_t polish(SubPalette &palette, Search &search) const
    {
        if (palette.count < 2)
            return cellsError(palette, search);
        for (int step = 0; step < MaxPolishSteps; ++step) {
            // Two sets of sums, for the even and the odd cells: neighbouring cells mostly go to
            // the same entry, and each addition would wait for the one before. The sums are
            // integers, so their order does not matter.
            uint64_t sum[2][SubPaletteSize][3] = {};
            uint64_t weight[2][SubPaletteSize] = {};
            nearestToCells(palette, search);
            uint64_t error = 0;
            for (size_t i = 0; i < m_cellPlanes.count; ++i) {
                const size_t half = i & 1;
                const uint32_t index = search.index[i];
                const uint64_t w = m_cellWeight[i];
                error += search.distance[i] * w;
                sum[half][index][0] += m_cellSums[i][0];
                sum[half][index][1] += m_cellSums[i][1];
                sum[half][index][2] += m_cellSums[i][2];
                weight[half][index] += 2 * w;
            }
            for (uint32_t e = 1; e < palette.count; ++e) {
                for (int k = 0; k < 3; ++k)
                    sum[0][e][k] += sum[1][e][k];
                weight[0][e] += weight[1][e];
            }
            bool moved = false;
            for (uint32_t e = 1; e < palette.count; ++e) {
                if (weight[0][e] == 0)
                    continue;
                const TVQPixel mean{nearestShownMean(sum[0][e][0], weight[0][e]),
                                    nearestShownMean(sum[0][e][1], weight[0][e]),
                                    nearestShownMean(sum[0][e][2], weight[0][e]), 1};
                TVQPixel &entry = palette.entries[e];
                if (entry.R != mean.R || entry.G != mean.G || entry.B != mean.B) {
                    entry = TVQPixel{mean.R, mean.G, mean.B, entry.Flag};
                    moved = true;
                }
            }
            if (!moved)
                return error;
        }
        return cellsError(palette, search);
    }

private:
    // Per loading rule (truncating, nearest) and 5-bit value f: twice the middle of the channel
    // values that load as f.
    static constexpr std::array<std::array<uint32_t, 32>, 2> TwiceLoadedRangeMiddles = [] {
        std::array<std::array<uint32_t, 32>, 2> table{};
        for (uint32_t f = 0; f < 32; ++f) {
            table[0][f] = twiceLoadedRangeMiddle(f, false);
            table[1][f] = twiceLoadedRangeMiddle(f, true);
        }
        return table;
    }();

    // The scratch state: a quantizer without picture or tiles, of which the palette passes use
    // the histogram and the palette (130 kB, kept off the stack).
    std::unique_ptr<VectorQuant> m_vq;
    bool m_nearest = false;
    std::vector<uint32_t> m_used;  // the histogram's cells in use, in increasing order
    std::vector<uint32_t> m_cells; // of them the colours to polish: all but the background
    // The cells of m_cells as colour planes with their weights and their weights times twice
    // the middles of their ranges (TwiceLoadedRangeMiddles).
    ColorPlanes m_cellPlanes;
    std::vector<uint32_t> m_cellWeight;
    std::vector<std::array<uint64_t, 3>> m_cellSums;
    struct WeightedCell
    {
        uint32_t key;
        uint32_t weight;
    };
    std::vector<WeightedCell> m_boxCells, m_sortBuffer; // the split's
    TVQPixel m_background;
    SubPalette m_passes, m_split; // the candidates, with their errors over the cells
    uint64_t m_passesError = 0, m_splitError = 0;
    Search m_passesSearch, m_splitSearch;
    // One bit per histogram cell: filled since the last result.
    std::array<uint64_t, HistogramSize / 64> m_filled{};
};

struct Grouping
{
    std::vector<uint32_t> groupOf;   // per tile, 0..budget - 1
    std::vector<SubPalette> palette; // per group; meaningful where the group has members
    std::vector<uint8_t> used;       // per group: it has members
};

} // namespace

PaletteGroups buildPaletteGroups(const VectorQuant &vq)
{
    const TVQSettings &s = vq.VQSettings;
    const uint32_t budget = std::clamp<uint32_t>(s.NumColors, 1, MaxSubPalettes);
    const size_t n = std::min<size_t>(s.NumTiles, s.Tileset.size());
    const int threads = vq.jobThreads();
    const TVQPixel background{s.BackgroundColor.R, s.BackgroundColor.G, s.BackgroundColor.B, 0};

    // The weight of a tile: the summed 2^level of the cells that show it.
    std::vector<uint32_t> weights(n, 0);
    for (int32_t i = 0; i < s.ImageTileCount && size_t(i) < s.TileMap.size(); ++i) {
        const uint32_t t = s.TileMap[size_t(i)] & MapIndexMask;
        if (t < n)
            weights[t] += 1u << s.TileWeights[size_t(i)];
    }

    auto painter = std::make_unique<VectorQuant>();
    painter->VQSettings.PreserveBackground = true;
    painter->VQSettings.Palette[0] = background;

    std::vector<TileColors> colors(n);
    inBlocks(threads, n, 256, [&](size_t begin, size_t end) {
        for (size_t t = begin; t < end; ++t)
            colors[t] = tileColors(s.Tileset[t]);
    });

    Grouping g;
    g.groupOf = groupByColors(colors, weights, budget, threads);
    g.palette.assign(budget, SubPalette{});
    g.used.assign(budget, 0);
    for (SubPalette &p : g.palette)
        p.entries[0] = background;

    // The quantizers are made before the pool runs: nothing in the pool's jobs may throw.
    std::vector<GroupQuantizer> quantizers;
    quantizers.reserve(budget);
    for (uint32_t k = 0; k < budget; ++k)
        quantizers.emplace_back(background, vq.nearestColors());
    std::vector<std::vector<uint32_t>> members(budget);
    std::vector<EntryLanes> lanes(budget); // of g.palette, for drawing
    // Rebuilds the palettes of the changed groups that have members. Returns the groups whose
    // drawings changed: those that gained or lost all their members, or whose palette came out
    // different (a rebuilt palette often stays as it was once few tiles move).
    const auto rebuild = [&](const std::vector<uint8_t> &changed, bool warm) {
        for (auto &m : members)
            m.clear();
        for (size_t t = 0; t < n; ++t)
            members[g.groupOf[t]].push_back(uint32_t(t));
        std::vector<uint32_t> todo;
        std::vector<uint8_t> redraw(budget, 0);
        for (uint32_t k = 0; k < budget; ++k) {
            const bool wasUsed = g.used[k] != 0;
            g.used[k] = !members[k].empty();
            redraw[k] = changed[k] && (wasUsed != (g.used[k] != 0) || !warm);
            if (changed[k] && g.used[k])
                todo.push_back(k);
        }
        for (const uint32_t k : todo)
            quantizers[k].reserveFor(members[k].size() * TilePixels);
        // The largest groups first, so that the threads end at about the same time.
        std::sort(todo.begin(), todo.end(), [&](uint32_t a, uint32_t b) {
            return members[a].size() != members[b].size() ? members[a].size() > members[b].size()
                                                          : a < b;
        });
        inBlocks(threads, todo.size(), 1, [&](size_t begin, size_t end) {
            for (size_t i = begin; i < end; ++i)
                quantizers[todo[i]].prepare(s.Tileset, weights, members[todo[i]],
                                            warm ? &g.palette[todo[i]] : nullptr);
        });
        // Each group's two candidates apart, so that a large group is not one long piece.
        inBlocks(threads, 2 * todo.size(), 1, [&](size_t begin, size_t end) {
            for (size_t i = begin; i < end; ++i) {
                GroupQuantizer &q = quantizers[todo[i / 2]];
                if (i % 2 == 0)
                    q.runPasses();
                else
                    q.runSplit();
            }
        });
        for (const uint32_t k : todo) {
            const SubPalette palette = quantizers[k].result();
            if (palette.count != g.palette[k].count ||
                !std::equal(palette.entries.begin(), palette.entries.begin() + palette.count,
                            g.palette[k].entries.begin()))
                redraw[k] = 1;
            g.palette[k] = palette;
            lanes[k] = EntryLanes(palette);
        }
        return redraw;
    };
    rebuild(std::vector<uint8_t>(budget, 1), false);

    // errors[t * budget + k]: the unweighted error of drawing tile t with group k's palette.
    const uint32_t maxRounds = s.TileMode == TileMode16Slow ? MaxSlowRounds : FastRounds;
    std::vector<uint64_t> errors;
    // errors[t * budget + k] is exact where exact[] says so, else a lower bound: a tile is drawn
    // with a palette only as far as it can still beat the best palette known for it. The error
    // with the tile's own palette is always exact.
    std::vector<uint8_t> exact;
    const auto draw = [&](size_t t, uint32_t k, uint64_t limit) {
        const uint64_t e =
            drawTile(*painter, s.Tileset[t], g.palette[k], s.Dither, nullptr, limit, &lanes[k]);
        errors[t * budget + k] = e;
        exact[t * budget + k] = e < limit;
    };
    const auto measure = [&](const std::vector<uint8_t> &changed) {
        inBlocks(threads, n, 16, [&](size_t begin, size_t end) {
            for (size_t t = begin; t < end; ++t) {
                const uint32_t own = g.groupOf[t];
                if (changed[own])
                    draw(t, own, UINT64_MAX);
                uint64_t best = errors[t * budget + own];
                for (uint32_t k = 0; k < budget; ++k) {
                    if (exact[t * budget + k])
                        best = std::min(best, errors[t * budget + k]);
                }
                for (uint32_t k = 0; k < budget; ++k) {
                    if (k == own || !changed[k])
                        continue;
                    if (!g.used[k]) {
                        errors[t * budget + k] = UINT64_MAX;
                        exact[t * budget + k] = 1;
                        continue;
                    }
                    draw(t, k, best);
                    if (exact[t * budget + k])
                        best = std::min(best, errors[t * budget + k]);
                }
            }
        });
    };
    // The palette that draws tile t best, the lowest number on ties after its own; exact.
    const auto bestFor = [&](size_t t) {
        uint32_t to = g.groupOf[t];
        for (uint32_t k = 0; k < budget; ++k) {
            if (errors[t * budget + k] >= errors[t * budget + to])
                continue;
            if (!exact[t * budget + k])
                draw(t, k, errors[t * budget + to]);
            if (errors[t * budget + k] < errors[t * budget + to])
                to = k;
        }
        return to;
    };
    const auto totalError = [&] {
        uint64_t total = 0;
        for (size_t t = 0; t < n; ++t)
            total += uint64_t(weights[t]) * errors[t * budget + g.groupOf[t]];
        return total;
    };

    uint32_t rounds = 0;
    errors.assign(n * budget, 0);
    exact.assign(n * budget, 0);
    {
        measure(std::vector<uint8_t>(budget, 1));
        Grouping best = g;
        uint64_t bestError = totalError();
        uint32_t stale = 0;
        while (rounds < maxRounds) {
            ++rounds;
            std::vector<uint8_t> changed(budget, 0);
            size_t moves = 0;
            std::vector<uint32_t> target(n);
            inBlocks(threads, n, 16, [&](size_t begin, size_t end) {
                for (size_t t = begin; t < end; ++t)
                    target[t] = bestFor(t);
            });
            for (size_t t = 0; t < n; ++t) {
                const uint32_t from = g.groupOf[t], to = target[t];
                if (to != from) {
                    g.groupOf[t] = to;
                    changed[from] = changed[to] = 1;
                    ++moves;
                }
            }
            // A palette that no tile uses any more, or that was never used, starts again from
            // the tile drawn worst, so that the whole budget keeps working.
            std::vector<uint32_t> count(budget, 0);
            for (size_t t = 0; t < n; ++t)
                ++count[g.groupOf[t]];
            std::vector<uint8_t> seeded(n, 0);
            for (uint32_t k = 0; k < budget; ++k) {
                if (count[k] > 0)
                    continue;
                size_t worstTile = n;
                uint64_t worst = 0;
                for (size_t t = 0; t < n; ++t) {
                    const uint64_t e = uint64_t(weights[t]) * errors[t * budget + g.groupOf[t]];
                    if (!seeded[t] && count[g.groupOf[t]] > 1 && e > worst) {
                        worst = e;
                        worstTile = t;
                    }
                }
                if (worstTile == n)
                    break;
                seeded[worstTile] = 1;
                changed[g.groupOf[worstTile]] = changed[k] = 1;
                --count[g.groupOf[worstTile]];
                g.groupOf[worstTile] = k;
                ++count[k];
                ++moves;
            }
            if (moves == 0)
                break;
            measure(rebuild(changed, true));
            const uint64_t error = totalError();
            if (error < bestError) {
                best = g;
                bestError = error;
                stale = 0;
            } else if (++stale == StaleRounds) {
                break;
            }
        }
        g = std::move(best);
    }

    // The result: palettes numbered in the order their first tile comes in the tileset.
    PaletteGroups result;
    result.rounds = rounds;
    std::vector<int> number(budget, -1);
    result.paletteOf.resize(n);
    for (size_t t = 0; t < n; ++t) {
        const uint32_t k = g.groupOf[t];
        if (number[k] < 0) {
            number[k] = int(result.palettes.size());
            result.palettes.push_back(g.palette[k]);
            result.colorsBeforeMerge += g.palette[k].colorsBeforeMerge;
        }
        result.paletteOf[t] = uint8_t(number[k]);
    }
    // Each tile's error on the worker threads, summed in tile order.
    std::vector<uint64_t> tileError(n);
    inBlocks(threads, n, 16, [&](size_t begin, size_t end) {
        for (size_t t = begin; t < end; ++t)
            tileError[t] =
                uint64_t(weights[t]) *
                drawTile(*painter, s.Tileset[t], g.palette[g.groupOf[t]], s.Dither, nullptr);
    });
    for (const uint64_t e : tileError)
        result.error += e;
    return result;
}

void setPaletteGroupVectorSearch(bool enabled)
{
    plainKernels.store(!enabled, std::memory_order_relaxed);
}

void applyPaletteGroups(VectorQuant &vq, const PaletteGroups &groups)
{
    TVQSettings &s = vq.VQSettings;
    const size_t n = std::min<size_t>(s.NumTiles, s.Tileset.size());
    const uint32_t count = uint32_t(std::max<size_t>(1, groups.palettes.size()));
    auto painter = std::make_unique<VectorQuant>();
    painter->VQSettings.PreserveBackground = true;
    painter->VQSettings.Palette[0] =
        TVQPixel{s.BackgroundColor.R, s.BackgroundColor.G, s.BackgroundColor.B, 0};

    for (uint32_t p = 0; p < count * SubPaletteSize; ++p)
        s.Palette[p] = TVQPixel{0, 0, 0, 0};
    for (size_t p = 0; p < groups.palettes.size(); ++p) {
        const SubPalette &palette = groups.palettes[p];
        std::copy_n(palette.entries.begin(), palette.count,
                    s.Palette.begin() + ptrdiff_t(p * SubPaletteSize));
    }
    if (groups.palettes.empty())
        s.Palette[0] = painter->VQSettings.Palette[0];
    s.NumColors = count * SubPaletteSize;
    vq.LastColor = s.NumColors - 1;

    // The tiles are drawn independently of each other, on the worker threads.
    inBlocks(vq.jobThreads(), std::min(n, groups.paletteOf.size()), 16,
             [&](size_t begin, size_t end) {
                 for (size_t t = begin; t < end; ++t) {
                     const uint32_t p = groups.paletteOf[t];
                     const SubPalette &palette = groups.palettes[p];
                     uint8_t indices[TilePixels];
                     drawTile(*painter, s.Tileset[t], palette, s.Dither, indices);
                     for (int k = 0; k < TilePixels; ++k) {
                         s.Tileset[t][size_t(k)] = palette.entries[indices[k]];
                         s.Tileset[t][size_t(k)].Flag = uint8_t(p * SubPaletteSize + indices[k]);
                     }
                 }
             });
    for (int32_t i = 0; i < s.ImageTileCount && size_t(i) < s.TileMap.size(); ++i) {
        uint32_t &e = s.TileMap[size_t(i)];
        const uint32_t t = e & MapIndexMask;
        const uint32_t p = t < groups.paletteOf.size() ? groups.paletteOf[t] : 0;
        e = (e & ~MapPaletteMask) | (p << MapPaletteShift);
    }
}
