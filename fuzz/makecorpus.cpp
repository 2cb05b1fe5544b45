// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers
//
// Writes the seed corpus of the fuzz targets: tiny valid pictures of every kind the loader
// reads (through Qt's writers where Qt has one, byte by byte where it has not), a few refusals
// taken from their headers alone, weights files and command lines.
//   makecorpus OUTPUT_FOLDER   (a folder per fuzz target)
//   makecorpus --bad-inputs FOLDER   (plain files for bad-inputs.sh)

#include "fuzz/picturesuffixes.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QtEndian>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Builds seed files in memory and writes them out, a folder per fuzz target, or a plain set of
// damaged and odd files when the first argument asks for those. The generators compose byte arrays
// from a few synthetic pictures, hand-made encoders and literals, and hand each one to save, which
// ends the whole run on a failed write. Picture, job, tile, map and weights seeds carry a small
// header in the byte order their fuzz target reads. The folder variables here are shared by the
// generators, so main has to fill them before it calls any of them.
QDir pictureDir;
QDir weightsDir;
QDir optionsDir;
QDir jobDir;
QDir tilePhaseDir;
QDir gbaStreamsDir;
// Counts successful writes, not distinct names: a file written twice would count twice. Only the
// corpus run prints it.
int written = 0;

void save(const QDir &dir, const QString &name, const QByteArray &bytes)
{
    // Truncate replaces what an earlier run left under the same name, so a shorter seed cannot
    // keep the tail of a longer one. The folder itself must exist already, since opening a file
    // does not create it.
    QFile file(dir.filePath(name));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(bytes) != bytes.size()) {
        std::fprintf(stderr, "makecorpus: cannot write %s\n", qPrintable(file.fileName()));
        std::exit(1);
    }
    ++written;
}

// A seed of fuzz_picture: suffix index, tile budget, colour budget, switches, then the file.
void savePicture(const QString &name, const char *suffix, const QByteArray &file, uint8_t tiles = 8,
                 uint8_t colors = 6, uint8_t flags = 0)
{
    // The suffix under test travels as an index in the first byte; the seed's own file name has no
    // effect on its content. Budgets and switches get one byte each, so 255 is the largest value
    // that survives. An empty picture still gives a seed of four bytes.
    QByteArray bytes;
    bytes.append(char(pictureSuffixIndex(suffix)));
    bytes.append(char(tiles));
    bytes.append(char(colors));
    bytes.append(char(flags));
    bytes.append(file);
    save(pictureDir, name, bytes);
}

// A picture with something to quantize: a gradient, a bright square and a diagonal.
QImage testImage(int width, int height)
{
    QImage image(width, height, QImage::Format_ARGB32);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // The max keeps a picture one pixel wide from dividing by zero. With a width of 16 the
            // red runs in steps of 17, from 0 to 255 at x = 15.
            int r = x * 255 / std::max(1, width - 1);
            int g = y * 255 / std::max(1, height - 1);
            // Stripes along the other diagonal, four pixels wide, so that neighbouring cells are
            // not plain gradients.
            int b = (x + y) % 8 < 4 ? 40 : 200;
            if (x >= width / 4 && x < width / 2 && y >= height / 4 && y < height / 2)
                r = g = b = 250;
            // Tested after the square, so the black diagonal also cuts through the bright area: in
            // a 16 x 16 picture the square covers 4 to 7 both ways, and (5, 5) comes out black.
            if (x == y)
                r = g = b = 0;
            // Transparent, half transparent and opaque columns side by side within the first eight
            // pixels. Colours are stored unpremultiplied, so the transparent columns keep theirs.
            const int a = x < 3 ? 0 : (x < 6 ? 128 : 255);
            image.setPixel(x, y, qRgba(r, g, b, a));
        }
    }
    return image;
}

QByteArray encode(const QImage &image, const char *format, int quality = -1,
                  const QByteArray &subType = QByteArray(), int compression = -1)
{
    // A negative quality or compression and an empty subtype leave the writer's default in place.
    // An encoder that fails, for example because its Qt plugin is not installed, is reported and
    // yields an empty array instead of ending the run; savePicture then writes the four header
    // bytes alone.
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    if (quality >= 0)
        writer.setQuality(quality);
    if (!subType.isEmpty())
        writer.setSubType(subType);
    if (compression >= 0)
        writer.setCompression(compression);
    if (!writer.write(image)) {
        std::fprintf(stderr, "makecorpus: cannot encode %s: %s\n", format,
                     qPrintable(writer.errorString()));
        return QByteArray();
    }
    return bytes;
}

void put16(QByteArray &b, unsigned v)
{
    // Low byte first whatever the host's byte order, as BMP, GIF, TGA and the Windows metafiles
    // want it. Bits above the sixteenth are dropped, so 0x0300 becomes the bytes 00 03.
    b.append(char(v & 0xFF));
    b.append(char((v >> 8) & 0xFF));
}

void put32(QByteArray &b, uint32_t v)
{
    // The low half goes first, which keeps the four bytes little-endian: 0x464D4520 comes out as
    // 20 45 4D 46.
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}

// A 4-bit BMP (Qt writes 1, 8, 24 and 32 bits only), optionally run-length encoded.
QByteArray bmp4(int width, int height, bool rle)
{
    QByteArray pixels;
    if (!rle) {
        // BMP rows are padded to a multiple of four bytes. At 16 pixels, 64 bits round up to two
        // 32-bit units, so the stride is 8; at 9 pixels, 36 bits also need 8.
        const int stride = ((width * 4 + 31) / 32) * 4;
        for (int y = 0; y < height; ++y) {
            QByteArray row(stride, 0);
            for (int x = 0; x < width; ++x) {
                const int index = (x / 2 + y) % 16;
                // The even pixel of a pair takes the high four bits, being the left one. Both
                // pixels of a pair share an index, so the first row of a picture 16 wide is 00 11
                // 22 up to 77.
                row[x / 2] = char(row[x / 2] | (x % 2 ? index : index << 4));
            }
            pixels += row;
        }
    } else {
        for (int y = 0; y < height; ++y) {
            // The count is one byte, so width must be 1 to 255; a zero here would be read as an
            // escape instead of a run. Row 1 of a picture 16 wide is 10 14 00 00, which paints the
            // indices 1 and 4 in turn.
            pixels.append(char(width)); // a run of width pixels alternating two indices
            pixels.append(char(((y % 16) << 4) | ((y + 3) % 16)));
            pixels.append(char(0));
            pixels.append(char(0)); // end of line
        }
        pixels.append(char(0));
        pixels.append(char(1)); // end of bitmap
    }
    QByteArray b("BM");
    // File header, info header and 16 palette entries of four bytes: 118. It serves both as the
    // start of the pixels and as the base of the file size, so a change to the palette's length
    // has to reach it.
    const uint32_t offset = 14 + 40 + 16 * 4;
    put32(b, offset + uint32_t(pixels.size()));
    put32(b, 0);
    put32(b, offset);
    put32(b, 40);
    put32(b, uint32_t(width));
    // A positive height means the rows are stored from the bottom up, which run-length encoded
    // bitmaps require.
    put32(b, uint32_t(height));
    put16(b, 1);
    put16(b, 4);
    put32(b, rle ? 2 : 0); // BI_RLE4 or BI_RGB
    put32(b, uint32_t(pixels.size()));
    put32(b, 2835);
    put32(b, 2835);
    put32(b, 16);
    put32(b, 0);
    // Palette entries lie in the file as blue, green, red and a zero byte. Entry 1 is blue 16,
    // green 239, red 8, and the largest index keeps all three within a byte.
    for (int i = 0; i < 16; ++i)
        put32(b, uint32_t(i * 16) | uint32_t(255 - i * 16) << 8 | uint32_t(i * 8) << 16);
    return b + pixels;
}

// A GIF whose codes never grow past three bits: a clear code before every pixel.
QByteArray gif(int width, int height, int frames, bool interlaced, int screenWidth = 0,
               int screenHeight = 0)
{
    QByteArray b("GIF89a");
    // Zero stands for the size of the frame. Passing a screen size of its own makes a frame that
    // covers only part of the screen, or a tiny file that claims a screen of 65535 x 65535.
    put16(b, unsigned(screenWidth ? screenWidth : width));
    put16(b, unsigned(screenHeight ? screenHeight : height));
    b.append(char(0x81)); // global colour table of 4 entries
    b.append(char(0));
    b.append(char(0));
    const unsigned char table[12] = {0, 0, 0, 255, 0, 0, 0, 255, 0, 30, 60, 255};
    b.append(reinterpret_cast<const char *>(table), 12);
    for (int f = 0; f < frames; ++f) {
        // Graphic control: colour 3 transparent in the second frame.
        b.append("\x21\xF9\x04", 3);
        b.append(char(f == 1 ? 1 : 0));
        put16(b, 10);
        b.append(char(3));
        b.append(char(0));
        b.append(char(0x2C));
        put16(b, 0);
        put16(b, 0);
        put16(b, unsigned(width));
        put16(b, unsigned(height));
        // The flag changes only where a reader puts the rows. They are emitted in the same order
        // either way, so the pattern comes out rearranged in an interlaced file.
        b.append(char(interlaced ? 0x40 : 0));
        b.append(char(2)); // minimum code size: clear 4, end 5, codes of 3 bits

        QByteArray data;
        uint32_t bits = 0;
        int count = 0;
        // Packs codes from the lowest bit up and moves out whole bytes as they fill. The codes 4,
        // 0, 4 make nine bits: the byte 04 leaves, and one set bit waits in bits with count at 1.
        const auto code = [&](unsigned c) {
            bits |= c << count;
            count += 3;
            while (count >= 8) {
                data.append(char(bits & 0xFF));
                bits >>= 8;
                count -= 8;
            }
        };
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                // Clearing the dictionary before each pixel keeps it from growing, and so the code
                // width from rising, without any real compression. The price is six bits a pixel:
                // an 8 x 8 frame takes 387 bits with its end code, which is 49 bytes.
                code(4);
                code(unsigned((x / 2 + y / 2 + f) % 4));
            }
        }
        code(5);
        // The end code seldom ends on a byte boundary; without this the last bits of the stream
        // would be lost.
        if (count > 0)
            data.append(char(bits & 0xFF));
        // A data block states its length in one byte, hence pieces of at most 255, and the
        // zero-length block after the loop tells the reader that the frame's data is over.
        for (qsizetype at = 0; at < data.size(); at += 255) {
            const QByteArray block = data.mid(at, 255);
            b.append(char(block.size()));
            b.append(block);
        }
        b.append(char(0));
    }
    b.append(char(0x3B));
    return b;
}

// Uncompressed or run-length encoded TGA, 24 or 32 bits, bottom-up; Qt reads TGA but writes none.
QByteArray tga(int width, int height, int bits, bool rle, bool footer = true)
{
    // The header comes to 18 bytes, and badInputs relies on that when it cuts a TGA by hand. There
    // is no image id and no colour map, so the five bytes that would describe the map are zero and
    // the pixels follow at once.
    QByteArray b;
    b.append(char(0));
    b.append(char(0));
    b.append(char(rle ? 10 : 2));
    b.append(QByteArray(5, 0));
    put16(b, 0);
    put16(b, 0);
    put16(b, unsigned(width));
    put16(b, unsigned(height));
    b.append(char(bits));
    // The low bits give the number of alpha bits. The bit that would put the first row at the top
    // stays clear, which is what makes the file bottom-up.
    b.append(char(bits == 32 ? 8 : 0));
    const int bytes = bits / 8;
    for (int y = 0; y < height; ++y) {
        if (rle) {
            // The top bit marks a run and the other seven hold its length less one, so width must
            // be 1 to 128; 8 pixels give 0x87. One pixel follows as blue, green, red and perhaps
            // alpha.
            b.append(char(0x80 | (width - 1))); // one run per row
            // Values past 255 wrap in the cast, which only changes the pattern: row 13 gives 260,
            // stored as 4.
            b.append(char(y * 20));
            b.append(char(255 - y * 20));
            b.append(char(100));
            if (bytes == 4)
                b.append(char(255));
            continue;
        }
        for (int x = 0; x < width; ++x) {
            b.append(char(x * 30));
            b.append(char(y * 30));
            b.append(char((x ^ y) * 16));
            if (bytes == 4)
                b.append(char(x < 2 ? 0 : 255));
        }
    }
    // Qt's reader wants the footer of version 2 of the format; older files lack it.
    if (footer)
        b += QByteArray(8, '\0') + QByteArray("TRUEVISION-XFILE.", 18);
    return b;
}

QByteArray netpbmPlain(char kind, int width, int height)
{
    std::string text = std::string("P") + kind + "\n# seed\n" + std::to_string(width) + " " +
                       std::to_string(height) + "\n";
    // A plain bitmap has no line for the largest value, so kind 1 must skip it. For kind 3 the
    // samples are x * 30 and y * 30, which stay within the declared 255 only up to 9 pixels each
    // way.
    if (kind != '1')
        text += "255\n";
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            if (kind == '1')
                text += (x + y) % 3 ? "0 " : "1 ";
            else if (kind == '2')
                text += std::to_string((x * 31 + y * 7) % 256) + " ";
            else
                text += std::to_string(x * 30) + " " + std::to_string(y * 30) + " 90 ";
        }
        text += "\n";
    }
    return QByteArray::fromStdString(text);
}

// A placeable Windows metafile of 32 x 32 units at 96 units an inch: two filled rectangles.
QByteArray wmf()
{
    QByteArray records;
    const auto record = [&records](unsigned function, std::initializer_list<unsigned> words) {
        // A metafile record states its size in 16-bit words, counting two for the size itself and
        // one for the function number. A rectangle with its four coordinates is therefore 7.
        put32(records, uint32_t(3 + words.size()));
        put16(records, function);
        for (unsigned w : words)
            put16(records, w);
    };
    record(0x020B, {0, 0});                 // SetWindowOrg
    record(0x020C, {32, 32});               // SetWindowExt
    record(0x02FC, {0, 0x00FF, 0x0040, 0}); // CreateBrushIndirect: solid, colour 0x4000FF
    // Objects are numbered in the order they are created, so the first brush is 0 and the second,
    // selected further down, is 1.
    record(0x012D, {0});                    // SelectObject
    record(0x041B, {24, 24, 4, 4});         // Rectangle bottom, right, top, left
    record(0x02FC, {0, 0xC020, 0x0000, 0}); // a second brush
    record(0x012D, {1});
    record(0x041B, {30, 12, 16, 2});
    record(0x0000, {}); // EOF

    QByteArray b;
    put32(b, 0x9AC6CDD7);
    put16(b, 0);
    put16(b, 0);
    put16(b, 0);
    put16(b, 32);
    put16(b, 32);
    put16(b, 96);
    put32(b, 0);
    // The placeable header ends with the exclusive or of its first ten words, the 20 bytes written
    // so far, so it must be computed before anything else is appended. The casts to uchar matter
    // where char is signed: a byte such as 0xCD would otherwise spread ones over the higher bits.
    unsigned checksum = 0;
    for (int i = 0; i < 20; i += 2)
        checksum ^= unsigned(uchar(b[i])) | unsigned(uchar(b[i + 1])) << 8;
    put16(b, checksum);
    put16(b, 1);
    put16(b, 9);
    put16(b, 0x0300);
    // Counted in words again, and only from the standard header on: 9 words of header plus the
    // records, without the 22 bytes of the placeable one. The 2 after it is the number of brushes,
    // the 7 the longest record in words.
    put32(b, uint32_t(9 + records.size() / 2));
    put16(b, 2);
    put32(b, 7);
    put16(b, 0);
    return b + records;
}

// An enhanced metafile of 32 x 32 device pixels: one filled rectangle.
QByteArray emf()
{
    QByteArray records;
    // Unlike in the older format, each record gives its type first and then its size in bytes.
    // Handle 1 is the brush, because handle 0 belongs to the metafile itself. The four records
    // take 24, 12, 24 and 20 bytes, lengths that badInputs uses to find the rectangle.
    put32(records, 39); // CreateBrushIndirect
    put32(records, 24);
    put32(records, 1);
    put32(records, 0);
    put32(records, 0x0030A0F0);
    put32(records, 0);
    put32(records, 37); // SelectObject
    put32(records, 12);
    put32(records, 1);
    put32(records, 43); // Rectangle
    put32(records, 24);
    put32(records, 2);
    put32(records, 2);
    put32(records, 28);
    put32(records, 20);
    put32(records, 14); // EOF
    put32(records, 20);
    put32(records, 0);
    put32(records, 16);
    put32(records, 20);

    QByteArray b;
    put32(b, 1);
    put32(b, 88);
    // The bounds include their last pixel, so 0 to 31 makes 32.
    for (int32_t v : {0, 0, 31, 31})
        put32(b, uint32_t(v)); // bounds in device pixels
    for (int32_t v : {0, 0, 846, 846})
        put32(b, uint32_t(v)); // frame in hundredths of a millimetre
    put32(b, 0x464D4520);
    put32(b, 0x10000);
    // The whole file, 88 bytes of header and 80 of records, or 168. The record count after it is 5
    // because the header counts as a record, and the 2 handles include the reserved one.
    put32(b, uint32_t(88 + records.size()));
    put32(b, 5);
    put16(b, 2);
    put16(b, 0);
    put32(b, 0);
    put32(b, 0);
    put32(b, 0);
    put32(b, 1024);
    put32(b, 768);
    put32(b, 320);
    put32(b, 240);
    return b + records;
}

uint32_t crc32(const QByteArray &bytes)
{
    // The checksum PNG chunks use, bit by bit and without a table. Subtracting the low bit from
    // zero gives a mask of all ones or none, so the polynomial is applied only when a one is
    // shifted out.
    uint32_t crc = 0xFFFFFFFF;
    for (char c : bytes) {
        crc ^= uchar(c);
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320 & (0 - (crc & 1)));
    }
    return crc ^ 0xFFFFFFFF;
}

// Real small files whose headers are changed to claim another size; what follows the header is
// then far too short, as in a damaged download.
QByteArray withBmpSize(QByteArray b, int32_t width, int32_t height)
{
    // The sizes follow the 14-byte file header and the 4-byte length of the info header. The
    // pixels and the file size field keep their old values.
    qToLittleEndian<qint32>(width, b.data() + 18);
    qToLittleEndian<qint32>(height, b.data() + 22);
    return b;
}

QByteArray withPngSize(QByteArray b, uint32_t width, uint32_t height)
{
    // Past the 8-byte signature and the length and type of the first chunk, at 4 bytes each, width
    // starts at byte 16. The checksum at byte 29 covers the chunk's type and its 13 bytes of data,
    // so it is renewed last; with the old one a reader could refuse the file for its checksum and
    // never weigh its size.
    qToBigEndian<quint32>(width, b.data() + 16);
    qToBigEndian<quint32>(height, b.data() + 20);
    qToBigEndian<quint32>(crc32(b.mid(12, 17)), b.data() + 29);
    return b;
}

QByteArray withJpegSize(QByteArray b, unsigned width, unsigned height)
{
    // Looks for the baseline frame marker. Two bytes of marker, two of length and one of precision
    // come before the height, which JPEG puts ahead of the width. Data without this marker is
    // returned unchanged. Both fields are 16 bits, so the claimed size cannot go beyond 65535.
    const qsizetype frame = b.indexOf(QByteArray("\xFF\xC0", 2));
    if (frame >= 0) {
        qToBigEndian<quint16>(quint16(height), b.data() + frame + 5);
        qToBigEndian<quint16>(quint16(width), b.data() + frame + 7);
    }
    return b;
}

void pictures()
{
    const QImage rgb = testImage(16, 16).convertToFormat(QImage::Format_RGB32);
    const QImage argb = testImage(16, 16);
    // Neither side is a multiple of 8, so whole cells do not cover it, and a 24-bit row of 63
    // bytes needs padding in a BMP.
    const QImage odd = testImage(21, 13).convertToFormat(QImage::Format_RGB888);
    const QImage indexed = rgb.convertToFormat(QImage::Format_Indexed8, Qt::ThresholdDither);
    const QImage mono = rgb.convertToFormat(QImage::Format_Mono, Qt::ThresholdDither);
    const QImage gray = rgb.convertToFormat(QImage::Format_Grayscale8);

    savePicture("bmp24.bmp", "bmp", encode(rgb, "bmp"));
    savePicture("bmp8.bmp", "bmp", encode(indexed, "bmp"), 4, 16, 1);
    savePicture("bmp1.bmp", "bmp", encode(mono, "bmp"), 2, 2);
    savePicture("bmp4.bmp", "bmp", bmp4(16, 8, false), 6, 8, 2);
    savePicture("bmp4rle.bmp", "bmp", bmp4(16, 16, true), 6, 8);
    savePicture("bmp32-as-dib.dib", "dib", encode(argb, "bmp"));
    savePicture("bmp-odd.bmp", "bmp", encode(odd, "bmp"), 5, 5, 4);

    savePicture("png-rgb.png", "png", encode(rgb, "png"));
    savePicture("png-rgba.png", "png", encode(argb, "png"), 8, 8, 8);
    savePicture("png-indexed.png", "png", encode(indexed, "png"));
    savePicture("png-gray.png", "png", encode(gray, "png"), 4, 4);
    savePicture("png-gray16.png", "png",
                encode(rgb.convertToFormat(QImage::Format_Grayscale16), "png"));
    savePicture("png-rgba64.png", "png", encode(argb.convertToFormat(QImage::Format_RGBA64), "png"),
                16, 16, 0x1F);
    savePicture("png-mono.png", "png", encode(mono, "png"));
    // Here suffix and content disagree on purpose of the seed: PNG bytes come with the index of a
    // text suffix. The JPEG seeds below add one in capitals and one with no suffix.
    savePicture("png-as-txt.txt", "txt", encode(rgb, "png"));

    savePicture("jpeg.jpg", "jpg", encode(rgb, "jpeg", 90), 8, 12, 4);
    savePicture("jpeg-gray.jpeg", "jpeg", encode(gray, "jpeg", 50));
    savePicture("jpeg-odd.JPEG", "JPEG", encode(odd, "jpeg", 20));
    savePicture("jpeg-no-suffix", "", encode(rgb, "jpeg", 75));

    savePicture("gif.gif", "gif", gif(16, 8, 1, false));
    savePicture("gif-interlaced.gif", "gif", gif(8, 16, 1, true), 4, 3);
    savePicture("gif-animated.gif", "gif", gif(8, 8, 2, false));
    savePicture("gif-small-frame.gif", "gif", gif(8, 8, 1, false, 24, 16));

    savePicture("ico.ico", "ico", encode(argb, "ico"));
    savePicture("cur.cur", "cur", encode(argb, "cur"));
    savePicture("icns.icns", "icns", encode(argb.scaled(16, 16), "icns"));

    savePicture("ppm-raw.ppm", "ppm", encode(rgb, "ppm", -1, "ppmraw"));
    savePicture("pgm-raw.pgm", "pgm", encode(gray, "pgm", -1, "pgmraw"));
    savePicture("pbm-raw.pbm", "pbm", encode(mono, "pbm", -1, "pbmraw"));
    savePicture("ppm-qt-plain.ppm", "ppm", encode(odd, "ppm", -1, "ppm"));
    savePicture("ppm-plain.ppm", "ppm", netpbmPlain('3', 8, 8));
    savePicture("pgm-plain.pgm", "pgm", netpbmPlain('2', 16, 8));
    savePicture("pbm-plain.pbm", "pbm", netpbmPlain('1', 8, 16));
    savePicture("xbm.xbm", "xbm", encode(mono, "xbm"));
    savePicture("xpm.xpm", "xpm", encode(indexed, "xpm"));
    savePicture("wbmp.wbmp", "wbmp", encode(mono, "wbmp"));

    savePicture("tga24.tga", "tga", tga(8, 8, 24, false));
    savePicture("tga32.tga", "tga", tga(16, 8, 32, false), 4, 4, 8);
    savePicture("tga-rle.tga", "tga", tga(8, 16, 24, true));
    savePicture("tga-no-footer.tga", "tga", tga(8, 8, 24, false, false));
    savePicture("tiff.tif", "tif", encode(rgb, "tiff"));
    savePicture("tiff-lzw.tiff", "tiff", encode(argb, "tiff", -1, QByteArray(), 1));
    savePicture("tiff-mono.tif", "tif", encode(mono, "tiff"));
    savePicture("webp-lossy.webp", "webp", encode(rgb, "webp", 60));
    // Qt's WebP writer switches to lossless coding at quality 100, a different bitstream from the
    // lossy seed before it.
    savePicture("webp-lossless.webp", "webp", encode(argb, "webp", 100));

    savePicture("svg.svg", "svg",
                "<svg xmlns='http://www.w3.org/2000/svg' width='24' height='16'>"
                "<rect width='24' height='16' fill='#204080'/>"
                "<circle cx='12' cy='8' r='6' fill='#f0c000'/></svg>");
    savePicture("svg-text.svg", "svg",
                "<svg xmlns='http://www.w3.org/2000/svg' width='32' height='16'>"
                "<text x='1' y='12' font-size='12' fill='white'>Ab</text></svg>");
    savePicture("wmf.wmf", "wmf", wmf());
    savePicture("emf.emf", "emf", emf());

    // Refused from their headers: too large, or smaller than one cell.
    savePicture("big-bmp.bmp", "bmp", withBmpSize(encode(rgb, "bmp"), 20000, 20000));
    savePicture("big-bmp-wide.bmp", "bmp", withBmpSize(encode(rgb, "bmp"), 20000, 64));
    savePicture("big-png.png", "png", withPngSize(encode(rgb, "png"), 20000, 20000));
    savePicture("big-jpeg.jpg", "jpg", withJpegSize(encode(rgb, "jpeg"), 65000, 65000));
    savePicture("big-gif-screen.gif", "gif", gif(8, 8, 1, false, 65535, 65535));
    savePicture("tiny-png.png", "png", encode(testImage(7, 7), "png"));
    // The signature and header chunk take 33 bytes, so a cut at 60 keeps the size readable and
    // breaks off in what follows.
    savePicture("truncated-png.png", "png", encode(rgb, "png").left(60));
    savePicture("empty.png", "png", QByteArray());
}

void weights()
{
    const auto saveWeights = [](const char *name, int across, int down, const QByteArray &text) {
        QByteArray bytes;
        // Undoes the % 70 - 2 of fuzz_weights: 2 cells are stored as 4 and read back as 2, and -2
        // is stored as 0. This holds from -2 to 67.
        bytes.append(char(across + 2));
        bytes.append(char(down + 2));
        save(weightsDir, QString::fromLatin1(name), bytes + text);
    };
    saveWeights("ok-2x2.txt", 2, 2, "01\n23\n");
    // The literal is split after the byte order mark because a hex escape takes in as many hex
    // digits as follow; joined up, the 765 would become part of the last escape.
    saveWeights("ok-crlf-bom.txt", 3, 2,
                "\xEF\xBB\xBF"
                "765\r\n\r\n012\r\n");
    saveWeights("ok-blank-lines.txt", 4, 3, "\n0000\n \t\n1111\n2222");
    saveWeights("bad-digit.txt", 3, 1, "018\n");
    saveWeights("bad-short.txt", 3, 2, "012\n01\n");
    saveWeights("bad-extra-line.txt", 1, 1, "1\n2\n");
    // The length is given because the data starts with a zero byte, where a plain string would
    // end.
    saveWeights("bad-binary.txt", 4, 4, QByteArray("\x00\xFF\x89PNG", 6));
    saveWeights("no-cells.txt", -2, 3, "000\n");
}

// Seeds of fuzz_job: shape, budgets, switches, background, levels, then raster words.
void jobs()
{
    const auto saveJob = [](const char *name, int across, int down, unsigned tiles, int colors,
                            int flags, const QImage &picture) {
        QByteArray bytes;
        bytes.append(char(across - 1));
        bytes.append(char(down - 1));
        put16(bytes, tiles);
        bytes.append(char(colors));
        bytes.append(char(flags));
        bytes.append("\x10\x20\x30", 3);
        // A level for each cell, 3 for every third and 0 for the others, written whatever the
        // switches are, so the raster words start at the same place for a given shape.
        for (int c = 0; c < across * down; ++c)
            bytes.append(char(c % 3 == 0 ? 3 : 0));
        for (int y = 0; y < down * 8; ++y) {
            for (int x = 0; x < across * 8; ++x) {
                // The remainder repeats a picture smaller than the job. Each channel drops to five
                // bits with red on top, so 250 becomes 31 and the bright square is stored as
                // 0x7FFF. Alpha is ignored.
                const QRgb p = picture.pixel(x % picture.width(), y % picture.height());
                put16(bytes,
                      unsigned((qRed(p) >> 3) << 10 | (qGreen(p) >> 3) << 5 | (qBlue(p) >> 3)));
            }
        }
        save(jobDir, QString::fromLatin1(name), bytes);
    };
    const QImage picture = testImage(32, 32);
    saveJob("mirrored.job", 4, 4, 6, 16, 2, picture);
    saveJob("affine-dither.job", 3, 2, 4, 8, 3 | 8, picture);
    saveJob("reserve-background.job", 4, 3, 5, 12, 2 | 4 | 16 | 32, picture);
    saveJob("one-cell.job", 1, 1, 2, 2, 2, picture);
    saveJob("many-colours.job", 6, 5, 30, 255, 2 | 8, testImage(48, 40));
    saveJob("refused-mode.job", 2, 2, 4, 4, 0, picture);
}

// Seeds of fuzz_tilephase: shape, budget, switches, eight colours, then per cell a copy of an
// earlier cell in some orientation or a cell of its own with its pixels.
void tilePhases()
{
    const auto saveCase = [](const char *name, int across, int down, unsigned tiles, int switches,
                             int ownEvery, bool flat) {
        QByteArray bytes;
        bytes.append(char(across - 1));
        bytes.append(char(down - 1));
        put16(bytes, tiles);
        bytes.append(char(switches));
        // Eight distinct colours whose channels all fit five bits: the first is red 3, green 31,
        // blue 5, the last red 31, green 10, blue 19.
        for (int c = 0; c < 8; ++c)
            put16(bytes, unsigned((c * 4 + 3) << 10 | (31 - c * 3) << 5 | (c * 2 + 5)));
        for (int j = 0; j < across * down; ++j) {
            // Cell 0 is never a copy, as it has nothing to copy from. For the others
            // fuzz_tilephase takes the source from the remainder and the orientation from the bits
            // above the sixth: with ownEvery 4, cell 2 gives 74, which is cell 0 mirrored left to
            // right, and cell 5 gives 185, cell 0 turned upside down.
            if (j % ownEvery != 0) {
                bytes.append(char((j * 37) % 192)); // a copy, in one of four orientations
                continue;
            }
            bytes.append(char(255));
            for (int i = 0; i < 64; ++i) {
                // A plain byte below 8 names a colour. With the top bit set, the low three bits
                // still name one and the next four say which bit of it to flip: 0x88 is colour 0
                // with bit 1 flipped. In the flat case three or four pixels of a cell are of that
                // kind, the rest colour 2.
                if (flat) // one colour with a few pixels a step off
                    bytes.append(char(i % 17 == j % 17 ? 0x80 | (i % 4) << 3 : 2));
                else
                    bytes.append(char((i * 7 + j * 3 + (i / 8) * (j % 5)) % 8));
            }
        }
        // The fuzz target reads levels only after the last cell and only with this switch, so they
        // have to be appended here; anywhere earlier they would be taken for cells or pixels.
        if (switches & 8) {
            for (int j = 0; j < across * down; ++j)
                bytes.append(char(j % 8));
        }
        save(tilePhaseDir, QString::fromLatin1(name), bytes);
    };
    saveCase("copies-mirrored.tiles", 12, 8, 24, 0, 4, false);
    saveCase("affine-reserve-background.tiles", 10, 6, 16, 1 | 2 | 4, 3, false);
    // Both thread bits are set, which makes 2 + 3 = 5 threads in the second comparison, over the
    // largest shape the header can express.
    saveCase("levels-threads.tiles", 16, 12, 40, 8 | 16 | 32, 5, false);
    saveCase("flat-steps.tiles", 9, 9, 12, 0, 2, true);
    saveCase("one-cell.tiles", 1, 1, 2, 2, 1, false);
}

void commandLines()
{
    const auto saveArgs = [](const char *name, std::initializer_list<const char *> args) {
        QByteArray bytes;
        for (const char *arg : args) {
            // A zero byte separates arguments and none follows the last, so it cannot be mistaken
            // for an extra empty argument.
            if (!bytes.isEmpty())
                bytes.append('\0');
            bytes.append(arg);
        }
        save(optionsDir, QString::fromLatin1(name), bytes);
    };
    saveArgs("run.args", {"picture.png", "-o", "out"});
    // Mixes the ways to write an option: value attached, after an equals sign, as the next
    // argument, and two letters joined. The double dash near the end lets a file name start with a
    // dash.
    saveArgs("all.args", {"-t40",
                          "--colors=16",
                          "-m",
                          "affine",
                          "-rd",
                          "-b",
                          "#10ff80",
                          "-w",
                          "levels.txt",
                          "--tileset",
                          "a.bin",
                          "--map=m.bin",
                          "--palette",
                          "p",
                          "--image",
                          "i.bmp",
                          "--tileset-bitmap",
                          "t.bmp",
                          "--threads",
                          "3",
                          "-q",
                          "--",
                          "-picture.png"});
    saveArgs("recommend.args", {"--recommend", "x.bmp"});
    saveArgs("help.args", {"-h"});
    saveArgs("version.args", {"--version"});
    // The first number does not fit 64 bits and the second is negative.
    saveArgs("bad-count.args", {"p.png", "-t", "99999999999999999999", "-c", "-5", "-o", "x"});
    saveArgs("bad-mode.args", {"p.png", "--mode=4bit-slow", "-o", "x"});
    saveArgs("unicode.args", {"\xC3\xA9t\xC3\xA9 \xF0\x9F\x96\xBC.png", "-o", "\xE2\x82\xAC"});
}

// Files a user may drop on the program by mistake, plain (no fuzz header), for bad-inputs.sh.
void badInputs(const QDir &dir)
{
    const QImage rgb = testImage(16, 16).convertToFormat(QImage::Format_RGB32);
    const QByteArray png = encode(testImage(64, 64), "png");
    const QByteArray jpeg = encode(testImage(64, 64).convertToFormat(QImage::Format_RGB32), "jpeg");
    const QByteArray gifBytes = gif(16, 16, 1, false);
    // Large enough that a cut at 0.3 % leaves the headers whole.
    const QByteArray bmp = encode(testImage(320, 240).convertToFormat(QImage::Format_RGB32), "bmp");
    const QByteArray tiff = encode(testImage(64, 64), "tiff");
    const QByteArray xbm = encode(testImage(64, 64), "xbm");
    // A text chunk after the header whose length field claims almost 2 GiB.
    const QByteArray textChunk = encode(rgb, "png").left(33) +
                                 QByteArray("\x7F\xFF\xFF\x00tEXt", 8) +
                                 QByteArray("Comment\0", 8) + QByteArray(500, 'x');
    // At four bytes a pixel this takes 256 MiB while it is encoded. The two one-bit pictures need
    // about 8 MiB each, and being a single colour they shrink to very small files that still
    // unpack to over 67 million pixels. 8200 is 8192 and one more cell of 8.
    QImage largest(8192, 8192, QImage::Format_RGB32);
    largest.fill(qRgb(30, 140, 220));
    QImage plainInside(8192, 8192, QImage::Format_Mono);
    plainInside.fill(0);
    QImage plainBeyond(8200, 8200, QImage::Format_Mono);
    plainBeyond.fill(0);

    save(dir, "ok.png", encode(rgb, "png"));
    save(dir, "empty.png", QByteArray());
    save(dir, "truncated.png", png.left(png.size() / 2));
    save(dir, "truncated.jpg", jpeg.left(jpeg.size() / 2));
    save(dir, "truncated.gif", gifBytes.left(gifBytes.size() / 2));
    save(dir, "header-only.png", png.left(33));
    // At 24 bits a pixel the file has 230454 bytes and 691 remain, the 54 bytes of headers and
    // less than one row.
    save(dir, "truncated.bmp", bmp.left(bmp.size() * 3 / 1000));
    save(dir, "truncated.tif", tiff.left(tiff.size() / 2));
    save(dir, "truncated.xbm", xbm.left(xbm.size() / 2));
    save(dir, "text-2gib.png", textChunk);
    save(dir, "largest-8192.png", encode(largest, "png", 80)); // quality 80: fast deflate
    save(dir, "words.png", "just some words\n");
    save(dir, "notes.txt", "just some words\n");
    save(dir, "archive.png",
         QByteArray("PK\x03\x04\x14\x00\x00\x00\x08\x00", 10) + QByteArray(64, 'z'));
    save(dir, "photo.bmp", encode(rgb, "jpeg"));
    save(dir, "bitmap.dib", encode(rgb, "bmp"));
    save(dir, "tiny-7x7.png", encode(testImage(7, 7), "png"));
    save(dir, "huge-20000.png", withPngSize(encode(rgb, "png"), 20000, 20000));
    save(dir, "huge-20000.bmp", withBmpSize(encode(rgb, "bmp"), 20000, 20000));
    save(dir, "huge-65000.jpg", withJpegSize(encode(rgb, "jpeg"), 65000, 65000));
    save(dir, "huge-screen.gif", gif(8, 8, 1, false, 65535, 65535));
    save(dir, "bomb-8192.png", encode(plainInside, "png"));
    save(dir, "bomb-8200.png", encode(plainBeyond, "png"));
    save(dir, "old.tga", tga(16, 16, 24, false, false));
    const QByteArray fullTga = tga(64, 64, 24, false);
    // Keeps the header and four rows of 192 bytes, then puts the footer of 26 bytes back, so the
    // file still ends like a complete one while 60 rows are gone.
    save(dir, "truncated.tga", fullTga.left(18 + 64 * 3 * 4) + fullTga.right(26)); // footer kept
    save(dir, "drawing.svg",
         "<svg xmlns='http://www.w3.org/2000/svg' width='24' height='16'>"
         "<rect width='24' height='16' fill='#204080'/></svg>");
    save(dir, "drawing.wmf", wmf());
    QByteArray damagedEmf = emf();
    // Steps over the header, the brush and the selection to the rectangle record, then over its
    // type. The claimed 4096 bytes exceed the whole file of 168.
    qToLittleEndian<quint32>(4096, damagedEmf.data() + 88 + 24 + 12 + 4); // the rectangle's size
    save(dir, "damaged.emf", damagedEmf);
    save(dir, QStringLiteral("été 画像 ok.png"), encode(rgb, "png"));
    save(dir, "levels-binary.txt", png.left(40));
    save(dir, "levels-wrong.txt", "0123\n45\n");
}

} // namespace

// Maps of every screenblock arrangement and affine square, flat ones wider than any screen, tile
// numbers near the limits, and data with long runs, a repeated block and none of either.
void gbaStreams()
{
    const auto saveMap = [](const char *name, int across, int down, int offsetTimes5, int switches,
                            int tiles) {
        QByteArray bytes;
        bytes.append(char(across - 1));
        bytes.append(char(down - 1));
        bytes.append(char(offsetTimes5));
        bytes.append(char(switches));
        // A map entry as the GBA's text backgrounds lay it out: ten bits of tile number, two flip
        // bits, four bits of palette. Cell 5 gives 0x5405. The tile count must stay at or below
        // 1024, or numbers would spill into the flip bits.
        for (int c = 0; c < across * down; ++c)
            put16(bytes, unsigned(c % tiles) | unsigned(c % 4) << 10 | unsigned(c % 16) << 12);
        save(gbaStreamsDir, QString::fromLatin1(name), bytes);
    };
    saveMap("text32x32.map", 30, 20, 0, 0, 600);
    saveMap("text64x32.map", 40, 3, 1, 0, 120);
    saveMap("text32x64.map", 3, 40, 0, 0, 120);
    saveMap("text64x64.map", 64, 64, 0, 0, 1000);
    saveMap("text-limit.map", 20, 20, 124, 0, 400);
    saveMap("text-flat-wide.map", 200, 2, 3, 1, 300);
    saveMap("affine-square.map", 100, 20, 1, 2, 200);
    saveMap("affine-flat.map", 130, 3, 0, 3, 250);
    saveMap("affine-limit.map", 10, 10, 11, 2, 200);

    QByteArray runs(600, char(7));
    runs.append(QByteArray(5, char(1)));
    runs.append(QByteArray(140, char(0)));
    save(gbaStreamsDir, QStringLiteral("runs.bin"), runs);
    // Mixed bytes without long runs. The second copy starts 4300 bytes after the first, so finding
    // it again means looking back that far, across a run of 4000 equal bytes.
    QByteArray block;
    for (int i = 0; i < 300; ++i)
        block.append(char((i * 73 + i / 7) % 251));
    save(gbaStreamsDir, QStringLiteral("repeated-block.bin"),
         block + QByteArray(4000, char(3)) + block);
    save(gbaStreamsDir, QStringLiteral("one-byte.bin"), QByteArray(1, char(9)));
}

int main(int argc, char *argv[])
{
    // Qt looks for its image format plugins along the application's library paths, so this object
    // has to exist before the first picture is encoded.
    QCoreApplication app(argc, argv);
    if (argc == 3 && std::strcmp(argv[1], "--bad-inputs") == 0) {
        const QDir dir(QString::fromLocal8Bit(argv[2]));
        // Makes the folder itself along with any missing parents, and succeeds when it is already
        // there.
        if (!dir.mkpath(QStringLiteral("."))) {
            std::fprintf(stderr, "makecorpus: cannot make %s\n", argv[2]);
            return 1;
        }
        badInputs(dir);
        return 0;
    }
    if (argc != 2) {
        std::fprintf(stderr, "usage: makecorpus OUTPUT_FOLDER | makecorpus --bad-inputs FOLDER\n");
        return 2;
    }
    const QDir root(QString::fromLocal8Bit(argv[1]));
    // These names must match the ones given to the folder variables below, because save expects
    // its folder to exist.
    for (const char *name : {"fuzz_picture", "fuzz_weights", "fuzz_options", "fuzz_job",
                             "fuzz_tilephase", "fuzz_gbastreams"}) {
        if (!root.mkpath(QString::fromLatin1(name))) {
            std::fprintf(stderr, "makecorpus: cannot make %s\n", name);
            return 1;
        }
    }
    // A QDir left at its default means the current directory, so a generator run before its
    // variable is set would scatter its seeds there.
    pictureDir = QDir(root.filePath(QStringLiteral("fuzz_picture")));
    weightsDir = QDir(root.filePath(QStringLiteral("fuzz_weights")));
    optionsDir = QDir(root.filePath(QStringLiteral("fuzz_options")));
    jobDir = QDir(root.filePath(QStringLiteral("fuzz_job")));
    tilePhaseDir = QDir(root.filePath(QStringLiteral("fuzz_tilephase")));
    gbaStreamsDir = QDir(root.filePath(QStringLiteral("fuzz_gbastreams")));
    pictures();
    weights();
    commandLines();
    jobs();
    tilePhases();
    gbaStreams();
    std::printf("makecorpus: %d files\n", written);
    return 0;
}
