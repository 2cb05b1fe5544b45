// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers

#include "platform/pngraster.h"

#include "platform/picturekind.h"
#include "platform/rasterwords_p.h"
#include "support/workerpool.h"

#ifdef BKW_HAVE_ISAL
#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>
#else
#include <zlib.h>
#endif

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <new>
#include <thread>
#include <vector>

namespace {

constexpr uint8_t Signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

uint32_t bigEndian32(const uint8_t *p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

// The CRC-32 of a chunk's type and data, as PNG and zlib compute it.
uint32_t chunkCrc(const uint8_t *data, size_t size)
{
#ifdef BKW_HAVE_ISAL
    return crc32_gzip_refl(0, data, size);
#else
    return uint32_t(crc32(crc32(0, nullptr, 0), data, uInt(size)));
#endif
}

bool isChunk(const uint8_t *type, const char *name)
{
    return std::memcmp(type, name, 4) == 0;
}

// Colour types of the header.
constexpr uint8_t Truecolour = 2;
constexpr uint8_t Indexed = 3;
constexpr uint8_t TruecolourAlpha = 6;

inline uint8_t paeth(uint8_t a, uint8_t b, uint8_t c)
{
    const int p = int(a) + int(b) - int(c);
    const int pa = std::abs(p - int(a));
    const int pb = std::abs(p - int(b));
    const int pc = std::abs(p - int(c));
    if (pa <= pb && pa <= pc)
        return a;
    return pb <= pc ? b : c;
}

// Undoes one row's filter into out, from the previous row's unfiltered bytes (zeros for the
// first row). Both rows have Bpp readable bytes before them and 4 after them. False for a filter
// type the format does not have.
template <int Bpp>
bool unfilterBytes(uint8_t type, const uint8_t *in, const uint8_t *prior, uint8_t *out, size_t n)
{
    switch (type) {
    case 0:
        std::memcpy(out, in, n);
        return true;
    case 1:
        for (size_t i = 0; i < n; ++i)
            out[i] = uint8_t(in[i] + out[int(i) - Bpp]);
        return true;
    case 2:
        for (size_t i = 0; i < n; ++i)
            out[i] = uint8_t(in[i] + prior[i]);
        return true;
    case 3:
        for (size_t i = 0; i < n; ++i)
            out[i] = uint8_t(in[i] + ((unsigned(out[int(i) - Bpp]) + prior[i]) >> 1));
        return true;
    case 4:
        for (size_t i = 0; i < n; ++i)
            out[i] = uint8_t(in[i] + paeth(out[int(i) - Bpp], prior[i], prior[int(i) - Bpp]));
        return true;
    default:
        return false;
    }
}

#ifdef __SSE2__
// A pixel's four bytes in the low four 16-bit lanes, and those lanes back to four bytes.
inline __m128i loadPixel(const uint8_t *p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return _mm_unpacklo_epi8(_mm_cvtsi32_si128(int(v)), _mm_setzero_si128());
}
inline void storePixel(uint8_t *p, __m128i v)
{
    const uint32_t w = uint32_t(_mm_cvtsi128_si32(_mm_packus_epi16(v, _mm_setzero_si128())));
    std::memcpy(p, &w, 4); // the byte past a 3-byte pixel is the next one's, made next
}

// The Paeth predictor of each lane from its left neighbour a, the one above b and above left c.
inline __m128i paethLanes(__m128i a, __m128i b, __m128i c)
{
    const __m128i zero = _mm_setzero_si128();
    const auto absolute = [&zero](__m128i v) { return _mm_max_epi16(v, _mm_sub_epi16(zero, v)); };
    const __m128i bc = _mm_sub_epi16(b, c); // p - a
    const __m128i ac = _mm_sub_epi16(a, c); // p - b
    const __m128i pa = absolute(bc);
    const __m128i pb = absolute(ac);
    const __m128i pc = absolute(_mm_add_epi16(bc, ac));
    const __m128i smallest = _mm_min_epi16(pc, _mm_min_epi16(pa, pb));
    const __m128i takeA = _mm_cmpeq_epi16(pa, smallest);
    const __m128i takeB = _mm_andnot_si128(takeA, _mm_cmpeq_epi16(pb, smallest));
    return _mm_or_si128(_mm_or_si128(_mm_and_si128(takeA, a), _mm_and_si128(takeB, b)),
                        _mm_andnot_si128(_mm_or_si128(takeA, takeB), c));
}

// The same for pixels of three or four bytes, a pixel at a time in 16-bit lanes: the left
// neighbour of each pixel is the one just made, so the work runs along the row.
template <int Bpp>
bool unfilterPixels(uint8_t type, const uint8_t *in, const uint8_t *prior, uint8_t *out, size_t n)
{
    if (type == 0 || type == 2)
        return unfilterBytes<Bpp>(type, in, prior, out, n);
    const __m128i zero = _mm_setzero_si128();
    const auto load = loadPixel;
    const auto store = storePixel;
    const __m128i byteMask = _mm_set1_epi16(0xFF);
    __m128i a = zero; // the pixel made last
    if (type == 1) {
        for (size_t i = 0; i < n; i += Bpp) {
            a = _mm_and_si128(_mm_add_epi16(load(in + i), a), byteMask);
            store(out + i, a);
        }
        return true;
    }
    if (type == 3) {
        for (size_t i = 0; i < n; i += Bpp) {
            const __m128i b = load(prior + i);
            const __m128i average = _mm_srli_epi16(_mm_add_epi16(a, b), 1);
            a = _mm_and_si128(_mm_add_epi16(load(in + i), average), byteMask);
            store(out + i, a);
        }
        return true;
    }
    if (type != 4)
        return false;
    __m128i c = zero; // the pixel above the last one made
    for (size_t i = 0; i < n; i += Bpp) {
        const __m128i b = load(prior + i);
        a = _mm_and_si128(_mm_add_epi16(load(in + i), paethLanes(a, b, c)), byteMask);
        c = b;
        store(out + i, a);
    }
    return true;
}
#endif

#ifdef __SSE2__
// Two rows that both take the Paeth filter at once, the second a pixel behind the first: the
// pixel of the first row and the one before it of the second share a register (the low and the
// high four lanes), so the two chains of left neighbours, each about fifteen operations a pixel,
// run side by side, and a row takes about half its time. Each lane gets what unfilterPixels
// gives it. in and inNext are the rows' filtered bytes, prior the unfiltered row above the first.
template <int Bpp>
void unfilterPaethPair(const uint8_t *in, const uint8_t *inNext, const uint8_t *prior,
                       uint8_t *out, uint8_t *outNext, size_t n)
{
    const __m128i zero = _mm_setzero_si128();
    const auto load = loadPixel;
    const auto store = storePixel;
    const auto nearest = paethLanes;
    const __m128i byteMask = _mm_set1_epi16(0xFF);
    // Low lanes: the first row's pixel at i, its left neighbour a, above it b, above left c.
    // High lanes: the second row's pixel at i - Bpp, whose neighbour above is the first row's
    // pixel made last (a's low lanes) and above left the one before it (c's high lanes, the last
    // b's). The second row's pixel before its first is zero, as are all lanes at the start.
    __m128i b = load(prior);
    __m128i a = _mm_and_si128(_mm_add_epi16(load(in), nearest(zero, b, zero)), byteMask);
    store(out, a);
    __m128i c = b;
    for (size_t i = Bpp; i < n; i += Bpp) {
        b = _mm_unpacklo_epi64(load(prior + i), a);
        const __m128i filtered = _mm_unpacklo_epi64(load(in + i), load(inNext + i - Bpp));
        a = _mm_and_si128(_mm_add_epi16(filtered, nearest(a, b, c)), byteMask);
        c = b;
        store(out + i, a);
        store(outNext + i - Bpp, _mm_unpackhi_epi64(a, a));
    }
    // The second row's last pixel; the low lanes have nothing left to make.
    b = _mm_unpacklo_epi64(zero, a);
    const __m128i filtered = _mm_unpacklo_epi64(zero, load(inNext + n - Bpp));
    a = _mm_and_si128(_mm_add_epi16(filtered, nearest(a, b, c)), byteMask);
    store(outNext + n - Bpp, _mm_unpackhi_epi64(a, a));
}
#endif

template <int Bpp>
bool unfilter(uint8_t type, const uint8_t *in, const uint8_t *prior, uint8_t *out, size_t n)
{
#ifdef __SSE2__
    if constexpr (Bpp >= 3)
        return unfilterPixels<Bpp>(type, in, prior, out, n);
#endif
    return unfilterBytes<Bpp>(type, in, prior, out, n);
}

struct IdatPiece
{
    const uint8_t *data;
    uint32_t length;
};

struct Picture
{
    uint32_t width = 0;
    uint32_t height = 0;
    uint8_t depth = 0;
    uint8_t colourType = 0;
    int bytesPerPixel = 1; // of the filter: whole bytes of a pixel, at least 1
    size_t rowBytes = 0;   // without the filter type byte
    // The palette composed as the general loader composes it; entries past the palette's end
    // are marked by 0xFFFF, which no colour reaches.
    uint16_t palette[256];
    uint16_t paletteLowBits[256]; // the low bits of each entry's colour
    std::vector<IdatPiece> idat;
};

// Walks the chunks: the header, at most one palette and its transparency before the data, the
// data in one run, the end. Checks the checksums of every chunk that decides the picture.
bool readChunks(const uint8_t *data, size_t size, Picture &picture)
{
    if (size < sizeof Signature || std::memcmp(data, Signature, sizeof Signature) != 0)
        return false;
    size_t at = sizeof Signature;
    bool header = false, plte = false, trns = false, idatRun = false, idatEnded = false;
    uint32_t paletteEntries = 0;
    uint8_t colours[256][3] = {};
    uint8_t alpha[256];
    std::fill(std::begin(alpha), std::end(alpha), uint8_t(255));
    for (;;) {
        if (size - at < 12)
            return false;
        const uint32_t length = bigEndian32(data + at);
        if (length > 0x7FFFFFFFu || size - at - 12 < length)
            return false;
        const uint8_t *type = data + at + 4;
        const uint8_t *body = type + 4;
        for (int i = 0; i < 4; ++i) {
            if (!((type[i] >= 'A' && type[i] <= 'Z') || (type[i] >= 'a' && type[i] <= 'z')))
                return false;
        }
        const bool critical = (type[0] & 0x20) == 0;
        const bool decides = critical || isChunk(type, "tRNS");
        if (decides && chunkCrc(type, length + 4) != bigEndian32(body + length))
            return false;
        at += 12 + size_t(length);
        if (!header) {
            if (!isChunk(type, "IHDR") || length != 13)
                return false;
            picture.width = bigEndian32(body);
            picture.height = bigEndian32(body + 4);
            picture.depth = body[8];
            picture.colourType = body[9];
            // Compression, filter method, interlace: only the plain kinds.
            if (body[10] != 0 || body[11] != 0 || body[12] != 0)
                return false;
            const uint8_t d = picture.depth;
            if (picture.colourType == Truecolour || picture.colourType == TruecolourAlpha) {
                if (d != 8)
                    return false;
                picture.bytesPerPixel = picture.colourType == Truecolour ? 3 : 4;
            } else if (picture.colourType == Indexed) {
                if (d != 1 && d != 2 && d != 4 && d != 8)
                    return false;
            } else {
                return false;
            }
            const uint64_t w = picture.width, h = picture.height;
            if (!isAcceptedPictureSize(int64_t(w), int64_t(h)))
                return false;
            picture.rowBytes = picture.colourType == Indexed
                                   ? (size_t(w) * d + 7) / 8
                                   : size_t(w) * size_t(picture.bytesPerPixel);
            header = true;
            continue;
        }
        if (isChunk(type, "IDAT")) {
            if (idatEnded || (picture.colourType == Indexed && !plte))
                return false;
            idatRun = true;
            if (length > 0)
                picture.idat.push_back({body, length});
            continue;
        }
        if (idatRun)
            idatEnded = true;
        if (isChunk(type, "IEND")) {
            if (!idatRun || length != 0)
                return false;
            break;
        }
        if (isChunk(type, "PLTE")) {
            if (plte || idatRun || trns || length == 0 || length % 3 != 0 || length > 768)
                return false;
            paletteEntries = length / 3;
            if (picture.colourType == Indexed && paletteEntries > (1u << picture.depth))
                return false;
            std::memcpy(colours, body, length);
            plte = true;
            continue;
        }
        if (isChunk(type, "tRNS")) {
            // A colour key of truecolour pictures, or alpha where the format has its own: left to
            // the general loader.
            if (picture.colourType != Indexed || !plte || trns || idatRun ||
                length > paletteEntries)
                return false;
            std::memcpy(alpha, body, length);
            trns = true;
            continue;
        }
        if (critical)
            return false; // unknown to this reader; the general one decides
    }
    if (picture.idat.empty())
        return false;
    for (uint32_t i = 0; i < 256; ++i) {
        const uint32_t a = alpha[i];
        const unsigned r = premultiplied8(colours[i][0], a);
        const unsigned g = premultiplied8(colours[i][1], a);
        const unsigned b = premultiplied8(colours[i][2], a);
        picture.palette[i] = i < paletteEntries ? rasterWord(r, g, b) : 0xFFFF;
        picture.paletteLowBits[i] = rasterLowBits(r, g, b);
    }
    return true;
}

// Takes one unfiltered row to the raster's row of words and of low bits.
bool convertRow(const Picture &picture, const uint8_t *row, uint16_t *dst, uint16_t *low,
                int width)
{
    switch (picture.colourType) {
    case Truecolour:
        for (int x = 0; x < width; ++x, row += 3) {
            dst[x] = rasterWord(row[0], row[1], row[2]);
            low[x] = rasterLowBits(row[0], row[1], row[2]);
        }
        return true;
    case TruecolourAlpha:
        for (int x = 0; x < width; ++x, row += 4) {
            const uint32_t a = row[3];
            const unsigned r = a == 255 ? row[0] : premultiplied8(row[0], a);
            const unsigned g = a == 255 ? row[1] : premultiplied8(row[1], a);
            const unsigned b = a == 255 ? row[2] : premultiplied8(row[2], a);
            dst[x] = rasterWord(r, g, b);
            low[x] = rasterLowBits(r, g, b);
        }
        return true;
    default: {
        const unsigned depth = picture.depth;
        const unsigned perByte = 8 / depth;
        const unsigned mask = (1u << depth) - 1;
        uint16_t seen = 0;
        for (int x = 0; x < width; ++x) {
            const unsigned shift = 8 - depth * (unsigned(x) % perByte + 1);
            const unsigned index = (row[unsigned(x) / perByte] >> shift) & mask;
            const uint16_t w = picture.palette[index];
            seen |= uint16_t(w & 0x8000);
            dst[x] = w;
            low[x] = picture.paletteLowBits[index];
        }
        return seen == 0; // an index past the palette's end
    }
    }
}

// Whether the picture data starts with a zlib header that zlib's inflater takes: deflate, a
// window of at most 32 KiB, the header's check and no preset dictionary. The two bytes may lie
// in two pieces.
bool zlibHeaderAccepted(const std::vector<IdatPiece> &idat)
{
    uint8_t header[2];
    size_t have = 0;
    for (size_t p = 0; p < idat.size() && have < 2; ++p) {
        for (size_t i = 0; i < idat[p].length && have < 2; ++i)
            header[have++] = idat[p].data[i];
    }
    return have == 2 && (header[0] & 0x0F) == 8 && (header[0] >> 4) <= 7 &&
           (uint32_t(header[0]) << 8 | header[1]) % 31 == 0 && (header[1] & 0x20) == 0;
}

// What one step of inflating the picture data came to.
enum class InflateStep {
    More,  // room for output or input ran out; the stream goes on
    Ended, // the stream ended, its checksum right
    Failed
};

// The picture data's stream, inflated into pieces of output from pieces of input. Built with
// ISA-L's inflater where the system has it (twice as fast as zlib's on photos), else with
// zlib's. Either checks the Adler-32 checksum at the stream's end; the header is checked by
// zlibHeaderAccepted first, as ISA-L takes windows larger than zlib does.
#ifdef BKW_HAVE_ISAL
class Inflater
{
public:
    Inflater() : m_state(new (std::nothrow) inflate_state)
    {
        if (m_state) {
            isal_inflate_init(m_state.get());
            m_state->crc_flag = ISAL_ZLIB;
        }
    }

    bool opened() const { return m_state != nullptr; }
    void setInput(const uint8_t *data, size_t size)
    {
        m_state->next_in = const_cast<uint8_t *>(data);
        m_state->avail_in = uint32_t(size);
    }
    bool inputUsed() const { return m_state->avail_in == 0; }
    void setOutput(uint8_t *data, size_t size)
    {
        m_state->next_out = data;
        m_state->avail_out = uint32_t(size);
    }
    size_t outputLeft() const { return m_state->avail_out; }
    InflateStep step()
    {
        const int status = isal_inflate(m_state.get());
        if (status != ISAL_DECOMP_OK && status != ISAL_END_INPUT)
            return InflateStep::Failed; // a damaged stream or checksum, or a preset dictionary
        return m_state->block_state == ISAL_BLOCK_FINISH ? InflateStep::Ended : InflateStep::More;
    }
    // Input given but not used by the end of the stream, some of it perhaps already read ahead.
    bool inputLeft() const { return m_state->avail_in != 0 || m_state->read_in_length > 0; }

private:
    std::unique_ptr<inflate_state> m_state; // about 85 KiB: not on the stack
};
#else
class Inflater
{
public:
    Inflater() { m_open = inflateInit(&m_stream) == Z_OK; }
    ~Inflater()
    {
        if (m_open)
            inflateEnd(&m_stream);
    }
    Inflater(const Inflater &) = delete;
    Inflater &operator=(const Inflater &) = delete;

    bool opened() const { return m_open; }
    void setInput(const uint8_t *data, size_t size)
    {
        m_stream.next_in = const_cast<Bytef *>(data);
        m_stream.avail_in = uInt(size);
    }
    bool inputUsed() const { return m_stream.avail_in == 0; }
    void setOutput(uint8_t *data, size_t size)
    {
        m_stream.next_out = data;
        m_stream.avail_out = uInt(size);
    }
    size_t outputLeft() const { return m_stream.avail_out; }
    InflateStep step()
    {
        const int status = inflate(&m_stream, Z_NO_FLUSH);
        if (status == Z_STREAM_END)
            return InflateStep::Ended;
        return status == Z_OK ? InflateStep::More : InflateStep::Failed;
    }
    bool inputLeft() const { return m_stream.avail_in != 0; }

private:
    z_stream m_stream{};
    bool m_open = false;
};
#endif

// The filtered rows pass from the inflating thread to the unfiltering one through a ring of
// whole rows, small enough to stay in the cache and no larger than the picture.
class RowPipe
{
public:
    RowPipe(const Picture &picture, Raster15 &raster)
        : m_picture(picture), m_raster(raster), m_stride(picture.rowBytes + 1),
          m_slots(std::clamp<size_t>((size_t(256) << 10) / m_stride, 4,
                                     std::max<size_t>(4, picture.height))),
          m_ring(m_slots * m_stride + 4),
          m_prior(size_t(picture.bytesPerPixel) + picture.rowBytes + 4, 0),
          m_current(m_prior.size(), 0), m_next(m_prior.size(), 0),
          m_open(m_inflater.opened() && zlibHeaderAccepted(picture.idat))
    {
    }
    RowPipe(const RowPipe &) = delete;
    RowPipe &operator=(const RowPipe &) = delete;

    bool failed() const { return m_failed.load(std::memory_order_relaxed); }
    bool succeeded() const { return !failed() && unfilteredAll() && m_inflatedAll; }

    // One side of each: the caller drives both, in turn, or each on its own thread.
    // Inflates into the free rows; false when nothing more can be done now (the ring is full,
    // or the stream is at its end or failed).
    bool inflateSome()
    {
        if (m_inflateEnded.load(std::memory_order_relaxed) || failed())
            return false;
        if (!m_open)
            return fail();
        const uint64_t total = uint64_t(m_picture.height) * m_stride;
        const uint64_t done = m_inflated.load(std::memory_order_relaxed);
        const uint64_t free =
            uint64_t(m_slots) * m_stride - (done - m_consumed.load(std::memory_order_acquire));
        // Small pieces of output cost the inflater a copy of its window each; it waits for a
        // quarter of the ring.
        const uint64_t capacity = uint64_t(m_slots) * m_stride;
        if (free == 0 || free < std::min(capacity / 4, total - done))
            return false;
        const size_t slot = size_t(done % (uint64_t(m_slots) * m_stride));
        // Up to the ring's end, and one byte more on the last row, so that a stream with more
        // data than the picture is caught.
        size_t room = size_t(std::min<uint64_t>(free, uint64_t(m_slots) * m_stride - slot));
        const bool last = done + room >= total;
        if (last)
            room = size_t(total - done);
        uint8_t spare = 0;
        m_inflater.setOutput(m_ring.data() + slot, room);
        InflateStep status = InflateStep::More;
        while (m_inflater.outputLeft() > 0 && status == InflateStep::More) {
            if (!inflateStep(status))
                return fail(); // the data ends before the picture does
        }
        const size_t produced = room - m_inflater.outputLeft();
        if (status == InflateStep::Failed)
            return fail();
        if (last && m_inflater.outputLeft() == 0) {
            // The picture is complete: the stream must end here, and with the last piece.
            if (status != InflateStep::Ended) {
                m_inflater.setOutput(&spare, 1);
                while (status == InflateStep::More && m_inflater.outputLeft() == 1) {
                    if (!inflateStep(status))
                        return fail();
                }
                if (status != InflateStep::Ended || m_inflater.outputLeft() != 1)
                    return fail();
            }
            if (m_inflater.inputLeft() || m_nextPiece != m_picture.idat.size())
                return fail();
            m_inflatedAll = true;
            m_inflated.store(done + produced, std::memory_order_release);
            m_inflateEnded.store(true, std::memory_order_release);
            return true;
        } else if (status == InflateStep::Ended) {
            return fail(); // the stream ends before the picture does
        }
        m_inflated.store(done + produced, std::memory_order_release);
        return produced > 0;
    }

    // Unfilters the rows inflated so far, at most maxRows of them; false when none was waiting.
    // One thread at a time.
    bool unfilterSome(uint32_t maxRows = UINT32_MAX)
    {
        const uint64_t available = m_inflated.load(std::memory_order_acquire);
        bool any = false;
        const int bpp = m_picture.bytesPerPixel;
        const size_t n = m_picture.rowBytes;
        uint32_t row = m_unfiltered.load(std::memory_order_relaxed);
        const uint32_t end = row + std::min(maxRows, m_picture.height - row);
        while (row < end && uint64_t(row + 1) * m_stride <= available && !failed()) {
            const uint8_t *in = m_ring.data() + size_t(row % m_slots) * m_stride;
            uint8_t *out = m_current.data() + bpp;
            const uint8_t *prior = m_prior.data() + bpp;
#ifdef __SSE2__
            // Most rows of a photo take the Paeth filter: two of them at once where they can.
            const uint8_t *inNext = m_ring.data() + size_t((row + 1) % m_slots) * m_stride;
            if ((bpp == 3 || bpp == 4) && row + 1 < end &&
                uint64_t(row + 2) * m_stride <= available && in[0] == 4 && inNext[0] == 4 &&
                n >= size_t(bpp)) {
                uint8_t *outNext = m_next.data() + bpp;
                if (bpp == 3)
                    unfilterPaethPair<3>(in + 1, inNext + 1, prior, out, outNext, n);
                else
                    unfilterPaethPair<4>(in + 1, inNext + 1, prior, out, outNext, n);
                for (uint32_t r = row; r < row + 2 && r < uint32_t(m_raster.height); ++r) {
                    if (!convertRow(m_picture, r == row ? out : outNext, m_raster.row(int(r)),
                                    m_raster.lowBitsRow(int(r)), m_raster.width)) {
                        fail();
                        return false;
                    }
                }
                std::swap(m_prior, m_next);
                row += 2;
                m_unfiltered.store(row, std::memory_order_release);
                m_consumed.store(uint64_t(row) * m_stride, std::memory_order_release);
                any = true;
                continue;
            }
#endif
            bool ok;
            switch (bpp) {
            case 3:
                ok = unfilter<3>(in[0], in + 1, prior, out, n);
                break;
            case 4:
                ok = unfilter<4>(in[0], in + 1, prior, out, n);
                break;
            default:
                ok = unfilter<1>(in[0], in + 1, prior, out, n);
                break;
            }
            if (!ok) {
                fail();
                return false;
            }
            if (row < uint32_t(m_raster.height) &&
                !convertRow(m_picture, out, m_raster.row(int(row)),
                            m_raster.lowBitsRow(int(row)), m_raster.width)) {
                fail();
                return false;
            }
            std::swap(m_prior, m_current);
            ++row;
            m_unfiltered.store(row, std::memory_order_release);
            m_consumed.store(uint64_t(row) * m_stride, std::memory_order_release);
            any = true;
        }
        return any;
    }

    // The same from either of two threads: false too while the other one is unfiltering.
    bool tryUnfilterSome(uint32_t maxRows)
    {
        if (m_unfiltering.exchange(true, std::memory_order_acquire))
            return false;
        const bool any = unfilterSome(maxRows);
        m_unfiltering.store(false, std::memory_order_release);
        return any;
    }

    bool unfilteredAll() const
    {
        return m_unfiltered.load(std::memory_order_acquire) == m_picture.height;
    }
    // Rows that a quarter of the ring holds.
    uint32_t quarterRing() const { return uint32_t(std::max<size_t>(1, m_slots / 4)); }
    bool inflateEnded() const { return m_inflateEnded.load(std::memory_order_acquire) || failed(); }

    bool fail()
    {
        m_failed.store(true, std::memory_order_relaxed);
        return false;
    }

private:
    // One step of the inflater, given the next piece of data once it has used the last. With
    // every piece given, a step must still give output or end the stream (the inflater may hold
    // some of the input it has read); false when it did neither.
    bool inflateStep(InflateStep &status)
    {
        bool starved = false;
        if (m_inflater.inputUsed()) {
            if (m_nextPiece < m_picture.idat.size()) {
                const IdatPiece &piece = m_picture.idat[m_nextPiece++];
                m_inflater.setInput(piece.data, piece.length);
            } else {
                starved = true;
            }
        }
        const size_t before = m_inflater.outputLeft();
        status = m_inflater.step();
        return !starved || status != InflateStep::More || m_inflater.outputLeft() != before;
    }

    const Picture &m_picture;
    Raster15 &m_raster;
    const size_t m_stride;
    const size_t m_slots;
    std::vector<uint8_t> m_ring;
    // Unfiltered rows with bytesPerPixel zeros in front, so that the filters need no first-pixel
    // case, and 4 bytes of room behind. The ring has that room behind its last row too.
    std::vector<uint8_t> m_prior;
    std::vector<uint8_t> m_current;
    std::vector<uint8_t> m_next; // the second row of a pair (unfilterPaethPair)
    Inflater m_inflater;
    const bool m_open;
    size_t m_nextPiece = 0;
    std::atomic<bool> m_inflateEnded{false};
    bool m_inflatedAll = false; // inflating side; read once both sides are done
    std::atomic<uint32_t> m_unfiltered{0};  // unfiltering side
    std::atomic<bool> m_unfiltering{false}; // held while a thread unfilters
    std::atomic<uint64_t> m_inflated{0};
    std::atomic<uint64_t> m_consumed{0};
    std::atomic<bool> m_failed{false};
};

} // namespace

bool readPngRaster(const uint8_t *data, size_t size, int threads, Raster15 &raster)
{
    Picture picture;
    if (!readChunks(data, size, picture))
        return false;
    // Every row is written as it is unfiltered, where the pages are first touched.
    Raster15 result(int(picture.width & ~7u), int(picture.height & ~7u), Raster15::Unfilled{});
    result.lowBits.resize(result.words.size());
    RowPipe pipe(picture, result);
    const auto alone = [&pipe] {
        while (!pipe.failed() && !pipe.unfilteredAll()) {
            const bool inflated = pipe.inflateSome();
            if (!pipe.unfilterSome() && !inflated)
                break;
        }
    };
    // Inflating is worth a thread of its own only where the data is really compressed; stored
    // data (a noisy photo) inflates at the speed of a copy.
    uint64_t compressed = 0;
    for (const IdatPiece &piece : picture.idat)
        compressed += piece.length;
    const uint64_t filtered = uint64_t(picture.height) * (picture.rowBytes + 1);
    if (threads <= 1 || compressed > filtered / 4 * 3) {
        alone();
    } else {
        // Either thread unfilters, a batch at a time: the second one while it is there, the
        // first one whenever the ring is full. A second thread that comes late (the pool still
        // starting) or not at all costs only the overlap.
        workerpool::run(2, [&](int index) {
            const auto unfilterRest = [&pipe] {
                workerpool::Backoff backoff;
                while (!pipe.failed() && !pipe.unfilteredAll()) {
                    if (pipe.tryUnfilterSome(UINT32_MAX))
                        backoff = workerpool::Backoff();
                    else
                        backoff.pause();
                }
            };
            if (index == 0) {
                while (!pipe.inflateEnded()) {
                    if (!pipe.inflateSome() && !pipe.tryUnfilterSome(pipe.quarterRing()))
                        std::this_thread::yield();
                }
            }
            unfilterRest();
        });
    }
    if (!pipe.succeeded())
        return false;
    raster = std::move(result);
    return true;
}
