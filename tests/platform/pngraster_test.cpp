// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers
//
// The short way from PNG files to the raster gives the general loader's raster, or hands over.

#include "platform/pictureloader.h"
#include "platform/pngraster.h"
#include "support/workerpool.h"

#include <QBuffer>
#include <QImage>
#include <QImageWriter>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <cstring>
#include <random>
#include <thread>

namespace {

QByteArray pngBytes(const QImage &image, int compression = -1)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    if (compression >= 0)
        writer.setCompression(compression);
    EXPECT_TRUE(writer.write(image)) << writer.errorString().toStdString();
    return bytes;
}

bool shortWay(const QByteArray &bytes, int threads, Raster15 &raster)
{
    return readPngRaster(reinterpret_cast<const uint8_t *>(bytes.constData()), size_t(bytes.size()),
                         threads, raster);
}

class PngRasterTest : public ::testing::Test
{
protected:
    // What the general loader makes of the bytes; false when it refuses them.
    bool load(const QByteArray &bytes, Raster15 &raster)
    {
        const QString name = m_dir.filePath(QStringLiteral("p%1.png").arg(m_files++));
        QFile file(name);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        file.close();
        try {
            raster = loadPictureRaster(name);
            return true;
        } catch (const PictureError &) {
            return false;
        }
    }

    // The short way either hands over or gives exactly what the loader gives, which must then
    // accept the file.
    void expectSameOrHandedOver(const QByteArray &bytes, const std::string &what)
    {
        Raster15 fast;
        if (!shortWay(bytes, 2, fast))
            return;
        Raster15 general;
        ASSERT_TRUE(load(bytes, general)) << what << ": decoded a file the loader refuses";
        EXPECT_EQ(fast.words, general.words) << what;
    }

    QTemporaryDir m_dir;
    int m_files = 0;
};

QImage smoothPicture(int width, int height, QImage::Format format)
{
    QImage image(width, height, QImage::Format_ARGB32);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x)
            image.setPixel(
                x, y,
                qRgba((x * 7 + y) & 0xFF, (y * 5) & 0xFF, (x * y) & 0xFF, (x * 13 + y * 3) & 0xFF));
    }
    return image.convertToFormat(format);
}

QImage indexedPicture(int width, int height, int colours, bool alpha)
{
    QImage image(width, height, QImage::Format_Indexed8);
    QList<QRgb> table;
    for (int i = 0; i < colours; ++i)
        table << qRgba(i * 37 & 0xFF, i * 91 & 0xFF, 255 - i, alpha ? i * 255 / colours : 255);
    image.setColorTable(table);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, uint((x * 3 + y * 5) % colours));
    }
    return image;
}

TEST_F(PngRasterTest, GivesTheLoadersRasterForTheKindsItTakes)
{
    struct Case
    {
        const char *what;
        QImage image;
        int compression;
    };
    const Case cases[] = {
        {"truecolour", smoothPicture(17, 9, QImage::Format_RGB32), -1},
        {"truecolour, stored", smoothPicture(64, 40, QImage::Format_RGB32), 0},
        {"truecolour with alpha", smoothPicture(33, 24, QImage::Format_ARGB32), -1},
        {"2 colours (1 bit)", indexedPicture(19, 16, 2, false), -1},
        {"4 colours (2 bits)", indexedPicture(21, 8, 4, false), -1},
        {"16 colours with alpha (4 bits)", indexedPicture(30, 17, 16, true), -1},
        {"200 colours with alpha", indexedPicture(40, 40, 200, true), -1},
    };
    for (const Case &c : cases) {
        const QByteArray bytes = pngBytes(c.image, c.compression);
        Raster15 general;
        ASSERT_TRUE(load(bytes, general)) << c.what;
        for (int threads : {1, 2}) {
            Raster15 fast;
            ASSERT_TRUE(shortWay(bytes, threads, fast)) << c.what;
            EXPECT_EQ(fast.width, general.width) << c.what;
            EXPECT_EQ(fast.height, general.height) << c.what;
            EXPECT_EQ(fast.words, general.words) << c.what << ", " << threads << " threads";
        }
    }
}

TEST_F(PngRasterTest, HandsOverOtherKinds)
{
    QImage interlacedSource = smoothPicture(24, 24, QImage::Format_RGB32);
    const QImage others[] = {
        smoothPicture(24, 16, QImage::Format_Grayscale8),
        smoothPicture(24, 16, QImage::Format_RGBA64),
        smoothPicture(7, 16, QImage::Format_RGB32), // narrower than a cell
    };
    for (const QImage &image : others) {
        Raster15 raster;
        EXPECT_FALSE(shortWay(pngBytes(image), 2, raster)) << image.format();
        EXPECT_EQ(raster.width, 0);
    }
    Raster15 raster;
    EXPECT_FALSE(shortWay(QByteArray("GIF89a and nothing else"), 2, raster));
    EXPECT_FALSE(shortWay(QByteArray(), 2, raster));
}

// A picture larger than the ring of rows between the two threads, compressed enough for the
// second thread to take part.
TEST_F(PngRasterTest, ThreadsGiveTheSameRaster)
{
    const QByteArray bytes = pngBytes(smoothPicture(640, 480, QImage::Format_RGB32));
    Raster15 one, two;
    ASSERT_TRUE(shortWay(bytes, 1, one));
    for (int round = 0; round < 20; ++round) {
        ASSERT_TRUE(shortWay(bytes, 2, two));
        ASSERT_EQ(two.words, one.words) << round;
    }
    Raster15 general;
    ASSERT_TRUE(load(bytes, general));
    EXPECT_EQ(one.words, general.words);

    // The second thread may come late or not at all; here the helpers are held by another
    // caller's job, and the first thread unfilters whenever the ring is full.
    std::atomic<bool> holding{false}, release{false};
    std::thread other([&] {
        workerpool::run(2, [&](int index) {
            if (index != 0)
                return;
            holding = true;
            while (!release)
                std::this_thread::yield();
        });
    });
    while (!holding)
        std::this_thread::yield();
    Raster15 alone;
    const bool decoded = shortWay(bytes, 2, alone);
    release = true;
    other.join();
    ASSERT_TRUE(decoded);
    EXPECT_EQ(alone.words, one.words);
}

// A PNG file of 8-bit truecolour pixels (with alpha when channels is 4), each row filtered with
// the type that filterOf gives it.
template <typename FilterOf>
QByteArray filteredPng(int width, int height, int channels, const std::vector<uint8_t> &pixels,
                       FilterOf filterOf)
{
    const size_t rowBytes = size_t(width) * size_t(channels);
    std::vector<uint8_t> data;
    for (int y = 0; y < height; ++y) {
        const uint8_t *row = pixels.data() + size_t(y) * rowBytes;
        const uint8_t *up = y > 0 ? row - rowBytes : nullptr;
        const int type = filterOf(y);
        data.push_back(uint8_t(type));
        for (size_t i = 0; i < rowBytes; ++i) {
            const int a = i >= size_t(channels) ? row[i - size_t(channels)] : 0;
            const int b = up ? up[i] : 0;
            const int c = up && i >= size_t(channels) ? up[i - size_t(channels)] : 0;
            const int p = a + b - c;
            const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
            const int paeth = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
            const int predicted[] = {0, a, b, (a + b) / 2, paeth};
            data.push_back(uint8_t(row[i] - predicted[type]));
        }
    }
    uLongf packedSize = compressBound(uLong(data.size()));
    std::vector<uint8_t> packed(packedSize);
    EXPECT_EQ(compress2(packed.data(), &packedSize, data.data(), uLong(data.size()), 6), Z_OK);
    QByteArray png("\x89PNG\r\n\x1a\n", 8);
    const auto chunk = [&png](const char *type, const uint8_t *body, uint32_t length) {
        QByteArray c(type, 4);
        c.append(reinterpret_cast<const char *>(body), int(length));
        for (int shift = 24; shift >= 0; shift -= 8)
            png.append(char(length >> shift));
        png.append(c);
        const uint32_t crc =
            uint32_t(crc32(0, reinterpret_cast<const Bytef *>(c.constData()), uInt(c.size())));
        for (int shift = 24; shift >= 0; shift -= 8)
            png.append(char(crc >> shift));
    };
    const uint8_t header[13] = {uint8_t(width >> 24), uint8_t(width >> 16), uint8_t(width >> 8),
                                uint8_t(width), uint8_t(height >> 24), uint8_t(height >> 16),
                                uint8_t(height >> 8), uint8_t(height), 8,
                                uint8_t(channels == 4 ? 6 : 2), 0, 0, 0};
    chunk("IHDR", header, 13);
    chunk("IDAT", packed.data(), uint32_t(packedSize));
    chunk("IEND", nullptr, 0);
    return png;
}

// Rows filtered every way, in runs that the unfiltering takes two rows at a time (Paeth after
// Paeth) and in runs that it does not, on noise (every choice of the Paeth predictor) and widths
// with and without a last partial cell; the large picture's pairs also cross the ring's end.
TEST_F(PngRasterTest, EveryFilterSequenceGivesTheLoadersRaster)
{
    struct Case
    {
        const char *what;
        int width, height, channels;
        int (*filterOf)(int y);
    };
    const Case cases[] = {
        {"all Paeth, odd rows", 17, 9, 3, [](int) { return 4; }},
        {"all Paeth, alpha", 9, 16, 4, [](int) { return 4; }},
        {"Paeth one row in two", 8, 12, 3, [](int y) { return y % 2 ? 4 : 1; }},
        {"Paeth runs of three", 33, 17, 4, [](int y) { return y % 4 == 3 ? 2 : 4; }},
        {"every type in turn", 24, 20, 3, [](int y) { return y % 5; }},
        {"a scrambled mix", 31, 23, 4, [](int y) { return (y * 7 + y / 3) % 5; }},
        {"all Paeth, past the ring", 640, 300, 3, [](int) { return 4; }},
    };
    std::mt19937 random(11);
    for (const Case &c : cases) {
        std::vector<uint8_t> pixels(size_t(c.width) * size_t(c.height) * size_t(c.channels));
        for (size_t i = 0; i < pixels.size(); ++i)
            pixels[i] = i % 3 == 0 ? uint8_t(random()) : uint8_t(i / 7 + (random() & 7));
        const QByteArray bytes = filteredPng(c.width, c.height, c.channels, pixels, c.filterOf);
        Raster15 general;
        ASSERT_TRUE(load(bytes, general)) << c.what;
        for (int threads : {1, 2}) {
            Raster15 fast;
            ASSERT_TRUE(shortWay(bytes, threads, fast)) << c.what;
            EXPECT_EQ(fast.words, general.words) << c.what << ", " << threads << " threads";
            EXPECT_EQ(fast.lowBits, general.lowBits) << c.what << ", " << threads << " threads";
        }
    }
}

// Cut or changed files never take the short way to a raster of their own: the checksums, the
// chunk structure and the stream's own checks send them to the loader, which decides.
TEST_F(PngRasterTest, DamagedFilesAreHandedOverOrDecodedAlike)
{
    const QByteArray sources[] = {pngBytes(smoothPicture(17, 9, QImage::Format_ARGB32)),
                                  pngBytes(indexedPicture(19, 16, 16, true))};
    std::mt19937 random(3);
    for (const QByteArray &bytes : sources) {
        for (int length = 8; length < bytes.size(); ++length) {
            Raster15 raster;
            EXPECT_FALSE(shortWay(bytes.left(length), 2, raster)) << "cut to " << length;
        }
        for (int at = 8; at < bytes.size(); ++at) {
            QByteArray changed = bytes;
            changed[at] = char(changed[at] ^ (1 << (random() % 8)));
            expectSameOrHandedOver(changed, "byte " + std::to_string(at) + " changed");
        }
        // Bytes after the end chunk are not read by either.
        expectSameOrHandedOver(bytes + QByteArray("trailing"), "trailing bytes");
    }
}

// The picture data's zlib header made cmf and flg (flg's check bits set to match), the chunk's
// CRC made right again.
QByteArray withZlibHeader(QByteArray png, uint8_t cmf, uint8_t flg)
{
    flg = uint8_t((flg & ~31) + (31 - (uint32_t(cmf) << 8 | (flg & ~31)) % 31) % 31);
    const auto bigEndian = [&](int at) {
        return uint32_t(uint8_t(png[at])) << 24 | uint32_t(uint8_t(png[at + 1])) << 16 |
               uint32_t(uint8_t(png[at + 2])) << 8 | uint8_t(png[at + 3]);
    };
    for (int at = 8; at + 12 <= png.size(); at += 12 + int(bigEndian(at))) {
        if (std::memcmp(png.constData() + at + 4, "IDAT", 4) != 0)
            continue;
        const uint32_t length = bigEndian(at);
        png[at + 8] = char(cmf);
        png[at + 9] = char(flg);
        const uint32_t crc = uint32_t(
            crc32(0, reinterpret_cast<const Bytef *>(png.constData() + at + 4), length + 4));
        for (int i = 0; i < 4; ++i)
            png[at + 8 + int(length) + i] = char(crc >> (24 - 8 * i));
        break;
    }
    return png;
}

// Headers that zlib refuses even where another inflater would take them.
TEST_F(PngRasterTest, ZlibHeadersAsZlibTakesThem)
{
    const QByteArray bytes = pngBytes(smoothPicture(64, 40, QImage::Format_RGB32));
    Raster15 raster;
    EXPECT_TRUE(shortWay(withZlibHeader(bytes, 0x78, 0x9C), 2, raster)); // as it was
    expectSameOrHandedOver(withZlibHeader(bytes, 0x18, 0x00), "a 512-byte window");
    EXPECT_FALSE(shortWay(withZlibHeader(bytes, 0x88, 0x9C), 2, raster)) << "a 64 KiB window";
    EXPECT_FALSE(shortWay(withZlibHeader(bytes, 0xF8, 0x9C), 2, raster)) << "a 4 GiB window";
    EXPECT_FALSE(shortWay(withZlibHeader(bytes, 0x78, 0xBC), 2, raster)) << "a preset dictionary";
    EXPECT_FALSE(shortWay(withZlibHeader(bytes, 0x77, 0x9C), 2, raster)) << "not deflate";
}

} // namespace
