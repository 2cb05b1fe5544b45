// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers

#include "platform/picturecheck.h"

#include "platform/picturecheck_p.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Random access to a file's bytes through one window at a time, so that a walk over many small
// blocks (GIF sub-blocks, PNG chunks, JPEG entropy data) costs a read call now and then rather
// than one per block.
class FileBytes
{
public:
    explicit FileBytes(PictureBytes &source) : m_source(source), m_size(source.size()) {}

    int64_t size() const { return m_size; }

    // The byte at offset, or -1 past the end of the file.
    int at(int64_t offset)
    {
        if (!contains(offset) && !fill(offset))
            return -1;
        return m_window[offset - m_start];
    }

    // count bytes (at most 4) from offset as one number, or -1 where the file ends first.
    int64_t bigEndian(int64_t offset, int count)
    {
        int64_t value = 0;
        for (int i = 0; i < count; ++i) {
            const int b = at(offset + i);
            if (b < 0)
                return -1;
            value = value << 8 | b;
        }
        return value;
    }
    int64_t littleEndian(int64_t offset, int count)
    {
        int64_t value = 0;
        for (int i = count - 1; i >= 0; --i) {
            const int b = at(offset + i);
            if (b < 0)
                return -1;
            value = value << 8 | b;
        }
        return value;
    }

    // The offset of the first byte equal to value at or after offset, or -1.
    int64_t find(char value, int64_t offset)
    {
        while (offset < m_size) {
            if (!contains(offset) && !fill(offset))
                return -1;
            const unsigned char *begin = m_window + (offset - m_start);
            const int64_t left = m_start + m_windowBytes - offset;
            if (const void *hit = std::memchr(begin, value, size_t(left)))
                return offset + (static_cast<const unsigned char *>(hit) - begin);
            offset += left;
        }
        return -1;
    }

private:
    bool contains(int64_t offset) const
    {
        return offset >= m_start && offset < m_start + m_windowBytes;
    }
    bool fill(int64_t offset)
    {
        if (offset < 0 || offset >= m_size || !m_source.window(offset, m_window, m_windowBytes) ||
            m_windowBytes <= 0) {
            m_windowBytes = 0;
            return false;
        }
        m_start = offset;
        return true;
    }

    PictureBytes &m_source;
    int64_t m_size;
    const unsigned char *m_window = nullptr;
    int64_t m_windowBytes = 0;
    int64_t m_start = 0;
};

bool isSpace(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// The number of the first "#define NAME" line whose NAME ends in suffix, or -1: "#define", white
// space, NAME, white space, decimal digits (a number too large to hold counts as 0).
int64_t definedNumber(std::string_view text, std::string_view suffix)
{
    const size_t n = text.size();
    for (size_t at = text.find("#define"); at != std::string_view::npos;
         at = text.find("#define", at + 1)) {
        size_t i = at + 7;
        const size_t spaceStart = i;
        while (i < n && isSpace(text[i]))
            ++i;
        if (i == spaceStart)
            continue;
        const size_t nameStart = i;
        while (i < n && !isSpace(text[i]))
            ++i;
        const std::string_view name = text.substr(nameStart, i - nameStart);
        if (name.size() < suffix.size() || name.substr(name.size() - suffix.size()) != suffix)
            continue;
        const size_t gapStart = i;
        while (i < n && isSpace(text[i]))
            ++i;
        if (i == gapStart || i == n || text[i] < '0' || text[i] > '9')
            continue;
        int64_t value = 0;
        for (; i < n && text[i] >= '0' && text[i] <= '9'; ++i) {
            if (value > (INT64_MAX - (text[i] - '0')) / 10)
                value = INT64_MIN;
            else if (value >= 0)
                value = value * 10 + (text[i] - '0');
        }
        return value < 0 ? 0 : value;
    }
    return -1;
}

// After the signature, chunks up to IEND: length (4 bytes, big-endian), type (4), data, CRC (4).
// A chunk that runs past the file's end is refused here rather than allocated by libpng (a text
// chunk may claim 2 GiB).
bool pngEndsEarly(FileBytes &bytes)
{
    constexpr int64_t Iend = 0x49454E44; // "IEND"
    for (int64_t offset = 8;;) {
        const int64_t length = bytes.bigEndian(offset, 4);
        if (length < 0 || offset + 12 + length > bytes.size())
            return true;
        if (bytes.bigEndian(offset + 4, 4) == Iend)
            return false;
        offset += 12 + length;
    }
}

// Marker segments up to the end-of-image marker; after each start of scan, entropy-coded data in
// which 0xFF is followed by a zero byte, a restart marker or more fill bytes. Trailing bytes
// after the end marker are left alone, as every viewer does.
bool jpegEndsEarly(FileBytes &bytes)
{
    constexpr int Eoi = 0xD9;
    constexpr int Sos = 0xDA;
    const auto standalone = [](int marker) {
        return marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8); // TEM, RSTn, SOI
    };
    if (bytes.at(0) != 0xFF || bytes.at(1) != 0xD8)
        return false;
    for (int64_t offset = 2;;) {
        const int first = bytes.at(offset);
        if (first < 0)
            return true;
        if (first != 0xFF)
            return false; // stray bytes where a marker belongs: for the decoder to judge
        int marker = first;
        while (marker == 0xFF) { // fill bytes may come before any marker
            marker = bytes.at(++offset);
            if (marker < 0)
                return true;
        }
        ++offset;
        if (marker == Eoi)
            return false;
        if (standalone(marker))
            continue;
        const int64_t length = bytes.bigEndian(offset, 2); // counts its own two bytes
        if (length < 0)
            return true;
        if (length < 2)
            return false;
        offset += length;
        if (marker != Sos)
            continue;
        for (;;) {
            const int64_t ff = bytes.find(char(0xFF), offset);
            const int next = ff < 0 ? -1 : bytes.at(ff + 1);
            if (next < 0)
                return true;
            if (next == 0xFF) {
                offset = ff + 1;
            } else if (next == 0x00 || (next >= 0xD0 && next <= 0xD7)) {
                offset = ff + 2;
            } else {
                offset = ff;
                break;
            }
        }
    }
}

// The logical screen and its colour table, then blocks up to the trailer (0x3B): extensions
// (0x21) and images (0x2C, a descriptor, a local colour table, the LZW code size), each with its
// data as sub-blocks of a length byte and that many bytes, ended by an empty one.
bool gifEndsEarly(FileBytes &bytes)
{
    const auto colorTableBytes = [](int flags) {
        return (flags & 0x80) ? int64_t(3) << ((flags & 7) + 1) : 0;
    };
    // The offset after the sub-blocks that start at offset, or -1 where the file ends first.
    const auto skipSubBlocks = [&bytes](int64_t offset) -> int64_t {
        for (;;) {
            const int length = bytes.at(offset);
            if (length < 0)
                return -1;
            offset += 1 + length;
            if (length == 0)
                return offset;
        }
    };
    const int screenFlags = bytes.at(10);
    if (screenFlags < 0)
        return true;
    int64_t offset = 13 + colorTableBytes(screenFlags);
    for (;;) {
        const int block = bytes.at(offset);
        if (block < 0)
            return true;
        if (block == 0x3B)
            return false;
        if (block == 0x21) {
            offset = skipSubBlocks(offset + 2);
        } else if (block == 0x2C) {
            const int imageFlags = bytes.at(offset + 9);
            if (imageFlags < 0)
                return true;
            offset = skipSubBlocks(offset + 10 + colorTableBytes(imageFlags) + 1);
        } else {
            return false; // an unknown block: for the decoder to judge
        }
        if (offset < 0)
            return true;
    }
}

// The row data that the header declares, after the headers and colour table (or at the offset
// the file header gives, where that lies further on); run-length data up to its end marker or
// its last row.
bool bmpEndsEarly(FileBytes &bytes)
{
    constexpr int64_t FileHeaderBytes = 14;
    constexpr int Rgb = 0, Rle8 = 1, Rle4 = 2, BitFields = 3, AlphaBitFields = 6;
    const int64_t dataOffset = bytes.littleEndian(10, 4);
    const int64_t infoBytes = bytes.littleEndian(14, 4);
    if (dataOffset < 0 || infoBytes < 0)
        return true;
    // Sizes as stored; -1 where the file ends inside the header.
    int64_t width = 0;
    int64_t height = 0;
    int64_t bitsPerPixel = 0;
    int64_t compression = Rgb;
    if (infoBytes == 12) { // the OS/2 header: 16-bit sizes, no compression
        width = bytes.littleEndian(18, 2);
        height = bytes.littleEndian(20, 2);
        bitsPerPixel = bytes.littleEndian(24, 2);
    } else if (infoBytes >= 40) {
        width = bytes.littleEndian(18, 4);
        height = bytes.littleEndian(22, 4);
        bitsPerPixel = bytes.littleEndian(28, 2);
        compression = bytes.littleEndian(30, 4);
        // Signed sizes; a negative height means rows top first.
        if (width >= 0 && height >= 0) {
            width = std::abs(int64_t(int32_t(uint32_t(width))));
            height = std::abs(int64_t(int32_t(uint32_t(height))));
        }
    } else {
        return false;
    }
    if (width < 0 || height < 0 || bitsPerPixel < 0 || compression < 0)
        return true;
    const int64_t dataStart = std::max(dataOffset, FileHeaderBytes + infoBytes);
    if (dataStart > bytes.size())
        return true;

    if (compression == Rgb || compression == BitFields || compression == AlphaBitFields) {
        if (bitsPerPixel == 0 || bitsPerPixel > 32)
            return false;
        const int64_t rowBytes = (width * bitsPerPixel + 31) / 32 * 4;
        // dataStart + rowBytes * height > size, without the product's overflow.
        return rowBytes > 0 && height > (bytes.size() - dataStart) / rowBytes;
    }
    if (compression != Rle8 && compression != Rle4)
        return false;
    // Pairs of bytes: a count and a colour, or 0 and an escape: 0 end of row, 1 end of picture,
    // 2 a move by the next two bytes, 3..255 that many pixels as they are, padded to 2 bytes.
    int64_t row = 0;
    for (int64_t offset = dataStart; row < height;) {
        const int count = bytes.at(offset);
        const int value = bytes.at(offset + 1);
        if (count < 0 || value < 0)
            return true;
        offset += 2;
        if (count > 0)
            continue;
        if (value == 0) {
            ++row;
        } else if (value == 1) {
            return false;
        } else if (value == 2) {
            const int down = bytes.at(offset + 1);
            if (down < 0)
                return true;
            row += down;
            offset += 2;
        } else {
            const int64_t pixelBytes = compression == Rle8 ? value : (value + 1) / 2;
            offset += pixelBytes + (pixelBytes & 1);
            if (offset > bytes.size())
                return true;
        }
    }
    return false;
}

// "#define NAME_width W", "#define NAME_height H", then the rows as hexadecimal bytes "0x..",
// (W + 7) / 8 of them a row; Qt's reader counts the "0x" and leaves the rest of the picture
// blank when they run out.
bool xbmEndsEarly(FileBytes &bytes)
{
    std::string head;
    for (int64_t i = 0; i < std::min<int64_t>(bytes.size(), 4096); ++i)
        head += char(bytes.at(i));
    const int64_t width = definedNumber(head, "_width");
    const int64_t height = definedNumber(head, "_height");
    const size_t bitsStart = head.find('{');
    if (width < 0 || height < 0 || bitsStart == std::string::npos)
        return false;
    // Beyond this, the size check refuses the picture anyway.
    constexpr int64_t LargestSide = 1 << 20;
    const int64_t widthPixels = std::min(width, LargestSide);
    const int64_t needed = (widthPixels + 7) / 8 * std::min(height, LargestSide);
    int64_t found = 0;
    for (int64_t offset = int64_t(bitsStart); found < needed;) {
        const int64_t zero = bytes.find('0', offset);
        if (zero < 0)
            return true;
        const int next = bytes.at(zero + 1);
        found += next == 'x' || next == 'X';
        offset = zero + 1;
    }
    return false;
}

// An uncompressed TGA: an 18-byte header, an identification field, a colour map, then the
// pixels, all before the 26-byte footer of version 2 (Qt reads no TGA without it). Qt's reader
// leaves the pixels after the file's end black.
bool tgaEndsEarly(FileBytes &bytes)
{
    constexpr int64_t FooterBytes = 26;
    const int64_t idBytes = bytes.at(0);
    const int64_t colorMapType = bytes.at(1);
    const int64_t imageType = bytes.at(2);
    const int64_t colorMapLength = bytes.littleEndian(5, 2);
    const int64_t colorMapEntryBits = bytes.at(7);
    const int64_t width = bytes.littleEndian(12, 2);
    const int64_t height = bytes.littleEndian(14, 2);
    const int64_t pixelBits = bytes.at(16);
    if (idBytes < 0 || colorMapType < 0 || imageType < 0 || colorMapLength < 0 ||
        colorMapEntryBits < 0 || width < 0 || height < 0 || pixelBits < 0)
        return true;
    if (imageType < 1 || imageType > 3) // run-length types: not read by Qt
        return false;
    const int64_t colorMapBytes =
        colorMapType == 1 ? colorMapLength * ((colorMapEntryBits + 7) / 8) : 0;
    const int64_t pixelBytes = width * height * ((pixelBits + 7) / 8);
    return 18 + idBytes + colorMapBytes + pixelBytes > bytes.size() - FooterBytes;
}

} // namespace

bool pictureDataEndsEarly(PictureBytes &source, std::string_view format)
{
    FileBytes bytes(source);
    if (format == "png")
        return pngEndsEarly(bytes);
    if (format == "jpeg")
        return jpegEndsEarly(bytes);
    if (format == "gif")
        return gifEndsEarly(bytes);
    if (format == "bmp")
        return bmpEndsEarly(bytes);
    if (format == "xbm")
        return xbmEndsEarly(bytes);
    if (format == "tga")
        return tgaEndsEarly(bytes);
    return false;
}

bool pictureDataEndsEarly(const unsigned char *data, size_t size, std::string_view format)
{
    // The whole file is one window.
    class MemoryBytes : public PictureBytes
    {
    public:
        MemoryBytes(const unsigned char *data, size_t size) : m_data(data), m_size(int64_t(size)) {}
        int64_t size() const override { return m_size; }
        bool window(int64_t offset, const unsigned char *&data, int64_t &length) override
        {
            data = m_data + offset;
            length = m_size - offset;
            return true;
        }

    private:
        const unsigned char *m_data;
        int64_t m_size;
    } bytes(data, size);
    return pictureDataEndsEarly(bytes, format);
}
