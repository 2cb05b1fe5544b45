// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers
//
// What users drop on the program by mistake: headers that claim enormous pictures, small files
// that decode to large ones, files that are no picture files at all, and awkward names.

#include "platform/pictureloader.h"

#include "picturetest_util.h"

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

// A GIF of one 8 x 8 frame on a logical screen of the given size: Qt decodes the whole screen.
QByteArray gifWithScreen(uint16_t width, uint16_t height)
{
    QByteArray b("GIF89a");
    const auto put16 = [&b](unsigned v) { b.append(char(v & 0xFF)).append(char(v >> 8)); };
    put16(width);
    put16(height);
    b.append("\x80\x00\x00", 3); // a global table of two colours
    b.append("\x00\x00\x00\xFF\xFF\xFF", 6);
    b.append(char(0x2C));
    put16(0);
    put16(0);
    put16(8);
    put16(8);
    b.append(char(0));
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
    b.append(char(2)).append(char(data.size())).append(data).append(char(0));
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
        error = e.message();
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

} // namespace
