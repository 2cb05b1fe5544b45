// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers
//
// What users drop on the program by mistake: headers that claim enormous pictures, small files
// that decode to large ones, files that are no picture files at all, and awkward names.

#include "platform/pictureloader.h"

#include "picturetest_util.h"
#include "tests/forms/addresslimit.h"

#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>

namespace {

using picturetest::crc32;
using picturetest::littleEndian;
using picturetest::wmfRedLeft;

QByteArray encode(const QImage &image, const char *format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(QImageWriter(&buffer, format).write(image)) << format;
    return bytes;
}

QImage smallPicture()
{
    QImage image(16, 16, QImage::Format_RGB32);
    image.fill(qRgb(200, 40, 90));
    return image;
}

// Real small files whose headers claim another size: what a damaged download or a hostile file
// looks like. Nothing after the header could fill such a picture.
QByteArray bmpClaiming(int32_t width, int32_t height)
{
    QByteArray b = encode(smallPicture(), "bmp");
    qToLittleEndian<qint32>(width, b.data() + 18);
    qToLittleEndian<qint32>(height, b.data() + 22);
    return b;
}

QByteArray pngClaiming(uint32_t width, uint32_t height)
{
    QByteArray b = encode(smallPicture(), "png");
    qToBigEndian<quint32>(width, b.data() + 16);
    qToBigEndian<quint32>(height, b.data() + 20);
    qToBigEndian<quint32>(crc32(b.mid(12, 17)), b.data() + 29);
    return b;
}

QByteArray jpegClaiming(unsigned width, unsigned height)
{
    QByteArray b = encode(smallPicture(), "jpeg");
    const qsizetype frame = b.indexOf(QByteArray("\xFF\xC0", 2));
    EXPECT_GE(frame, 0);
    qToBigEndian<quint16>(quint16(height), b.data() + frame + 5);
    qToBigEndian<quint16>(quint16(width), b.data() + frame + 7);
    return b;
}

// A GIF of 8 x 8 frames on a logical screen of the given size: Qt decodes the whole screen.
QByteArray gifWithScreen(uint16_t width, uint16_t height, int frames = 1)
{
    QByteArray b("GIF89a");
    const auto put16 = [&b](unsigned v) { b.append(char(v & 0xFF)).append(char(v >> 8)); };
    put16(width);
    put16(height);
    b.append("\x80\x00\x00", 3); // a global table of two colours
    b.append("\x00\x00\x00\xFF\xFF\xFF", 6);
    // Minimum code size 2: clear (4), 64 times colour 1 each after a clear, end (5), 3-bit codes.
    QByteArray data;
    uint32_t bits = 0;
    int count = 0;
    const auto code = [&](unsigned c) {
        bits |= c << count;
        count += 3;
        for (; count >= 8; count -= 8, bits >>= 8)
            data.append(char(bits & 0xFF));
    };
    for (int i = 0; i < 64; ++i) {
        code(4);
        code(1);
    }
    code(5);
    if (count > 0)
        data.append(char(bits & 0xFF));
    for (int frame = 0; frame < frames; ++frame) {
        b.append(char(0x2C));
        put16(0);
        put16(0);
        put16(8);
        put16(8);
        b.append(char(0));
        b.append(char(2)).append(char(data.size())).append(data).append(char(0));
    }
    return b.append(char(0x3B));
}

// An EMF of 32 x 32 device pixels with one filled rectangle; the header's description fields as
// given. extraRecordBytes > 0 makes the rectangle record claim more bytes than the file holds.
QByteArray emfRect(uint32_t descriptionLength, uint32_t descriptionOffset,
                   uint32_t extraRecordBytes)
{
    QByteArray b;
    const auto put32 = [&b](uint32_t v) {
        for (int i = 0; i < 4; ++i)
            b.append(char((v >> (8 * i)) & 0xFF));
    };
    const uint32_t total = 88 + 24 + 12 + 24 + 20;
    for (uint32_t v :
         {1u, 88u, 0u, 0u, 31u, 31u, 0u, 0u, 846u, 846u, 0x464D4520u, 0x10000u, total, 5u})
        put32(v);
    put32(2); // two handles, no reserved bits
    put32(descriptionLength);
    put32(descriptionOffset);
    for (uint32_t v : {0u, 1024u, 768u, 320u, 240u})
        put32(v);
    for (uint32_t v : {39u, 24u, 1u, 0u, 0x0030A0F0u, 0u}) // CreateBrushIndirect
        put32(v);
    for (uint32_t v : {37u, 12u, 1u}) // SelectObject
        put32(v);
    for (uint32_t v : {43u, 24u + extraRecordBytes, 2u, 2u, 28u, 20u}) // Rectangle
        put32(v);
    for (uint32_t v : {14u, 20u, 0u, 16u, 20u}) // EOF
        put32(v);
    return b;
}

// A picture whose colours change everywhere, so that a decoder's fill-in does not pass for it.
QImage photo(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, qRgb((x * 4) & 0xFF, (y * 5) & 0xFF, ((x + y) * 3) & 0xFF));
    }
    return image;
}

QByteArray progressiveJpeg(const QImage &image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setProgressiveScanWrite(true);
    EXPECT_TRUE(writer.write(image));
    return bytes;
}

// A JPEG with a small JPEG in an APP1 segment before its own tables, where cameras keep their
// thumbnail: an end marker long before the picture's own.
QByteArray jpegWithThumbnail(const QByteArray &jpeg)
{
    const QByteArray payload = QByteArray("Exif\0\0", 6) + encode(smallPicture(), "jpeg");
    const int length = int(payload.size()) + 2;
    const QByteArray segment = QByteArray("\xFF\xE1", 2) + char(length >> 8) + char(length & 0xFF);
    return jpeg.left(2) + segment + payload + jpeg.mid(2);
}

// A 16 x 16 BMP of 8 bits a pixel in run-length encoding: each row one run of colour 1 and an
// end of row, then the end of the picture.
QByteArray bmpRle8()
{
    QByteArray data;
    for (int y = 0; y < 16; ++y)
        data.append("\x10\x01\x00\x00", 4);
    data.append("\x00\x01", 2);
    const uint32_t dataOffset = 14 + 40 + 2 * 4;
    QByteArray b = "BM" + littleEndian(dataOffset + uint32_t(data.size()), 4) + littleEndian(0, 4) +
                   littleEndian(dataOffset, 4);
    b += littleEndian(40, 4) + littleEndian(16, 4) + littleEndian(16, 4) + littleEndian(1, 2) +
         littleEndian(8, 2) + littleEndian(1, 4) + littleEndian(uint32_t(data.size()), 4);
    b += littleEndian(2835, 4) + littleEndian(2835, 4) + littleEndian(2, 4) + littleEndian(2, 4);
    b += littleEndian(0, 4) + littleEndian(0x00F0A030, 4); // black, then a colour
    return b + data;
}

// The largest picture that is accepted, in a file of 900 kB.
QByteArray largestPng()
{
    QImage image(8192, 8192, QImage::Format_RGB32);
    image.fill(qRgb(30, 140, 220));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    writer.setQuality(80); // fast deflate: a second rather than ten
    EXPECT_TRUE(writer.write(image));
    return bytes;
}

// The PNG signature and header of a 16 x 16 picture, then a chunk of this type whose length
// field claims almost 2 GiB, of which the file holds 400 bytes.
QByteArray pngWithChunkClaiming2GiB(const char *type)
{
    const QByteArray png = encode(smallPicture(), "png");
    return png.left(33) + QByteArray("\x7F\xFF\xFF\x00", 4) + QByteArray(type, 4) +
           QByteArray("Comment\0", 8) + QByteArray(400, 'x');
}

// This process's highest resident memory so far, in bytes.
qint64 peakResidentBytes()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return qint64(usage.ru_maxrss) * 1024;
}

// This process's address space in bytes, from /proc.
qint64 addressSpaceBytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmSize:"))
            return line.mid(7).trimmed().split(' ').first().toLongLong() * 1024;
    }
    return -1;
}

class FuzzFindingsTest : public picturetest::PictureFilesTest
{
};

TEST_F(FuzzFindingsTest, ClaimedSizesBeyondTheLimitsAreRefusedFromTheHeader)
{
    struct Case
    {
        const char *name;
        const char *fileName;
        QByteArray bytes;
        const char *size; // as the message gives it
    };
    const Case cases[] = {
        // Qt's BMP reader gives no size for these; its decoder would then only say "damaged".
        {"BMP 20000 x 20000", "huge.bmp", bmpClaiming(20000, 20000), "20000 x 20000"},
        {"top-down BMP", "tall.bmp", bmpClaiming(4000, -40000), "4000 x 40000"},
        {"BMP 40000 x 8", "wide.bmp", bmpClaiming(40000, 8), "40000 x 8"},
        {"PNG 20000 x 20000", "huge.png", pngClaiming(20000, 20000), "20000 x 20000"},
        {"JPEG 65000 x 65000", "huge.jpg", jpegClaiming(65000, 65000), "65000 x 65000"},
        // The frame is small; the screen that Qt decodes into is not.
        {"GIF screen 65535 x 65535", "screen.gif", gifWithScreen(65535, 65535), "65535 x 65535"},
        {"GIF screen 9000 x 9000", "screen9000.gif", gifWithScreen(9000, 9000), "9000 x 9000"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString fileName = write(QString::fromLatin1(c.fileName), c.bytes);
        QElapsedTimer timer;
        timer.start();
        const QString message = errorOf(fileName);
        EXPECT_EQ(message.toStdString(),
                  QStringLiteral("Cannot load \"%1\": the picture is %2 pixels; Brickweave accepts "
                                 "pictures of at most 64 megapixels (32768 pixels a side).")
                      .arg(fileName, QLatin1String(c.size))
                      .toStdString());
        // Refused before decoding, so at once.
        EXPECT_LT(timer.elapsed(), 2000);
    }
}

TEST_F(FuzzFindingsTest, SmallFilesThatDecodeLargeLoadWithinTheLimitsAndAreRefusedBeyondThem)
{
    // One-bit PNGs compress a plain picture to almost nothing.
    QImage inside(4096, 4096, QImage::Format_Mono);
    inside.fill(1);
    const QByteArray insideBytes = encode(inside, "png");
    EXPECT_LT(insideBytes.size(), 100000);
    const Raster15 raster = loadPictureRaster(write(QStringLiteral("bomb.png"), insideBytes));
    EXPECT_EQ(raster.width, 4096);
    EXPECT_EQ(raster.height, 4096);

    QImage beyond(8200, 8200, QImage::Format_Mono);
    beyond.fill(0);
    const QString fileName = write(QStringLiteral("bigbomb.png"), encode(beyond, "png"));
    EXPECT_TRUE(errorOf(fileName).contains(QLatin1String("the picture is 8200 x 8200 pixels;")));
}

TEST_F(FuzzFindingsTest, BmpFilesNamedDibLoad)
{
    const Raster15 raster =
        loadPictureRaster(write(QStringLiteral("picture.dib"), encode(smallPicture(), "bmp")));
    ASSERT_EQ(raster.width, 16);
    ASSERT_EQ(raster.height, 16);
    EXPECT_EQ(raster.words[0], uint16_t((200 / 8) << 10 | (40 / 8) << 5 | (90 / 8)));
}

TEST_F(FuzzFindingsTest, PipesAndDevicesAreRefusedWithoutWaiting)
{
    const QString fifo = m_dir.filePath(QStringLiteral("pipe.png"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    for (const QString &fileName :
         {fifo, QStringLiteral("/dev/zero"), QStringLiteral("/dev/null")}) {
        SCOPED_TRACE(fileName.toStdString());
        EXPECT_EQ(errorOf(fileName).toStdString(),
                  QStringLiteral("Cannot load \"%1\": it is not an ordinary file.")
                      .arg(fileName)
                      .toStdString());
    }
}

TEST_F(FuzzFindingsTest, NamesWithSpacesAndNonAsciiCharactersLoadAndAreQuotedWhole)
{
    ASSERT_TRUE(QDir(m_dir.path()).mkpath(QStringLiteral("my pictures/Ordner ä")));
    const QString name = QStringLiteral("my pictures/Ordner ä/été 画像 \U0001F5BC.png");
    const QString fileName = write(name, encode(smallPicture(), "png"));
    EXPECT_EQ(loadPictureRaster(fileName).width, 16);

    // The message is UTF-8 inside the exception and comes back whole.
    const QString missing = m_dir.filePath(QStringLiteral("my pictures/Ordner ä/fehlt ß.png"));
    EXPECT_EQ(
        errorOf(missing).toStdString(),
        QStringLiteral("Cannot load \"%1\": the file does not exist.").arg(missing).toStdString());
    // A picture file with a misleading name still loads by its contents.
    const QString misnamed = write(QStringLiteral("photo.txt"), encode(smallPicture(), "jpeg"));
    EXPECT_EQ(loadPictureRaster(misnamed).height, 16);
}

TEST_F(FuzzFindingsTest, MetafileWhoseHeaderOverstatesItsLargestRecordLoads)
{
    if (!hasMetafileSupport())
        GTEST_SKIP() << "built without metafile support";
    const picturetest::DrawingApplication app;
    const QString honest = write(QStringLiteral("honest.wmf"), wmfRedLeft(8));
    const QString damaged = write(QStringLiteral("damaged.wmf"), wmfRedLeft(0x7FFFFFFF));
    loadPictureRaster(honest); // fonts and plugins are loaded before the limit

    // With 4 GiB asked for in advance, the reader would fail where memory is not promised
    // lazily; an address space limit stands in for such a system.
    const qint64 used = addressSpaceBytes();
    ASSERT_GT(used, 0);
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_AS, &old), 0);
    rlimit limited = old;
    limited.rlim_cur = rlim_t(used + (1LL << 30));
    ASSERT_EQ(setrlimit(RLIMIT_AS, &limited), 0);
    QString error;
    Raster15 raster;
    try {
        raster = loadPictureRaster(damaged);
    } catch (const PictureError &e) {
        error = QString::fromStdString(e.message());
    }
    setrlimit(RLIMIT_AS, &old);
    ASSERT_TRUE(error.isEmpty()) << error.toStdString();
    ASSERT_EQ(raster.width, 40);
    ASSERT_EQ(raster.height, 24);
    EXPECT_EQ(raster.row(8)[4], 0x7C00);  // red
    EXPECT_EQ(raster.row(8)[24], 0x0000); // black
}

TEST_F(FuzzFindingsTest, NameThatIsNotUtf8IsExplained)
{
    // A Latin-1 name: the byte 0xE9 alone is no UTF-8.
    const QByteArray raw = QFile::encodeName(m_dir.path()) + "/caf\xE9.png";
    {
        QFile file;
        const int fd = ::open(raw.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(file.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle));
        file.write(encode(smallPicture(), "png"));
    }
    const QString asQtSeesIt = QFile::decodeName(raw);
    ASSERT_TRUE(asQtSeesIt.contains(QChar::ReplacementCharacter));
    EXPECT_EQ(errorOf(asQtSeesIt).toStdString(),
              QStringLiteral("Cannot load \"%1\": its name is not valid UTF-8 text, so the file "
                             "cannot be found under it; rename the file.")
                  .arg(asQtSeesIt)
                  .toStdString());
}

TEST_F(FuzzFindingsTest, DamagedEmfRecordsAreRefusedAndStrayHeaderPartsIgnored)
{
    if (!hasMetafileSupport())
        GTEST_SKIP() << "built without metafile support";
    const picturetest::DrawingApplication app;
    struct Case
    {
        const char *name;
        QByteArray bytes;
        bool loads;
    };
    const Case cases[] = {
        {"sound", emfRect(0, 0, 0), true},
        // The description is metadata: one that points outside the header is left out.
        {"description past the header", emfRect(0, 126, 0), true},
        {"description at the file's end", emfRect(0, 168, 0), true},
        {"description longer than the file", emfRect(0x4000, 88, 0), true},
        {"record running past the end", emfRect(0, 0, 4096), false},
        {"record of an odd size", emfRect(0, 0, 2), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString fileName = write(QStringLiteral("drawing.emf"), c.bytes);
        if (!c.loads) {
            EXPECT_EQ(
                errorOf(fileName).toStdString(),
                QStringLiteral("Cannot load \"%1\": its contents are damaged or incomplete and "
                               "cannot be decoded.")
                    .arg(fileName)
                    .toStdString());
            continue;
        }
        const Raster15 raster = loadPictureRaster(fileName);
        ASSERT_EQ(raster.width, 32);
        EXPECT_EQ(raster.row(10)[10], uint16_t((0xF0 / 8) << 10 | (0xA0 / 8) << 5 | (0x30 / 8)));
    }
}

TEST_F(FuzzFindingsTest, PicturesWhoseDataEndsEarlyAreRefusedAndWholeOnesLoad)
{
    const QImage picture = photo(64, 48);
    const QByteArray bmp = encode(picture, "bmp");
    // Large enough for half the file to lie well inside the picture data.
    const QImage large = photo(320, 240);
    const QByteArray largeBmp = encode(large, "bmp");
    const QByteArray bmp8 = encode(picture.convertToFormat(QImage::Format_Indexed8), "bmp");
    const QByteArray rle = bmpRle8();
    const QByteArray jpeg = encode(large, "jpeg");
    const QByteArray progressive = progressiveJpeg(large);
    const QByteArray withThumbnail = jpegWithThumbnail(jpeg);
    const QByteArray gif = gifWithScreen(16, 16);
    const QByteArray twoFrames = gifWithScreen(16, 16, 2);
    const QByteArray xbm = encode(picture, "xbm");
    const QByteArray png = encode(picture, "png");
    const auto half = [](const QByteArray &bytes) { return bytes.left(bytes.size() / 2); };
    struct Case
    {
        const char *name;
        const char *fileName;
        QByteArray bytes;
        int width; // 0: refused as damaged
        int height;
    };
    const Case cases[] = {
        {"BMP", "p.bmp", bmp, 64, 48},
        {"BMP cut to 0.3 % of its bytes", "p.bmp", largeBmp.left(largeBmp.size() * 3 / 1000), 0, 0},
        {"BMP without its last byte", "p.bmp", bmp.chopped(1), 0, 0},
        {"8-bit BMP cut in half", "p.bmp", half(bmp8), 0, 0},
        {"run-length BMP", "rle.bmp", rle, 16, 16},
        {"run-length BMP cut in half", "rle.bmp", half(rle), 0, 0},
        {"JPEG", "p.jpg", jpeg, 320, 240},
        {"JPEG with bytes after its end marker", "p.jpg",
         jpeg + QByteArray("\xFF\x00 an uploader's padding") + QByteArray(512, 'j'), 320, 240},
        {"JPEG cut in half", "p.jpg", half(jpeg), 0, 0},
        {"JPEG without its end marker", "p.jpg", jpeg.chopped(2), 0, 0},
        {"progressive JPEG", "p.jpg", progressive, 320, 240},
        {"progressive JPEG cut in half", "p.jpg", half(progressive), 0, 0},
        {"JPEG with a thumbnail", "t.jpg", withThumbnail, 320, 240},
        {"JPEG with a thumbnail, cut after it", "t.jpg",
         withThumbnail.left(withThumbnail.size() - jpeg.size() / 2), 0, 0},
        {"GIF", "p.gif", gif, 16, 16},
        {"GIF of two frames", "p.gif", twoFrames, 16, 16},
        {"GIF without its trailer", "p.gif", gif.chopped(1), 0, 0},
        {"GIF cut in its picture data", "p.gif", half(gif), 0, 0},
        {"GIF whose second frame is cut", "p.gif", twoFrames.chopped(10), 0, 0},
        {"XBM", "p.xbm", xbm, 64, 48},
        {"XBM cut in half", "p.xbm", half(xbm), 0, 0},
        {"PNG without its end chunk", "p.png", png.chopped(12), 0, 0},
        {"PNG cut in its picture data", "p.png", half(png), 0, 0},
        // libtiff refuses these itself; kept here so that it stays so.
        {"TIFF cut in half", "p.tif", half(encode(picture, "tiff")), 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString fileName = write(QString::fromLatin1(c.fileName), c.bytes);
        if (c.width == 0) {
            EXPECT_EQ(errorOf(fileName).toStdString(),
                      QStringLiteral("Cannot load \"%1\": the picture is damaged or incomplete and "
                                     "cannot be decoded.")
                          .arg(fileName)
                          .toStdString());
            continue;
        }
        const Raster15 raster = loadPictureRaster(fileName);
        EXPECT_EQ(raster.width, c.width);
        EXPECT_EQ(raster.height, c.height);
    }
}

TEST_F(FuzzFindingsTest, TextChunkClaimingGigabytesIsRefusedWithoutAllocatingThem)
{
    for (const char *type : {"tEXt", "zTXt", "iTXt"}) {
        SCOPED_TRACE(type);
        const QString fileName = write(QStringLiteral("text.png"), pngWithChunkClaiming2GiB(type));
        const qint64 peakBefore = peakResidentBytes();
        EXPECT_EQ(errorOf(fileName).toStdString(),
                  QStringLiteral("Cannot load \"%1\": the picture is damaged or incomplete and "
                                 "cannot be decoded.")
                      .arg(fileName)
                      .toStdString());
        // libpng would take what the length claims before reading it.
        EXPECT_LT(peakResidentBytes() - peakBefore, qint64(64) << 20);
    }
}

TEST_F(FuzzFindingsTest, ShortageOfMemoryIsSaidWithThePictureSize)
{
    // One decodes straight into a 32-bit picture, the other into one bit a pixel and needs the
    // 32-bit copy afterwards.
    QImage mono(8192, 8192, QImage::Format_Mono);
    mono.fill(1);
    const QString fileNames[] = {write(QStringLiteral("largest.png"), largestPng()),
                                 write(QStringLiteral("mono.png"), encode(mono, "png"))};
    mono = QImage();
    for (const QString &fileName : fileNames) {
        SCOPED_TRACE(fileName.toStdString());
        QString error;
        {
            // Room for Qt and the decoder's buffers, not for the 256 MiB of 32-bit pixels.
            const AddressSpaceLimit limit(160u << 20);
            ASSERT_TRUE(limit.active());
            try {
                loadPictureRaster(fileName);
            } catch (const PictureError &e) {
                error = QString::fromStdString(e.message());
            }
        }
        EXPECT_EQ(error.toStdString(),
                  QStringLiteral("Cannot load \"%1\": there is not enough memory to decode a "
                                 "picture of 8192 x 8192 pixels.")
                      .arg(fileName)
                      .toStdString());
    }
}

} // namespace
