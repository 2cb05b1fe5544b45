// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers

#include "platform/picturecheck.h"

#include <QIODevice>
#include <QRegularExpression>

#include <cstring>

namespace {

// Random access to a file's bytes through one buffered window, so that a walk over many small
// blocks (GIF sub-blocks, PNG chunks, JPEG entropy data) costs a read call now and then rather
// than one per block.
class FileBytes
{
public:
    explicit FileBytes(QIODevice &device) : m_device(device), m_size(device.size()) {}

    qint64 size() const { return m_size; }

    // The byte at offset, or -1 past the end of the file.
    int at(qint64 offset)
    {
        if (!contains(offset) && !fill(offset))
            return -1;
        return uchar(m_window[offset - m_start]);
    }

    // count bytes (at most 4) from offset as one number, or -1 where the file ends first.
    qint64 bigEndian(qint64 offset, int count)
    {
        qint64 value = 0;
        for (int i = 0; i < count; ++i) {
            const int b = at(offset + i);
            if (b < 0)
                return -1;
            value = value << 8 | b;
        }
        return value;
    }
    qint64 littleEndian(qint64 offset, int count)
    {
        qint64 value = 0;
        for (int i = count - 1; i >= 0; --i) {
            const int b = at(offset + i);
            if (b < 0)
                return -1;
            value = value << 8 | b;
        }
        return value;
    }

    // The offset of the first byte equal to value at or after offset, or -1.
    qint64 find(char value, qint64 offset)
    {
        while (offset < m_size) {
            if (!contains(offset) && !fill(offset))
                return -1;
            const char *begin = m_window.constData() + (offset - m_start);
            const qint64 left = m_start + m_window.size() - offset;
            if (const void *hit = std::memchr(begin, value, size_t(left)))
                return offset + (static_cast<const char *>(hit) - begin);
            offset += left;
        }
        return -1;
    }

private:
    static constexpr qint64 WindowBytes = 64 * 1024;

    bool contains(qint64 offset) const
    {
        return offset >= m_start && offset < m_start + m_window.size();
    }
    bool fill(qint64 offset)
    {
        if (offset < 0 || offset >= m_size || !m_device.seek(offset))
            return false;
        m_window = m_device.read(WindowBytes);
        m_start = offset;
        return !m_window.isEmpty();
    }

    QIODevice &m_device;
    qint64 m_size;
    QByteArray m_window;
    qint64 m_start = 0;
};

// After the signature, chunks up to IEND: length (4 bytes, big-endian), type (4), data, CRC (4).
// A chunk that runs past the file's end is refused here rather than allocated by libpng (a text
// chunk may claim 2 GiB).
bool pngEndsEarly(FileBytes &bytes)
{
    constexpr qint64 Iend = 0x49454E44; // "IEND"
    for (qint64 offset = 8;;) {
        const qint64 length = bytes.bigEndian(offset, 4);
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
    for (qint64 offset = 2;;) {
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
        const qint64 length = bytes.bigEndian(offset, 2); // counts its own two bytes
        if (length < 0)
            return true;
        if (length < 2)
            return false;
        offset += length;
        if (marker != Sos)
            continue;
        for (;;) {
            const qint64 ff = bytes.find(char(0xFF), offset);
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
        return (flags & 0x80) ? qint64(3) << ((flags & 7) + 1) : 0;
    };
    // The offset after the sub-blocks that start at offset, or -1 where the file ends first.
    const auto skipSubBlocks = [&bytes](qint64 offset) -> qint64 {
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
    qint64 offset = 13 + colorTableBytes(screenFlags);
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
    constexpr qint64 FileHeaderBytes = 14;
    constexpr int Rgb = 0, Rle8 = 1, Rle4 = 2, BitFields = 3, AlphaBitFields = 6;
    const qint64 dataOffset = bytes.littleEndian(10, 4);
    const qint64 infoBytes = bytes.littleEndian(14, 4);
    if (dataOffset < 0 || infoBytes < 0)
        return true;
    // Sizes as stored; -1 where the file ends inside the header.
    qint64 width = 0;
    qint64 height = 0;
    qint64 bitsPerPixel = 0;
    qint64 compression = Rgb;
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
            width = qAbs(qint64(int32_t(uint32_t(width))));
            height = qAbs(qint64(int32_t(uint32_t(height))));
        }
    } else {
        return false;
    }
    if (width < 0 || height < 0 || bitsPerPixel < 0 || compression < 0)
        return true;
    const qint64 dataStart = qMax(dataOffset, FileHeaderBytes + infoBytes);
    if (dataStart > bytes.size())
        return true;

    if (compression == Rgb || compression == BitFields || compression == AlphaBitFields) {
        if (bitsPerPixel == 0 || bitsPerPixel > 32)
            return false;
        const qint64 rowBytes = (width * bitsPerPixel + 31) / 32 * 4;
        // dataStart + rowBytes * height > size, without the product's overflow.
        return rowBytes > 0 && height > (bytes.size() - dataStart) / rowBytes;
    }
    if (compression != Rle8 && compression != Rle4)
        return false;
    // Pairs of bytes: a count and a colour, or 0 and an escape: 0 end of row, 1 end of picture,
    // 2 a move by the next two bytes, 3..255 that many pixels as they are, padded to 2 bytes.
    qint64 row = 0;
    for (qint64 offset = dataStart; row < height;) {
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
            const qint64 pixelBytes = compression == Rle8 ? value : (value + 1) / 2;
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
    QByteArray head;
    for (qint64 i = 0; i < qMin<qint64>(bytes.size(), 4096); ++i)
        head.append(char(bytes.at(i)));
    const QString text = QString::fromLatin1(head);
    static const QRegularExpression widthLine(QStringLiteral("#define\\s+\\S*_width\\s+(\\d+)"));
    static const QRegularExpression heightLine(QStringLiteral("#define\\s+\\S*_height\\s+(\\d+)"));
    const QRegularExpressionMatch width = widthLine.match(text);
    const QRegularExpressionMatch height = heightLine.match(text);
    const qsizetype bitsStart = head.indexOf('{');
    if (!width.hasMatch() || !height.hasMatch() || bitsStart < 0)
        return false;
    // Beyond this, the size check refuses the picture anyway.
    constexpr qint64 LargestSide = 1 << 20;
    const qint64 widthPixels = qMin(width.captured(1).toLongLong(), LargestSide);
    const qint64 needed =
        (widthPixels + 7) / 8 * qMin(height.captured(1).toLongLong(), LargestSide);
    qint64 found = 0;
    for (qint64 offset = bitsStart; found < needed;) {
        const qint64 zero = bytes.find('0', offset);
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
    constexpr qint64 FooterBytes = 26;
    const qint64 idBytes = bytes.at(0);
    const qint64 colorMapType = bytes.at(1);
    const qint64 imageType = bytes.at(2);
    const qint64 colorMapLength = bytes.littleEndian(5, 2);
    const qint64 colorMapEntryBits = bytes.at(7);
    const qint64 width = bytes.littleEndian(12, 2);
    const qint64 height = bytes.littleEndian(14, 2);
    const qint64 pixelBits = bytes.at(16);
    if (idBytes < 0 || colorMapType < 0 || imageType < 0 || colorMapLength < 0 ||
        colorMapEntryBits < 0 || width < 0 || height < 0 || pixelBits < 0)
        return true;
    if (imageType < 1 || imageType > 3) // run-length types: not read by Qt
        return false;
    const qint64 colorMapBytes =
        colorMapType == 1 ? colorMapLength * ((colorMapEntryBits + 7) / 8) : 0;
    const qint64 pixelBytes = width * height * ((pixelBits + 7) / 8);
    return 18 + idBytes + colorMapBytes + pixelBytes > bytes.size() - FooterBytes;
}

} // namespace

bool pictureDataEndsEarly(QIODevice &device, const QByteArray &format)
{
    if (device.isSequential())
        return false;
    const qint64 position = device.pos();
    FileBytes bytes(device);
    bool endsEarly = false;
    if (format == "png")
        endsEarly = pngEndsEarly(bytes);
    else if (format == "jpeg")
        endsEarly = jpegEndsEarly(bytes);
    else if (format == "gif")
        endsEarly = gifEndsEarly(bytes);
    else if (format == "bmp")
        endsEarly = bmpEndsEarly(bytes);
    else if (format == "xbm")
        endsEarly = xbmEndsEarly(bytes);
    else if (format == "tga")
        endsEarly = tgaEndsEarly(bytes);
    device.seek(position);
    return endsEarly;
}
