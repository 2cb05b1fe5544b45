// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers

#include "engine/tilesearch.h"

#include "engine/distances.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <utility>

#if defined(__x86_64__) || defined(__i386__)
// The AVX2 functions below carry their own target attribute, so the rest of the program can be
// built for plain x86. This macro only says that they exist; chooseKernels still asks the
// processor before using them.
#define BKW_HAVE_AVX2_KERNELS 1
#include <immintrin.h>
#endif

namespace tilesearch {

// Splits a tile into one plane per channel. Output position i takes tile pixel i ^ m, so m selects
// a mirroring without a second index table; m = 0 keeps the stored order.
void toPlanar(const TVQTile &tile, int m, PlanarTile &out)
{
#ifdef __SSE2__
    if (m == 0) {
        // Sixteen pixels at a time: three rounds of byte interleaving sort the R, G, B and flag
        // bytes into runs of eight, the last puts each channel's sixteen bytes together.
        static_assert(sizeof(TVQPixel) == 4 && TilePixels % 16 == 0);
        // For pixels 0 to 15, v0 holds pixels 0-3 and v1 pixels 4-7. After the first round u0
        // begins R0 R4 G0 G4, after the second w0 begins R0 R2 R4 R6, and after the third x0 is
        // R0..R7 G0..G7 and x1 is B0..B7 F0..F7. x2 and x3 hold the same for pixels 8-15, so
        // joining the 64-bit halves completes the planes.
        const auto *in = reinterpret_cast<const __m128i *>(tile.data());
        for (int q = 0; q < TilePixels / 16; ++q) {
            const __m128i v0 = _mm_loadu_si128(in + 4 * q), v1 = _mm_loadu_si128(in + 4 * q + 1);
            const __m128i v2 = _mm_loadu_si128(in + 4 * q + 2),
                          v3 = _mm_loadu_si128(in + 4 * q + 3);
            const __m128i u0 = _mm_unpacklo_epi8(v0, v1), u1 = _mm_unpackhi_epi8(v0, v1);
            const __m128i u2 = _mm_unpacklo_epi8(v2, v3), u3 = _mm_unpackhi_epi8(v2, v3);
            const __m128i w0 = _mm_unpacklo_epi8(u0, u1), w1 = _mm_unpackhi_epi8(u0, u1);
            const __m128i w2 = _mm_unpacklo_epi8(u2, u3), w3 = _mm_unpackhi_epi8(u2, u3);
            const __m128i x0 = _mm_unpacklo_epi8(w0, w1), x1 = _mm_unpackhi_epi8(w0, w1);
            const __m128i x2 = _mm_unpacklo_epi8(w2, w3), x3 = _mm_unpackhi_epi8(w2, w3);
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out.r + 16 * q),
                             _mm_unpacklo_epi64(x0, x2));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out.g + 16 * q),
                             _mm_unpackhi_epi64(x0, x2));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out.b + 16 * q),
                             _mm_unpacklo_epi64(x1, x3));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out.f + 16 * q),
                             _mm_unpackhi_epi64(x1, x3));
        }
        return;
    }
#endif
    // Reached for each mirrored orientation, and for m = 0 as well when SSE2 is not available.
    for (int i = 0; i < TilePixels; ++i) {
        const TVQPixel &p = tile[size_t(i ^ m)];
        out.r[i] = p.R;
        out.g[i] = p.G;
        out.b[i] = p.B;
        out.f[i] = p.Flag;
    }
}

// Bit i of out.o[o] is set when pixel i of orientation o has a nonzero flag. binary tells whether
// the flags seen were all 0 or 1, so that the masks lose nothing. Without mirroring, masks 1 to 3
// are not written and must not be read.
void flagMasks(const Orientations &tile, bool mirrored, FlagMasks &out)
{
    bool binary = true;
    for (int o = 0; o < (mirrored ? 4 : 1); ++o) {
        const uint8_t *f = tile.o[o].f;
        uint64_t bits = 0;
#ifdef __SSE2__
        for (int q = 0; q < TilePixels / 16; ++q) {
            // An aligned load: the flag planes must start on a 16-byte boundary.
            const __m128i v = _mm_load_si128(reinterpret_cast<const __m128i *>(f + 16 * q));
            const uint32_t zero =
                uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_setzero_si128())));
            // SSE2 has no unsigned byte comparison. Subtracting 1 with saturation leaves zero for
            // exactly the values 0 and 1, which can then be tested for equality.
            const uint32_t atMostOne = uint32_t(_mm_movemask_epi8(
                _mm_cmpeq_epi8(_mm_subs_epu8(v, _mm_set1_epi8(1)), _mm_setzero_si128())));
            // movemask fills only the low 16 bits, so its inverse has the upper 16 set. Without
            // the mask they would spill into the bits of the next sixteen pixels.
            bits |= uint64_t(~zero & 0xFFFFu) << (16 * q);
            binary = binary && atMostOne == 0xFFFFu;
        }
#else
        for (int i = 0; i < TilePixels; ++i) {
            bits |= uint64_t(f[i] != 0) << i;
            binary = binary && f[i] <= 1;
        }
#endif
        out.o[o] = bits;
    }
    out.binary = binary;
}

namespace {

// A pixel index is 8 * row + column, so xor with 7 mirrors the columns, with 56 the rows and with
// 63 both. Pixel 10 (row 1, column 2) is exchanged with 13, 50 and 53. avx2Orientations must fill
// the four slots in this same order.
void portableOrientations(const TVQTile &tile, bool mirrored, Orientations &out)
{
    toPlanar(tile, 0, out.o[0]);
    if (!mirrored)
        return;
    toPlanar(tile, 7, out.o[1]);
    toPlanar(tile, 56, out.o[2]);
    toPlanar(tile, 63, out.o[3]);
}

} // namespace

// The planes are rounded up to a multiple of eight, 13 entries taking 16 places, so that the
// kernels can load eight lanes at a time without reading past the end. Old contents are dropped
// and the padding is zero.
void EntryPlanes::reset(size_t count)
{
    m_count = count;
    const size_t padded = (count + 7) & ~size_t(7);
    m_r.assign(padded, 0);
    m_g.assign(padded, 0);
    m_b.assign(padded, 0);
    m_f.assign(padded, 0);
}

// There is no range check: k must be below the count given to reset, which has to be called first.
void EntryPlanes::set(size_t k, int32_t r, int32_t g, int32_t b, int32_t f)
{
    m_r[k] = r;
    m_g[k] = g;
    m_b[k] = b;
    m_f[k] = f;
}

namespace {

// Writes v unless the place holds it already. The tile passes make the average table again every
// other pass, but only a few averages change from pass to pass, and the threads that read the
// table keep their copies of the lines that are not written.
template <typename T> inline void keep(T &place, T v)
{
    if (place != v)
        place = v;
}

} // namespace

// Builds two views of the same averages: planes in entry order, and a copy sorted by green through
// a counting sort. greenWindow picks its range from the sorted copy. averages must hold at least
// count elements.
void AverageTable::assign(const std::vector<TVQPixel> &averages, size_t count)
{
    // What reset and set would make, written only where it differs.
    m_count = count;
    const size_t padded = (count + 7) & ~size_t(7);
    // resize, not assign: the old values have to survive so that keep can compare against them.
    for (std::vector<int32_t> *plane : {&m_r, &m_g, &m_b, &m_f})
        plane->resize(padded);
    bool binaryFlags = true;
    // Each green value is counted one slot too high, so that the running sum turns slot v into the
    // number of entries with a green below v. Greens 5, 3, 5 give 0 at slot 3, 1 at slots 4 and 5,
    // and 3 from slot 6 on. Slot 256 ends up as count, the end of the last green.
    std::array<uint32_t, 257> greenStart{};
    for (size_t k = 0; k < padded; ++k) {
        const TVQPixel a = k < count ? averages[k] : TVQPixel{0, 0, 0, 0};
        keep(m_r[k], int32_t(a.R));
        keep(m_g[k], int32_t(a.G));
        keep(m_b[k], int32_t(a.B));
        keep(m_f[k], int32_t(a.Flag));
        if (k < count) {
            // Only real entries decide this; the zero padding has no say.
            binaryFlags = binaryFlags && a.Flag <= 1;
            ++greenStart[size_t(a.G) + 1];
        }
    }
    m_binaryFlags = binaryFlags;

    for (size_t v = 0; v < 256; ++v)
        greenStart[v + 1] += greenStart[v];
    for (size_t v = 0; v < greenStart.size(); ++v)
        keep(m_greenStart[v], greenStart[v]);
    // The records in green order, eight empty ones before them and the padding after them.
    const size_t sortedSize = padded + 16;
    for (std::vector<int32_t> *plane : {&m_sr, &m_sg, &m_sb, &m_sf})
        plane->resize(sortedSize);
    m_label.resize(sortedSize);
    m_sorted.resize(count);
    // Clears the margins only: after position 7 the walk jumps over the count records to the
    // padding behind them. The records are written once by the loop below, since clearing them
    // first would defeat keep. At least eight empty places follow the last record, so an
    // eight-lane load that starts at any record stays inside the vectors.
    for (size_t at = 0; at < sortedSize; at = at == 7 ? 8 + count : at + 1) {
        keep(m_sr[at], 0);
        keep(m_sg[at], 0);
        keep(m_sb[at], 0);
        keep(m_sf[at], 0);
        keep(m_label[at], 0u);
    }
    std::array<uint32_t, 256> fill;
    // fill[v] is the next free place for green v. The end marker in slot 256 belongs to no green
    // and is left out.
    std::copy(greenStart.begin(), greenStart.end() - 1, fill.begin());
    // Entries are placed in increasing order, so equal greens stay in entry order. With greens 5,
    // 3, 5 the entries 0, 1 and 2 go to places 9, 8 and 10, the 8 being the empty records in
    // front. m_label and m_sorted are inverses of each other: m_label[m_sorted[k]] is k, and swap
    // relies on that.
    for (size_t k = 0; k < count; ++k) {
        const uint32_t at = fill[size_t(m_g[k])]++ + 8;
        keep(m_sr[at], m_r[k]);
        keep(m_sg[at], m_g[k]);
        keep(m_sb[at], m_b[k]);
        keep(m_sf[at], m_f[k]);
        keep(m_label[at], uint32_t(k));
        keep(m_sorted[k], at);
    }
}

// Each sum is at most 64 * 255 = 16320, so differences of sums and their squares fit 32-bit
// integers.
TileSums tileSums(const TVQTile &tile)
{
    TileSums t{0, 0, 0, 0};
    for (const TVQPixel &p : tile) {
        t.r += p.R;
        t.g += p.G;
        t.b += p.B;
        t.f += p.Flag;
    }
    return t;
}

void SumTable::assign(const std::vector<TVQTile> &tiles, size_t count)
{
    reset(count);
    for (size_t k = 0; k < count; ++k) {
        const TileSums t = tileSums(tiles[k]);
        set(k, t.r, t.g, t.b, t.f);
    }
}

// Entries below fromEntry and the padding stay in the planes but are marked in excluded. The mark
// INT32_MAX is or-ed onto a nonnegative distance and turns it into INT32_MAX, which can never be
// less than the best so far; 0 leaves the distance as it is.
void PalettePlanes::assign(const std::array<TVQPixel, PaletteSize> &palette, uint32_t fromEntry,
                           uint32_t entries)
{
    from = fromEntry;
    count = std::min<uint32_t>(entries, PaletteSize);
    padded = (count + 7) & ~7u;
    for (uint32_t e = 0; e < padded; ++e) {
        const TVQPixel &p = e < count ? palette[e] : TVQPixel{};
        r[e] = p.R;
        g[e] = p.G;
        b[e] = p.B;
        excluded[e] = e >= from && e < count ? 0 : INT32_MAX;
    }
}

// Exchanges two entries without sorting again. A record's place depends on its green, which moves
// along with the entry, so only the labels and the back references change. Afterwards records of
// equal green may no longer be in entry order, so the order inside a window says nothing about
// positions.
void AverageTable::swap(size_t i, size_t j)
{
    std::swap(m_r[i], m_r[j]);
    std::swap(m_g[i], m_g[j]);
    std::swap(m_b[i], m_b[j]);
    std::swap(m_f[i], m_f[j]);
    // The sorted records stay where they are and change owners.
    m_label[m_sorted[i]] = uint32_t(j);
    m_label[m_sorted[j]] = uint32_t(i);
    std::swap(m_sorted[i], m_sorted[j]);
}

namespace {

// The pixel term of engine/distances.h on plane values.
inline uint32_t term(uint32_t ar, uint32_t ag, uint32_t ab, uint32_t af, uint32_t br, uint32_t bg,
                     uint32_t bb, uint32_t bf)
{
    const int dr = int(ar) - int(br);
    const int dg = int(ag) - int(bg);
    const int db = int(ab) - int(bb);
    const uint32_t sr = ar + br;
    // The weights of red and blue always add up to 2558: a larger sum of reds moves weight from
    // blue to red. As sr is at most 510, both weights stay at 1024 or more, and x is at most 2558
    // * 255 * 255, which fits 32 bits.
    const uint32_t x = (sr + 1024) * uint32_t(dr * dr) + (1534 - sr) * uint32_t(db * db);
    // Flags 0 and 1 that differ add 2^20, more than the largest possible colour difference of one
    // pixel, which is below 600,000.
    return (x >> 9) + 4 * uint32_t(dg * dg) + ((af ^ bf) << 20);
}

// The limit is tested after every 16 pixels. A result below limit is the exact distance; one at or
// above it may be a partial sum and only says that the tile is no better. avx2Distance stops at
// the same four points and so returns the same numbers, partial ones included.
uint32_t portableDistance(const PlanarTile &a, const PlanarTile &b, uint32_t limit)
{
    uint32_t s = 0;
    for (int q = 0; q < TilePixels; q += 16) {
        uint32_t part = 0;
        for (int i = q; i < q + 16; ++i)
            part += term(a.r[i], a.g[i], a.b[i], a.f[i], b.r[i], b.g[i], b.b[i], b.f[i]);
        s += part;
        if (s >= limit)
            break;
    }
    return s;
}

// The positions of the candidates from the green window, which come in green order, put in
// increasing order. Once there are more than a few dozen, marking them in a bitmap of the
// table's positions and reading its words back is far cheaper than sorting them; the words are
// left clear for the next call.
void sortPositions(uint32_t *index, size_t found, size_t count)
{
    const size_t words = (count + 63) / 64;
    // Reading the bitmap costs one step per word, so it has to be small compared with the number
    // of candidates. With 4096 entries there are 64 words: 16 candidates already use the bitmap,
    // 15 are sorted.
    if (found < 16 || words > 4 * found) {
        std::sort(index, index + found);
        return;
    }
    // One bitmap per thread, so concurrent searches do not mix their marks, and it only grows,
    // which saves an allocation per call. Between calls every word is zero.
    thread_local std::vector<uint64_t> bits;
    if (bits.size() < words)
        bits.resize(words, 0);
    for (size_t i = 0; i < found; ++i)
        bits[index[i] >> 6] |= uint64_t(1) << (index[i] & 63);
    size_t out = 0;
    // The loop ends once as many positions have come out as went in. The positions must therefore
    // be distinct: two equal ones share a bit, and the count would never be reached. Words behind
    // the last mark were never set and need no clearing.
    for (size_t w = 0; out < found; ++w) {
        // m &= m - 1 removes the lowest set bit, so the positions come out in increasing order.
        for (uint64_t m = bits[w]; m != 0; m &= m - 1)
            index[out++] = uint32_t(w * 64 + size_t(__builtin_ctzll(m)));
        bits[w] = 0;
    }
}

// The sorted entries [begin, end) whose green is close enough to pass the gate at all (256 dG^2
// <= limit), when the flags allow the bound and the window leaves out enough to be worth it;
// reach is then at most the AverageDistance of every entry outside the window.
bool greenWindow(const AverageTable &table, const TVQPixel &avg, uint32_t limit, size_t &begin,
                 size_t &end, uint32_t &reach)
{
    if (!table.sortable() || avg.Flag > 1 || limit >= (1u << 26))
        return false;
    // Dropping the remainder is exact, because 256 * dG^2 <= limit holds just when dG^2 <= limit /
    // 256 in whole numbers. For limit 10000 this gives d2 = 39 and d = 6.
    const uint32_t d2 = limit / 256;
    uint32_t d = uint32_t(std::sqrt(double(d2)));
    // The two loops correct a root that was rounded up or down, so that d is exactly the largest
    // integer with d * d <= d2. A d too small would lose candidates, and one too large would make
    // reach a false bound.
    while (d * d > d2)
        --d;
    while ((d + 1) * (d + 1) <= d2)
        ++d;
    const int lo = std::max(0, int(avg.G) - int(d));
    const int hi = std::min(255, int(avg.G) + int(d));
    // The window is half open. hi + 1 can be 256, which is why the table of starts has 257 slots.
    begin = table.greenStart(lo);
    end = table.greenStart(hi + 1);
    // Outside the window the green differs by more than d (a window taken leaves entries out).
    reach = 256 * (d + 1) * (d + 1);
    // Taken only when it holds less than a third of the entries, since its hits must be written to
    // scattered places and sorted again. The outputs are set even when the answer is false, but
    // must not be used then.
    return (end - begin) * 3 < table.count();
}

// Lists the entries whose average is within limit, in increasing order, with est[p] the distance
// of entry p. beyond, which may be null, receives a value that no entry left out falls below, and
// UINT32_MAX when a full scan leaves none out. The window path fills est only for listed entries,
// while the full scan fills it up to padded(), so est needs that much room and callers may read
// just the listed places.
size_t portableCandidates(const AverageTable &table, const TVQPixel &avg, uint32_t limit,
                          uint32_t *est, uint32_t *index, uint32_t *beyond)
{
    size_t found = 0;
    size_t begin, end;
    uint32_t reach;
    uint32_t least = UINT32_MAX;
    if (greenWindow(table, avg, limit, begin, end, reach)) {
        for (size_t k = begin; k < end; ++k) {
            const TVQPixel e{uint8_t(table.sortedR()[k]), uint8_t(table.sortedG()[k]),
                             uint8_t(table.sortedB()[k]), uint8_t(table.sortedF()[k])};
            const uint32_t d = AverageDistance(avg, e);
            if (d <= limit) {
                const uint32_t p = table.sortedPosition()[k];
                est[p] = d;
                index[found++] = p;
            } else {
                least = std::min(least, d);
            }
        }
        // The full scan yields increasing positions by itself; sorting here makes both paths
        // return the same list.
        sortPositions(index, found, table.count());
        // least covers the entries inside the window that failed the limit, reach those outside
        // it. The smaller of the two is a lower bound, not necessarily the distance of an actual
        // entry.
        if (beyond)
            *beyond = std::min(least, reach);
        return found;
    }
    const size_t n = table.padded();
    const int32_t *r = table.r(), *g = table.g(), *b = table.b(), *f = table.f();
    for (size_t k = 0; k < n; ++k) {
        const TVQPixel e{uint8_t(r[k]), uint8_t(g[k]), uint8_t(b[k]), uint8_t(f[k])};
        est[k] = AverageDistance(avg, e);
    }
    // Runs to count, not to the padded size, so the zero padding cannot turn up as a black
    // candidate.
    for (size_t k = 0; k < table.count(); ++k) {
        if (est[k] <= limit)
            index[found++] = uint32_t(k);
        else
            least = std::min(least, est[k]);
    }
    if (beyond)
        *beyond = least;
    return found;
}

// bound is written only for the entries listed in index, while avx2Bounded stores every lane,
// padding included. Callers may rely only on the listed places, and must provide room for padded()
// values.
size_t portableBounded(const SumTable &table, const TileSums &sums, uint32_t limit,
                       uint32_t *bound, uint32_t *index)
{
    size_t found = 0;
    for (size_t k = 0; k < table.count(); ++k) {
        const uint32_t d = sumBound(sums, TileSums{table.r()[k], table.g()[k], table.b()[k],
                                                   table.f()[k]});
        if (d <= limit) {
            bound[k] = d;
            index[found++] = uint32_t(k);
        }
    }
    return found;
}

#ifdef BKW_HAVE_AVX2_KERNELS

__attribute__((target("avx2"))) inline __m256i load8(const uint8_t *p)
{
    // Reads exactly eight bytes, so the last group of a plane does not run over its end.
    return _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(p)));
}

__attribute__((target("avx2"))) inline __m256i load32(const int32_t *p)
{
    // Unaligned, because a green window can begin at any record.
    return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
}

// The pixel terms of eight pixels. dR^2 and friends come from pmaddwd on values whose upper
// 16 bits are zero; (sR + 1024) and (1534 - sR) times them need full 32-bit products.
__attribute__((target("avx2"))) inline __m256i terms8(const PlanarTile &a, const PlanarTile &b,
                                                      int o)
{
    const __m256i ar = load8(a.r + o), br = load8(b.r + o);
    const __m256i ag = load8(a.g + o), bg = load8(b.g + o);
    const __m256i ab = load8(a.b + o), bb = load8(b.b + o);
    const __m256i af = load8(a.f + o), bf = load8(b.f + o);
    // The absolute value is needed for pmaddwd, which squares the two 16-bit halves of a lane
    // separately and adds them. A difference of -3 has the halves -3 and -1 and would give 10; as
    // 3 and 0 it gives 9.
    const __m256i dr = _mm256_abs_epi32(_mm256_sub_epi32(ar, br));
    const __m256i dg = _mm256_abs_epi32(_mm256_sub_epi32(ag, bg));
    const __m256i db = _mm256_abs_epi32(_mm256_sub_epi32(ab, bb));
    const __m256i sr = _mm256_add_epi32(ar, br);
    const __m256i dr2 = _mm256_madd_epi16(dr, dr);
    const __m256i dg2 = _mm256_madd_epi16(dg, dg);
    const __m256i db2 = _mm256_madd_epi16(db, db);
    const __m256i wr = _mm256_add_epi32(sr, _mm256_set1_epi32(1024));
    const __m256i wb = _mm256_sub_epi32(_mm256_set1_epi32(1534), sr);
    const __m256i x = _mm256_add_epi32(_mm256_mullo_epi32(wr, dr2), _mm256_mullo_epi32(wb, db2));
    const __m256i t = _mm256_add_epi32(_mm256_srli_epi32(x, 9), _mm256_slli_epi32(dg2, 2));
    return _mm256_add_epi32(t, _mm256_slli_epi32(_mm256_xor_si256(af, bf), 20));
}

__attribute__((target("avx2"))) inline uint32_t horizontalSum(__m256i v)
{
    // Adds the upper half to the lower, then swaps the 64-bit halves (0x4E) and the neighbouring
    // lanes (0xB1), adding each time, until the first lane holds the total.
    __m128i s = _mm_add_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0x4E));
    s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0xB1));
    return uint32_t(_mm_cvtsi128_si32(s));
}

__attribute__((target("avx2"))) uint32_t avx2Distance(const PlanarTile &a, const PlanarTile &b,
                                                      uint32_t limit)
{
    // Eight lanes of at most 8 * 1,633,547 each: no lane wraps.
    __m256i acc = _mm256_add_epi32(terms8(a, b, 0), terms8(a, b, 8));
    // acc keeps the running lanes and s is worked out afresh from them at each test, so nothing is
    // counted twice.
    uint32_t s = horizontalSum(acc);
    if (s >= limit)
        return s;
    acc = _mm256_add_epi32(acc, _mm256_add_epi32(terms8(a, b, 16), terms8(a, b, 24)));
    s = horizontalSum(acc);
    if (s >= limit)
        return s;
    acc = _mm256_add_epi32(acc, _mm256_add_epi32(terms8(a, b, 32), terms8(a, b, 40)));
    s = horizontalSum(acc);
    if (s >= limit)
        return s;
    acc = _mm256_add_epi32(acc, _mm256_add_epi32(terms8(a, b, 48), terms8(a, b, 56)));
    return horizontalSum(acc);
}

// AverageDistance of eight entries against one average.
__attribute__((target("avx2"))) inline __m256i averageDistances8(__m256i ar, __m256i ag, __m256i ab,
                                                                 __m256i af, const int32_t *r,
                                                                 const int32_t *g, const int32_t *b,
                                                                 const int32_t *f)
{
    const __m256i br = load32(r), bg = load32(g), bb = load32(b), bf = load32(f);
    const __m256i dr = _mm256_abs_epi32(_mm256_sub_epi32(ar, br));
    const __m256i dg = _mm256_abs_epi32(_mm256_sub_epi32(ag, bg));
    const __m256i db = _mm256_abs_epi32(_mm256_sub_epi32(ab, bb));
    const __m256i sr = _mm256_add_epi32(ar, br);
    const __m256i wr = _mm256_add_epi32(sr, _mm256_set1_epi32(1024));
    const __m256i wb = _mm256_sub_epi32(_mm256_set1_epi32(1534), sr);
    const __m256i x = _mm256_add_epi32(_mm256_mullo_epi32(wr, _mm256_madd_epi16(dr, dr)),
                                       _mm256_mullo_epi32(wb, _mm256_madd_epi16(db, db)));
    // Each part is 64 times its counterpart in terms8, as if all 64 pixels had the average
    // colours. Shifting by 3 instead of 9 keeps the bits that 64 times a truncated term would
    // lose. The colour part stays below 2^26, so differing flags of 0 and 1 outweigh any colour
    // difference.
    const __m256i e =
        _mm256_add_epi32(_mm256_srli_epi32(x, 3), _mm256_slli_epi32(_mm256_madd_epi16(dg, dg), 8));
    return _mm256_add_epi32(e, _mm256_slli_epi32(_mm256_xor_si256(af, bf), 26));
}

// Lanes whose unsigned value is at most limit, as a bit mask.
__attribute__((target("avx2"))) inline uint32_t atMost(__m256i e, __m256i limit)
{
    // AVX2 compares 32-bit lanes only as signed, which would take a limit such as UINT32_MAX for
    // -1. The unsigned minimum equals e exactly when e is at most limit.
    const __m256i le = _mm256_cmpeq_epi32(_mm256_min_epu32(e, limit), e);
    return uint32_t(_mm256_movemask_ps(_mm256_castsi256_ps(le)));
}

// Stores the values of entries k .. k + 7 and appends those of them below count whose value is
// at most limit to index; returns the new number in index.
__attribute__((target("avx2"))) inline size_t storeAndCollect(__m256i e, __m256i limit, size_t k,
                                                              size_t count, uint32_t *values,
                                                              uint32_t *index, size_t found)
{
    // All eight lanes are stored, padding included, so values must have room up to the next
    // multiple of eight.
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(values + k), e);
    uint32_t mask = atMost(e, limit);
    // For the last group of 13 entries k is 8 and the mask keeps the lowest 5 bits. Without it a
    // zero padding entry could be reported as a match.
    if (k + 8 > count)
        mask &= (1u << (count - k)) - 1;
    while (mask != 0) {
        index[found++] = uint32_t(k) + uint32_t(__builtin_ctz(mask));
        mask &= mask - 1;
    }
    return found;
}

// The least of least and the lanes of e above limit among the first `lanes` (at most 8).
__attribute__((target("avx2"))) inline __m256i leastAbove(__m256i least, __m256i e, __m256i limit,
                                                          size_t lanes)
{
    // Lanes that must not count are or-ed with all ones and become UINT32_MAX, which leaves a
    // minimum unchanged. taken marks the lanes within the limit. outside is all ones for the first
    // `lanes` lanes, the ones that do count, so it is inverted before use.
    const __m256i taken = _mm256_cmpeq_epi32(_mm256_min_epu32(e, limit), e);
    const __m256i outside = _mm256_cmpgt_epi32(_mm256_set1_epi32(int(std::min<size_t>(lanes, 8))),
                                               _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
    return _mm256_min_epu32(least,
                            _mm256_or_si256(_mm256_or_si256(e, taken),
                                            _mm256_xor_si256(outside, _mm256_set1_epi32(-1))));
}

__attribute__((target("avx2"))) inline uint32_t leastLane(__m256i v)
{
    // Folds the register like horizontalSum, with the unsigned minimum in place of the sum.
    __m128i m = _mm_min_epu32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    m = _mm_min_epu32(m, _mm_shuffle_epi32(m, 0x4E));
    m = _mm_min_epu32(m, _mm_shuffle_epi32(m, 0xB1));
    return uint32_t(_mm_cvtsi128_si32(m));
}

// Must give the same list, listed distances and beyond as portableCandidates, since kernels() may
// return either set.
__attribute__((target("avx2"))) size_t avx2Candidates(const AverageTable &table,
                                                      const TVQPixel &avg, uint32_t limit,
                                                      uint32_t *est, uint32_t *index,
                                                      uint32_t *beyond)
{
    const size_t n = table.padded();
    const size_t count = table.count();
    const __m256i ar = _mm256_set1_epi32(avg.R), ag = _mm256_set1_epi32(avg.G);
    const __m256i ab = _mm256_set1_epi32(avg.B), af = _mm256_set1_epi32(avg.Flag);
    const __m256i lim = _mm256_set1_epi32(int(limit));
    size_t found = 0;
    // All ones is the largest unsigned value, the neutral start for a minimum, and it is what
    // remains when no entry lies above the limit.
    __m256i least = _mm256_set1_epi32(-1);

    size_t begin, end;
    uint32_t reach;
    if (greenWindow(table, avg, limit, begin, end, reach)) {
        const uint32_t *position = table.sortedPosition();
        // The last step may load up to seven records behind end, real ones of higher green or
        // empty ones. The lane count given to leastAbove and the mask below keep them out.
        for (size_t k = begin; k < end; k += 8) {
            const __m256i e =
                averageDistances8(ar, ag, ab, af, table.sortedR() + k, table.sortedG() + k,
                                  table.sortedB() + k, table.sortedF() + k);
            if (beyond)
                least = leastAbove(least, e, lim, end - k);
            uint32_t mask = atMost(e, lim);
            if (end - k < 8)
                mask &= (1u << (end - k)) - 1;
            if (mask == 0)
                continue;
            // The lanes are stored only when at least one passes, which spares the groups without
            // a hit the scattered writes.
            alignas(32) uint32_t lanes[8];
            _mm256_store_si256(reinterpret_cast<__m256i *>(lanes), e);
            while (mask != 0) {
                const int b = __builtin_ctz(mask);
                const uint32_t p = position[k + size_t(b)];
                est[p] = lanes[b];
                index[found++] = p;
                mask &= mask - 1;
            }
        }
        sortPositions(index, found, table.count());
        if (beyond)
            *beyond = std::min(leastLane(least), reach);
        return found;
    }

    for (size_t k = 0; k < n; k += 8) {
        const __m256i e = averageDistances8(ar, ag, ab, af, table.r() + k, table.g() + k,
                                            table.b() + k, table.f() + k);
        if (beyond && k < count)
            least = leastAbove(least, e, lim, count - k);
        found = storeAndCollect(e, lim, k, count, est, index, found);
    }
    if (beyond)
        *beyond = leastLane(least);
    return found;
}

// sumBound of eight entries: the differences of sums are below 2^15, so their squares fit the
// 32-bit products.
__attribute__((target("avx2"))) size_t avx2Bounded(const SumTable &table, const TileSums &sums,
                                                   uint32_t limit, uint32_t *bound,
                                                   uint32_t *index)
{
    const __m256i ar = _mm256_set1_epi32(sums.r), ag = _mm256_set1_epi32(sums.g);
    const __m256i ab = _mm256_set1_epi32(sums.b), af = _mm256_set1_epi32(sums.f);
    const __m256i lim = _mm256_set1_epi32(int(limit));
    const size_t count = table.count();
    size_t found = 0;
    // A lower bound of the tile distance. The red and blue weights are at least 1024 / 512 = 2 per
    // pixel, and the sum of 64 squares is at least the squared sum over 64, which gives dr^2 / 32
    // and db^2 / 32; the green weight 4 gives dg^2 / 16. Reds that differ by 1 in each pixel have
    // a sum difference of 64, and 4096 >> 5 = 128 is 2 for each of the 64 pixels.
    for (size_t k = 0; k < table.padded(); k += 8) {
        const __m256i dr = _mm256_sub_epi32(ar, load32(table.r() + k));
        const __m256i dg = _mm256_sub_epi32(ag, load32(table.g() + k));
        const __m256i db = _mm256_sub_epi32(ab, load32(table.b() + k));
        // The colour differences are squared, so their sign does not matter. This one is only
        // shifted and needs the absolute value.
        const __m256i df = _mm256_abs_epi32(_mm256_sub_epi32(af, load32(table.f() + k)));
        const __m256i rb = _mm256_add_epi32(_mm256_srli_epi32(_mm256_mullo_epi32(dr, dr), 5),
                                            _mm256_srli_epi32(_mm256_mullo_epi32(db, db), 5));
        const __m256i e = _mm256_add_epi32(
            _mm256_add_epi32(rb, _mm256_srli_epi32(_mm256_mullo_epi32(dg, dg), 4)),
            _mm256_slli_epi32(df, 20));
        found = storeAndCollect(e, lim, k, count, bound, index, found);
    }
    return found;
}

// Bytes R0 G0 B0 F0 R1 ... of eight pixels to the planes: R0..R7, G0..G7, B0..B7, F0..F7 as
// four 64-bit words, in that order.
__attribute__((target("avx2"))) inline __m256i planes8(__m256i pixels)
{
    const __m256i byChannel =
        _mm256_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15, 0, 4, 8, 12, 1, 5, 9,
                         13, 2, 6, 10, 14, 3, 7, 11, 15);
    // The byte shuffle works within each 128-bit half, leaving R0..R3 G0..G3 B0..B3 F0..F3 in the
    // lower and pixels 4 to 7 in the upper half. The permutation of 32-bit words then brings the
    // two parts of each channel together.
    const __m256i v = _mm256_shuffle_epi8(pixels, byChannel);
    return _mm256_permutevar8x32_epi32(v, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
}

__attribute__((target("avx2"))) inline void storeRow(PlanarTile &out, int row, __m256i planes)
{
    const __m128i lo = _mm256_castsi256_si128(planes);
    const __m128i hi = _mm256_extracti128_si256(planes, 1);
    _mm_storel_epi64(reinterpret_cast<__m128i *>(out.r + 8 * row), lo);
    _mm_storel_epi64(reinterpret_cast<__m128i *>(out.g + 8 * row), _mm_unpackhi_epi64(lo, lo));
    _mm_storel_epi64(reinterpret_cast<__m128i *>(out.b + 8 * row), hi);
    _mm_storel_epi64(reinterpret_cast<__m128i *>(out.f + 8 * row), _mm_unpackhi_epi64(hi, hi));
}

__attribute__((target("avx2"))) void avx2Orientations(const TVQTile &tile, bool mirrored,
                                                      Orientations &out)
{
    static_assert(sizeof(TVQPixel) == 4 && TileSize == 8);
    const __m256i reverse = _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0);
    // Slot 1 reverses the columns, slot 2 the rows and slot 3 both, the same as xor with 7, 56 and
    // 63 in portableOrientations. Mirrored rows go to row 7 - row, and the reversed row serves two
    // slots. Without mirroring only slot 0 is written.
    for (int row = 0; row < TileSize; ++row) {
        const __m256i px =
            _mm256_loadu_si256(reinterpret_cast<const __m256i *>(tile.data() + 8 * row));
        storeRow(out.o[0], row, planes8(px));
        if (mirrored) {
            const __m256i flipped = planes8(_mm256_permutevar8x32_epi32(px, reverse));
            storeRow(out.o[1], row, flipped);
            storeRow(out.o[2], 7 - row, planes8(px));
            storeRow(out.o[3], 7 - row, flipped);
        }
    }
}

// Up to 256 cells are summed in 32-bit lanes (at most 256 * 255 * 128 each), one sum per
// orientation and stored pixel, two pixels of four channels at a time; the four sums are then
// mirrored back and widened into the 64-bit PixelSums {SumR, SumG, SumB, Count}.
__attribute__((target("avx2"))) void avx2Accumulate(TVQCluster &acc, const CellRef *cells,
                                                    size_t count)
{
    // The sums are added as one 256-bit vector over a whole TVQPixelSum, with the flag lane
    // landing in Count. This holds only while the four fields keep their size and order.
    static_assert(sizeof(TVQPixelSum) == 32 && offsetof(TVQPixelSum, Count) == 24);
    constexpr size_t Chunk = 256;
    alignas(32) uint32_t sums[4][TilePixels][4];
    const __m256i flagLanes = _mm256_setr_epi32(3, 3, 3, 3, 7, 7, 7, 7);
    for (size_t c0 = 0; c0 < count; c0 += Chunk) {
        // Orientations that do not occur in a chunk are neither cleared nor added. The marks start
        // again with each chunk, because the 32-bit sums of the chunk before have already gone
        // into acc.
        bool used[4] = {false, false, false, false};
        for (size_t c = c0; c < std::min(count, c0 + Chunk); ++c) {
            const CellRef &cell = cells[c];
            // The cells of an entry lie all over the picture: fetch ahead.
            if (c + 8 < count) {
                // 64 pixels of 4 bytes are four cache lines of 64 bytes. The test against count,
                // not the end of the chunk, lets the fetching run on across chunks.
                const char *ahead = reinterpret_cast<const char *>(cells[c + 8].tile->data());
                for (int line = 0; line < 256; line += 64)
                    __builtin_prefetch(ahead + line);
            }
            if (cell.level > 7) { // beyond the bound above
                AccumulateTile(acc, *cell.tile, cell.flip, cell.level);
                continue;
            }
            // A level is a power of two: a tile of level 3 weighs 8. The colours and flags are
            // shifted left by the same level below.
            acc.Weight += uint64_t(1) << cell.level;
            const int o = orientationIndex(cell.flip);
            if (!used[o]) {
                std::memset(sums[o], 0, sizeof sums[o]);
                used[o] = true;
            }
            const __m128i shift = _mm_cvtsi32_si128(cell.level);
            const uint8_t *src = reinterpret_cast<const uint8_t *>(cell.tile->data());
            __m256i *dst = reinterpret_cast<__m256i *>(sums[o]);
            for (int q = 0; q < TilePixels / 2; ++q) {
                __m256i v = _mm256_cvtepu8_epi32(
                    _mm_loadl_epi64(reinterpret_cast<const __m128i *>(src + 8 * q)));
                // Copies the flag of each of the two pixels over its four lanes, so that a pixel
                // with flag 0 is blanked as a whole and adds neither colour nor count. A flag of
                // 1, shifted by the level, adds the weight of the tile to the count.
                const __m256i background = _mm256_cmpeq_epi32(
                    _mm256_permutevar8x32_epi32(v, flagLanes), _mm256_setzero_si256());
                v = _mm256_sll_epi32(_mm256_andnot_si256(background, v), shift);
                _mm256_store_si256(dst + q, _mm256_add_epi32(_mm256_load_si256(dst + q), v));
            }
        }
        for (int o = 0; o < 4; ++o) {
            if (!used[o])
                continue;
            // Mirroring back is done once per orientation and chunk instead of once per cell. The
            // xor is its own inverse, so position i of the entry reads the stored sum i ^ m.
            const int m = flipXor(orientationFlip(o));
            for (int i = 0; i < TilePixels; ++i) {
                const __m256i wide = _mm256_cvtepu32_epi64(
                    _mm_load_si128(reinterpret_cast<const __m128i *>(sums[o][i ^ m])));
                __m256i *sum = reinterpret_cast<__m256i *>(&acc.PixelSums[size_t(i)]);
                _mm256_storeu_si256(sum, _mm256_add_epi64(_mm256_loadu_si256(sum), wide));
            }
        }
    }
}

// Eight entries at a time: each lane keeps its first least distance (a later one must be strictly
// less), and of the lanes with the least distance the lowest entry wins, which is the first
// least distance over all entries.
__attribute__((target("avx2"))) uint32_t avx2NearestColor(const PalettePlanes &palette,
                                                          const TVQPixel &color)
{
    const __m256i cr = _mm256_set1_epi32(color.R);
    const __m256i cg = _mm256_set1_epi32(color.G);
    const __m256i cb = _mm256_set1_epi32(color.B);
    const __m256i redBase = _mm256_set1_epi32(1024);
    const __m256i blueBase = _mm256_set1_epi32(1534);
    // Signed comparisons are enough here: a distance is at most (2558 + 2048) * 255 * 255, about
    // 300 million, so no real one reaches INT32_MAX.
    __m256i best = _mm256_set1_epi32(INT32_MAX);
    __m256i bestIndex = _mm256_setzero_si256();
    __m256i index = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const __m256i step = _mm256_set1_epi32(8);
    for (uint32_t e = 0; e < palette.padded; e += 8) {
        const __m256i r = load32(palette.r + e);
        const __m256i dr = _mm256_sub_epi32(r, cr);
        const __m256i dg = _mm256_sub_epi32(load32(palette.g + e), cg);
        const __m256i db = _mm256_sub_epi32(load32(palette.b + e), cb);
        const __m256i sr = _mm256_add_epi32(r, cr);
        // The products are full 32-bit ones, so negative differences need no absolute value.
        // Nothing is shifted down, which makes the green weight 2048 instead of 4 and keeps close
        // colours apart.
        __m256i d = _mm256_mullo_epi32(_mm256_add_epi32(sr, redBase), _mm256_mullo_epi32(dr, dr));
        d = _mm256_add_epi32(
            d, _mm256_mullo_epi32(_mm256_sub_epi32(blueBase, sr), _mm256_mullo_epi32(db, db)));
        d = _mm256_add_epi32(d, _mm256_slli_epi32(_mm256_mullo_epi32(dg, dg), 11));
        d = _mm256_or_si256(d, load32(palette.excluded + e));
        const __m256i less = _mm256_cmpgt_epi32(best, d);
        best = _mm256_blendv_epi8(best, d, less);
        bestIndex = _mm256_blendv_epi8(bestIndex, index, less);
        index = _mm256_add_epi32(index, step);
    }
    alignas(32) int32_t distances[8];
    alignas(32) int32_t indices[8];
    _mm256_store_si256(reinterpret_cast<__m256i *>(distances), best);
    _mm256_store_si256(reinterpret_cast<__m256i *>(indices), bestIndex);
    int32_t least = INT32_MAX;
    int32_t result = 0;
    for (int lane = 0; lane < 8; ++lane) {
        // Lanes are not in entry order. If entries 9 and 16 tie, entry 16 in lane 0 is seen first
        // and entry 9 in lane 1 must still replace it.
        if (distances[lane] < least || (distances[lane] == least && indices[lane] < result)) {
            least = distances[lane];
            result = indices[lane];
        }
    }
    // When every entry is excluded the answer is 0, the same as the portable version gives for an
    // empty range.
    return least == INT32_MAX ? 0 : uint32_t(result);
}

#endif

void portableAccumulate(TVQCluster &acc, const CellRef *cells, size_t count)
{
    for (size_t c = 0; c < count; ++c)
        AccumulateTile(acc, *cells[c].tile, cells[c].flip, cells[c].level);
}

uint32_t portableNearestColor(const PalettePlanes &palette, const TVQPixel &color)
{
    uint32_t index = 0;
    uint32_t best = UINT32_MAX;
    // A distance of 0 ends the search, since a later entry would have to be strictly less. Among
    // equals the lowest entry wins, as in avx2NearestColor.
    for (uint32_t e = palette.from; e < palette.count && best > 0; ++e) {
        const TVQPixel entry{uint8_t(palette.r[e]), uint8_t(palette.g[e]), uint8_t(palette.b[e]),
                             0};
        const uint32_t d = ColorDistance(color, entry);
        if (d < best) {
            best = d;
            index = e;
        }
    }
    return index;
}

// The functions are matched to the members of Kernels by position, so the order here and in the
// AVX2 set must follow the struct.
const Kernels Portable{portableDistance,   portableCandidates,   portableBounded,
                       portableAccumulate, portableOrientations, portableNearestColor};

const Kernels &chooseKernels()
{
#ifdef BKW_HAVE_AVX2_KERNELS
    static const Kernels Avx2{avx2Distance,   avx2Candidates,   avx2Bounded,
                              avx2Accumulate, avx2Orientations, avx2NearestColor};
    // Fills in the processor data that __builtin_cpu_supports reads, which matters if this runs
    // before the static constructors have.
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2"))
        return Avx2;
#endif
    return Portable;
}

} // namespace

namespace {
// Null means that no set is forced. The object behind the pointer is not owned and must stay alive
// for as long as it may be used.
std::atomic<const Kernels *> override{nullptr};
}

// The processor is asked once, in the thread-safe initialisation of chosen, while the forced set
// is looked up on each call. A reference obtained before setKernels goes on naming the earlier
// set.
const Kernels &kernels()
{
    static const Kernels &chosen = chooseKernels();
    const Kernels *forced = override.load(std::memory_order_relaxed);
    return forced ? *forced : chosen;
}

// Null returns to the set chosen for the processor. The relaxed store changes the pointer
// atomically but does not order other writes, so a set should be complete before other threads can
// pick it up.
void setKernels(const Kernels *forced)
{
    override.store(forced, std::memory_order_relaxed);
}

// The set lives as long as the program, so its address can be handed to setKernels.
const Kernels &portableKernels()
{
    return Portable;
}

} // namespace tilesearch
