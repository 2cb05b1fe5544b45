// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers

#include "platform/directraster.h"

#include "platform/picturecheck.h"
#include "platform/picturekind.h"
#include "platform/rasterwords_p.h"

#include <png.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csetjmp>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Qt's PNG reader (the picture module's) turns each kind of PNG picture into a QImage format of
// its own, which the loader then converts to premultiplied ARGB32. The layouts below give the
// same 8-bit channels for each kind, computed the way Qt computes them:
// - palette and grey pictures of up to 8 bits: a colour table (Mono, Indexed8, Grayscale8), grey
//   level i of n being i * 255 / (n - 1), a tRNS grey level making its entry transparent;
// - 8-bit RGB, RGBA and grey+alpha: ARGB32, premultiplied with rounding (c * a / 255);
// - 16-bit grey: Grayscale16, each level rounded to v / 257;
// - 16-bit RGB, RGBA, grey+alpha and keyed grey: RGBA64, premultiplied with rounding
//   (c * a / 65535) before the rounding to 8 bits.
// 16-bit RGB with a tRNS colour key is left to Qt, which reads it in a way of its own.

namespace {

constexpr unsigned char PngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// A colour table entry for an index that Qt's reader handles apart (one past the palette).
constexpr uint16_t UnmatchedEntry = 0x8000;

enum class Layout {
    Table,       // one byte a pixel through a table of raster words
    Gray16,      // two bytes
    Gray16Keyed, // two bytes, one level transparent
    GrayAlpha8,  // two bytes
    GrayAlpha16, // four bytes
    Rgb8,        // three bytes
    Rgba8,       // four bytes, also RGB with a tRNS colour key, expanded by libpng
    Rgb16,       // six bytes
    Rgba16,      // eight bytes
};

int bytesPerPixel(Layout layout)
{
    switch (layout) {
    case Layout::Table:
        return 1;
    case Layout::Gray16:
    case Layout::Gray16Keyed:
    case Layout::GrayAlpha8:
        return 2;
    case Layout::Rgb8:
        return 3;
    case Layout::GrayAlpha16:
    case Layout::Rgba8:
        return 4;
    case Layout::Rgb16:
        return 6;
    case Layout::Rgba16:
        return 8;
    }
    return 0;
}

// c * a / 65535 rounded to nearest, as Qt premultiplies 16-bit channels; below 2^32 throughout.
unsigned premultiplied16(unsigned c, unsigned a)
{
    const unsigned t = c * a;
    return (t + (t >> 16) + 0x8000) >> 16;
}

// A 16-bit channel to 8 bits, v / 257 rounded to nearest (257 is odd, so there are no ties).
unsigned to8(unsigned v)
{
    return (v + 128) / 257;
}

unsigned big16(const unsigned char *p)
{
    return unsigned(p[0]) << 8 | p[1];
}

struct Plan
{
    Layout layout = Layout::Table;
    bool expand = false;  // libpng turns the tRNS colour key into alpha
    bool packing = false; // libpng gives pixels of under 8 bits a byte each
    std::array<uint16_t, 256> table{};
    std::array<uint16_t, 256> lowTable{}; // the low bits of each entry of table
    unsigned key = 0; // Gray16Keyed: the transparent level
    int qtBytesPerPixel = 4;
};

// What libpng is asked for and how its rows become raster words, or false where the picture is
// left to Qt.
bool makePlan(png_structp png, png_infop info, Plan &plan)
{
    const int colorType = png_get_color_type(png, info);
    const int bitDepth = png_get_bit_depth(png, info);
    png_bytep transAlpha = nullptr;
    int transCount = 0;
    png_color_16p transColor = nullptr;
    const bool keyed = png_get_tRNS(png, info, &transAlpha, &transCount, &transColor) != 0;
    plan.table.fill(UnmatchedEntry);

    switch (colorType) {
    case PNG_COLOR_TYPE_PALETTE: {
        png_colorp palette = nullptr;
        int colors = 0;
        if (!png_get_PLTE(png, info, &palette, &colors) || colors > 256)
            return false;
        for (int i = 0; i < colors; ++i) {
            const unsigned alpha = transAlpha && i < transCount ? transAlpha[i] : 255;
            const unsigned r = premultiplied8(palette[i].red, alpha);
            const unsigned g = premultiplied8(palette[i].green, alpha);
            const unsigned b = premultiplied8(palette[i].blue, alpha);
            plan.table[size_t(i)] = rasterWord(r, g, b);
            plan.lowTable[size_t(i)] = rasterLowBits(r, g, b);
        }
        plan.packing = bitDepth < 8;
        plan.qtBytesPerPixel = 1;
        return true;
    }
    case PNG_COLOR_TYPE_GRAY:
        if (bitDepth == 16) {
            plan.layout = keyed ? Layout::Gray16Keyed : Layout::Gray16;
            plan.key = keyed && transColor ? transColor->gray : 0;
            plan.qtBytesPerPixel = keyed ? 8 : 2;
            return !keyed || transColor;
        } else {
            const int levels = 1 << bitDepth;
            for (int i = 0; i < levels; ++i) {
                const unsigned level = unsigned(i * 255 / (levels - 1));
                plan.table[size_t(i)] = rasterWord(level, level, level);
                plan.lowTable[size_t(i)] = rasterLowBits(level, level, level);
            }
            // An entry made transparent by tRNS is black once premultiplied; Qt's reader ignores
            // a level beyond the table.
            if (keyed && transColor && transColor->gray < levels) {
                plan.table[transColor->gray] = 0;
                plan.lowTable[transColor->gray] = 0;
            }
            plan.packing = bitDepth < 8;
            plan.qtBytesPerPixel = 1;
            return true;
        }
    case PNG_COLOR_TYPE_GRAY_ALPHA:
        plan.layout = bitDepth == 16 ? Layout::GrayAlpha16 : Layout::GrayAlpha8;
        plan.qtBytesPerPixel = bitDepth == 16 ? 8 : 4;
        return !keyed;
    case PNG_COLOR_TYPE_RGB:
        if (bitDepth == 16) {
            plan.layout = Layout::Rgb16;
            plan.qtBytesPerPixel = 8;
            return !keyed;
        }
        plan.layout = keyed ? Layout::Rgba8 : Layout::Rgb8;
        plan.expand = keyed;
        return true;
    case PNG_COLOR_TYPE_RGB_ALPHA:
        plan.layout = bitDepth == 16 ? Layout::Rgba16 : Layout::Rgba8;
        plan.qtBytesPerPixel = bitDepth == 16 ? 8 : 4;
        return !keyed;
    }
    return false;
}

// One row of libpng's pixels to raster words and their low bits. Returns the OR of the words
// written, so that the caller sees an UnmatchedEntry.
uint16_t convertRow(const Plan &plan, const unsigned char *src, uint16_t *dst, uint16_t *low,
                    int width)
{
    uint16_t seen = 0;
    const auto put = [dst, low](int x, unsigned r, unsigned g, unsigned b) {
        dst[x] = rasterWord(r, g, b);
        low[x] = rasterLowBits(r, g, b);
    };
    switch (plan.layout) {
    case Layout::Table:
        for (int x = 0; x < width; ++x) {
            dst[x] = plan.table[src[x]];
            low[x] = plan.lowTable[src[x]];
            seen |= dst[x];
        }
        break;
    case Layout::Gray16:
        for (int x = 0; x < width; ++x) {
            const unsigned level = to8(big16(src + 2 * x));
            put(x, level, level, level);
        }
        break;
    case Layout::Gray16Keyed:
        for (int x = 0; x < width; ++x) {
            const unsigned key = big16(src + 2 * x);
            const unsigned level = key == plan.key ? 0 : to8(key);
            put(x, level, level, level);
        }
        break;
    case Layout::GrayAlpha8:
        for (int x = 0; x < width; ++x, src += 2) {
            const unsigned level = premultiplied8(src[0], src[1]);
            put(x, level, level, level);
        }
        break;
    case Layout::GrayAlpha16:
        for (int x = 0; x < width; ++x, src += 4) {
            const unsigned level = to8(premultiplied16(big16(src), big16(src + 2)));
            put(x, level, level, level);
        }
        break;
    case Layout::Rgb8:
        for (int x = 0; x < width; ++x, src += 3)
            put(x, src[0], src[1], src[2]);
        break;
    case Layout::Rgba8:
        for (int x = 0; x < width; ++x, src += 4) {
            const unsigned a = src[3];
            put(x, premultiplied8(src[0], a), premultiplied8(src[1], a), premultiplied8(src[2], a));
        }
        break;
    case Layout::Rgb16:
        for (int x = 0; x < width; ++x, src += 6)
            put(x, to8(big16(src)), to8(big16(src + 2)), to8(big16(src + 4)));
        break;
    case Layout::Rgba16:
        for (int x = 0; x < width; ++x, src += 8) {
            const unsigned a = big16(src + 6);
            put(x, to8(premultiplied16(big16(src), a)), to8(premultiplied16(big16(src + 2), a)),
                to8(premultiplied16(big16(src + 4), a)));
        }
        break;
    }
    return seen;
}

struct Source
{
    const unsigned char *data = nullptr;
    size_t size = 0;
    size_t offset = 0;
    bool warned = false;
};

extern "C" {

void readFromSource(png_structp png, png_bytep out, size_t length)
{
    auto *source = static_cast<Source *>(png_get_io_ptr(png));
    if (length > source->size - source->offset)
        png_error(png, "Read Error");
    std::memcpy(out, source->data + source->offset, length);
    source->offset += length;
}

void onError(png_structp png, png_const_charp)
{
    png_longjmp(png, 1);
}

void onWarning(png_structp png, png_const_charp)
{
    static_cast<Source *>(png_get_error_ptr(png))->warned = true;
}

} // extern "C"

// libpng reports errors by a long jump back to the setjmp of the function that called it. The
// two functions below hold nothing that needs destroying, so the jump skips no destructor; the
// buffers they fill belong to the caller.

bool readHeader(png_structp png, png_infop info)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_read_info(png, info);
    return true;
}

// The rows, converted, and the chunks after them. rows holds one row, or every row for an
// interlaced picture, of rowBytes bytes each.
bool readRows(png_structp png, png_infop info, png_infop endInfo, const Plan &plan,
              unsigned char *rows, size_t rowBytes, Raster15 &raster, uint16_t &seen)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    if (plan.expand)
        png_set_expand(png);
    if (plan.packing)
        png_set_packing(png);
    const int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    if (png_get_rowbytes(png, info) != rowBytes)
        return false;
    const int height = int(png_get_image_height(png, info));
    if (passes > 1) {
        for (int pass = 0; pass < passes; ++pass) {
            for (int y = 0; y < height; ++y)
                png_read_row(png, rows + size_t(y) * rowBytes, nullptr);
        }
        for (int y = 0; y < raster.height; ++y)
            seen |= convertRow(plan, rows + size_t(y) * rowBytes, raster.row(y),
                               raster.lowBitsRow(y), raster.width);
    } else {
        for (int y = 0; y < height; ++y) {
            png_read_row(png, rows, nullptr);
            if (y < raster.height)
                seen |= convertRow(plan, rows, raster.row(y), raster.lowBitsRow(y), raster.width);
        }
    }
    png_read_end(png, endInfo);
    return true;
}

class PngReader
{
public:
    explicit PngReader(Source &source)
    {
        m_png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &source, onError, onWarning);
        if (!m_png)
            return;
        m_info = png_create_info_struct(m_png);
        m_endInfo = png_create_info_struct(m_png);
        png_set_read_fn(m_png, &source, readFromSource);
        // As Qt's reader does: streams that declare too small a window still decode.
        png_set_option(m_png, PNG_MAXIMUM_INFLATE_WINDOW, PNG_OPTION_ON);
        // An ICC profile that libpng knows for a flawed copy of the sRGB profile draws a warning
        // and nothing else; Qt's reader ignores the warning (its pixels are not colour managed),
        // so there is nothing to hand over for.
        png_set_option(m_png, PNG_SKIP_sRGB_CHECK_PROFILE, PNG_OPTION_ON);
    }
    ~PngReader() { png_destroy_read_struct(&m_png, &m_info, &m_endInfo); }
    PngReader(const PngReader &) = delete;
    PngReader &operator=(const PngReader &) = delete;

    bool isValid() const { return m_png && m_info && m_endInfo; }
    png_structp png() const { return m_png; }
    png_infop info() const { return m_info; }
    png_infop endInfo() const { return m_endInfo; }

private:
    png_structp m_png = nullptr;
    png_infop m_info = nullptr;
    png_infop m_endInfo = nullptr;
};

constexpr unsigned char BmpSignature[2] = {'B', 'M'};

bool startsWith(const unsigned char *head, size_t headBytes, const unsigned char *signature,
                size_t signatureBytes)
{
    return headBytes >= signatureBytes && std::memcmp(head, signature, signatureBytes) == 0;
}

// The file's bytes if it is an ordinary file that starts like a PNG or BMP file; empty
// otherwise.
std::vector<unsigned char> readPictureFile(const std::string &fileName)
{
    std::vector<unsigned char> bytes;
    // Without waiting: a named pipe would otherwise hold the open until a writer comes.
    const int fd = open(fileName.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return bytes;
    struct stat status;
    unsigned char head[sizeof PngSignature];
    if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_size > off_t(sizeof head) &&
        read(fd, head, sizeof head) == ssize_t(sizeof head) &&
        (startsWith(head, sizeof head, PngSignature, sizeof PngSignature) ||
         startsWith(head, sizeof head, BmpSignature, sizeof BmpSignature))) {
        // One byte more than the size, to see that the file has not grown since.
        const size_t size = size_t(status.st_size);
        bytes.resize(size + 1);
        std::memcpy(bytes.data(), head, sizeof head);
        size_t done = sizeof head;
        while (done < bytes.size()) {
            const ssize_t n = read(fd, bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            done += size_t(n);
        }
        if (done == size)
            bytes.resize(size);
        else
            bytes.clear();
    }
    close(fd);
    return bytes;
}

// Whether the memory that Qt's reader would take for this picture can be had: its QImage, the
// converted copy (counted also where Qt converts in place), the raster beside them. The memory is
// asked for, not touched. Where it cannot be had the picture goes to Qt's reader, so that a
// shortage is reported just as it is for every other picture.
bool qtReaderMemoryAvailable(int64_t pixels, int qtBytesPerPixel)
{
    constexpr int ConvertedBytes = 4;
    constexpr int RasterBytes = 2;
    const int64_t perPixel =
        std::max<int64_t>(qtBytesPerPixel + ConvertedBytes, ConvertedBytes + RasterBytes);
    const std::unique_ptr<char[]> probe(new (std::nothrow) char[size_t(pixels * perPixel)]);
    return probe != nullptr;
}

// The structure check of Qt's loader, which refuses a file whose data ends early.
bool endsEarly(const std::vector<unsigned char> &bytes, std::string_view format)
{
    return pictureDataEndsEarly(bytes.data(), bytes.size(), format);
}

std::optional<Raster15> decodePng(const std::vector<unsigned char> &bytes,
                                  const PngShortcut &shortcut, MemoryShortage &shortage)
{
    if (endsEarly(bytes, "png"))
        return std::nullopt;

    Source source{bytes.data(), bytes.size(), 0, false};
    PngReader reader(source);
    if (!reader.isValid() || !readHeader(reader.png(), reader.info()) || source.warned)
        return std::nullopt;
    const int64_t width = png_get_image_width(reader.png(), reader.info());
    const int64_t height = png_get_image_height(reader.png(), reader.info());
    if (!isAcceptedPictureSize(width, height))
        return std::nullopt;
    Plan plan;
    if (!makePlan(reader.png(), reader.info(), plan))
        return std::nullopt;
    // From here on the picture is one of these decoders', and so is a shortage of memory.
    shortage.width = width;
    shortage.height = height;
    if (!qtReaderMemoryAvailable(width * height, plan.qtBytesPerPixel)) {
        shortage.happened = true;
        return std::nullopt;
    }
    if (shortcut) {
        Raster15 raster;
        if (shortcut(bytes.data(), bytes.size(), raster))
            return raster;
    }

    const size_t rowBytes = size_t(width) * size_t(bytesPerPixel(plan.layout));
    const bool interlaced =
        png_get_interlace_type(reader.png(), reader.info()) != PNG_INTERLACE_NONE;
    std::unique_ptr<unsigned char[]> rows(
        new unsigned char[rowBytes * size_t(interlaced ? height : 1)]);
    Raster15 raster(int(width) & ~7, int(height) & ~7);
    raster.lowBits.resize(raster.words.size());
    uint16_t seen = 0;
    if (!readRows(reader.png(), reader.info(), reader.endInfo(), plan, rows.get(), rowBytes, raster,
                  seen) ||
        source.warned || (seen & UnmatchedEntry))
        return std::nullopt;
    return raster;
}

// Qt's BMP reader takes these pictures into RGB32 from blue, green and red bytes, rows bottom
// first unless the height is negative, each row padded to 4 bytes, starting at the data offset
// (or right after the headers where the offset points into them; such files are left to it).
std::optional<Raster15> decodeBmp(const std::vector<unsigned char> &bytes, MemoryShortage &shortage)
{
    constexpr size_t HeadersBytes = 14 + 40;
    if (bytes.size() < HeadersBytes || endsEarly(bytes, "bmp"))
        return std::nullopt;
    const auto little = [&bytes](size_t offset, int count) {
        uint32_t v = 0;
        for (int i = count - 1; i >= 0; --i)
            v = v << 8 | bytes[offset + size_t(i)];
        return v;
    };
    const size_t dataOffset = little(10, 4);
    const int64_t width = int32_t(little(18, 4));
    const int64_t storedHeight = int32_t(little(22, 4));
    const int64_t height = storedHeight < 0 ? -storedHeight : storedHeight;
    if (little(14, 4) != 40 || little(26, 2) != 1 || little(28, 2) != 24 || little(30, 4) != 0 ||
        dataOffset < HeadersBytes || !isAcceptedPictureSize(width, height))
        return std::nullopt;
    const size_t rowBytes = (size_t(width) * 24 + 31) / 32 * 4;
    if (dataOffset + rowBytes * size_t(height) > bytes.size())
        return std::nullopt;
    shortage.width = width;
    shortage.height = height;
    if (!qtReaderMemoryAvailable(width * height, 4)) {
        shortage.happened = true;
        return std::nullopt;
    }
    Raster15 raster(int(width) & ~7, int(height) & ~7);
    raster.lowBits.resize(raster.words.size());
    for (int y = 0; y < raster.height; ++y) {
        const size_t fileRow = storedHeight < 0 ? size_t(y) : size_t(height - 1 - y);
        const unsigned char *src = bytes.data() + dataOffset + fileRow * rowBytes;
        uint16_t *dst = raster.row(y);
        uint16_t *low = raster.lowBitsRow(y);
        for (int x = 0; x < raster.width; ++x, src += 3) {
            dst[x] = rasterWord(src[2], src[1], src[0]);
            low[x] = rasterLowBits(src[2], src[1], src[0]);
        }
    }
    return raster;
}

enum class Kind { Png, Bmp, Either };

// The file read whole once and decoded as the kind its first bytes say, where that is the kind
// asked for. A shortage of memory hands the picture over like anything else, and is told in
// shortage where the picture is one of these decoders' (or the file cannot be read into memory).
std::optional<Raster15> readAndDecode(const std::string &fileName, Kind wanted,
                                      const PngShortcut &shortcut, MemoryShortage *shortage)
{
    MemoryShortage found;
    try {
        const std::vector<unsigned char> bytes = readPictureFile(fileName);
        std::optional<Raster15> raster;
        if (startsWith(bytes.data(), bytes.size(), PngSignature, sizeof PngSignature)) {
            if (wanted != Kind::Bmp)
                raster = decodePng(bytes, shortcut, found);
        } else if (startsWith(bytes.data(), bytes.size(), BmpSignature, sizeof BmpSignature)) {
            if (wanted != Kind::Png)
                raster = decodeBmp(bytes, found);
        }
        if (shortage)
            *shortage = found;
        return raster;
    } catch (const std::bad_alloc &) {
        found.happened = true;
        if (shortage)
            *shortage = found;
        return std::nullopt;
    }
}

} // namespace

std::optional<Raster15> loadPngDirectly(const std::string &fileName)
{
    return readAndDecode(fileName, Kind::Png, {}, nullptr);
}

std::optional<Raster15> loadBmpDirectly(const std::string &fileName)
{
    return readAndDecode(fileName, Kind::Bmp, {}, nullptr);
}

std::optional<Raster15> loadPictureDirectly(const std::string &fileName,
                                            const PngShortcut &shortcut, MemoryShortage *shortage)
{
    return readAndDecode(fileName, Kind::Either, shortcut, shortage);
}
