// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers

#include "platform/pictureloader.h"

#include "picturetest_util.h"

#include <QColor>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <iterator>

namespace {

using picturetest::crc32;
using picturetest::littleEndian;
using picturetest::wmfRedLeft;
using testpictures::emfRedMiddle;
using testpictures::tga;

// The word a pixel of this colour must become: each channel's top five bits, red highest.
uint16_t expectedWord(QRgb c)
{
    // Integer division by 8 drops the low three bits, and the factors 1024 and 32 put red at bit
    // 10 and green at bit 5. For (132, 132, 132) each channel gives 16, so the word is 16384 + 512
    // + 16 = 0x4210.
    return uint16_t((qRed(c) / 8) * 1024 + (qGreen(c) / 8) * 32 + qBlue(c) / 8);
}

// Sixteen colours that differ in every channel, so that a swap or shift of channels shows.
QRgb paletteColor(int i)
{
    // The mask wraps each product into one byte: i = 7 gives a red of 7 * 37 + 11 = 270, which
    // becomes 14.
    return qRgb((i * 37 + 11) & 0xFF, (i * 91 + 200) & 0xFF, (i * 53 + 99) & 0xFF);
}

// A picture whose colour changes every 3 columns and 5 rows, so that a cropped, scaled or
// shifted raster does not match; 16 colours fit every paletted format.
QImage stripes(int width, int height)
{
    // QImage leaves the pixels of a new image uninitialised, so the loops have to set every one of
    // them.
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        // The colour index is x / 3 + y / 5 modulo 16: (2, 4) has index 0, (3, 4) has 1 and (3, 5)
        // has 2.
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, paletteColor((x / 3 + y / 5) % 16));
    }
    return image;
}

// For lossy formats: 16 x 16 blocks of one colour, compared away from their edges.
QImage blocks(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        // One block to the right adds 1 to the index and one block down adds 3, so touching blocks
        // differ. At 100 x 50 the last block has index 6 + 3 * 3 = 15, so the modulo does not wrap
        // there.
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, paletteColor((x / 16 + 3 * (y / 16)) % 16));
    }
    return image;
}

QByteArray bigEndian32(uint32_t v)
{
    // Shifting takes the bytes by value, so the result does not depend on the host's byte order:
    // 20000 is 0x4E20 and becomes 00 00 4E 20.
    const char b[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    return QByteArray(b, 4);
}

QByteArray pngChunk(const char *type, const QByteArray &data)
{
    // The checksum of a PNG chunk covers its type and data but not its length, while the length
    // counts the data alone. Hence body is built first and only data.size() is written. The type
    // must have four characters; IEND passes no data and gets length 0.
    const QByteArray body = QByteArray(type, 4) + data;
    return bigEndian32(uint32_t(data.size())) + body + bigEndian32(crc32(body));
}

// A PNG whose header claims a size, with one small IDAT chunk that cannot hold that picture:
// decoding it would fail, so a refusal by size shows that it came from the header.
QByteArray pngHeaderOnly(uint32_t width, uint32_t height)
{
    QByteArray ihdr = bigEndian32(width) + bigEndian32(height);
    // The explicit length is needed because the literal contains zero bytes, at which a plain
    // conversion would stop. With the two sizes this makes the 13 bytes that an IHDR chunk must
    // have.
    ihdr += QByteArray("\x08\x02\x00\x00\x00", 5); // 8-bit RGB, no interlace
    const QByteArray idat("\x78\x9c\x63\x00\x00\x00\x01\x00\x01", 9);
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", ihdr) + pngChunk("IDAT", idat) +
           pngChunk("IEND", {});
}

// A 24-bit BMP header claiming a size, with no pixel data.
QByteArray bmpHeaderOnly(uint32_t width, uint32_t height)
{
    // BMP rows are padded to a multiple of four bytes: a width of 5 needs 15 bytes and takes (15 +
    // 3) & ~3 = 16. The product is computed in 32 bits; 10000 x 10000 gives 300000000, which fits.
    const uint32_t imageBytes = ((width * 3 + 3) & ~3u) * height;
    // The file header takes 2 + 4 + 4 + 4 = 14 bytes and the info header below 40, so both the
    // pixel offset and the size without pixels are 54.
    QByteArray bmp =
        "BM" + littleEndian(54 + imageBytes, 4) + littleEndian(0, 4) + littleEndian(54, 4);
    bmp += littleEndian(40, 4) + littleEndian(width, 4) + littleEndian(height, 4);
    bmp +=
        littleEndian(1, 2) + littleEndian(24, 2) + littleEndian(0, 4) + littleEndian(imageBytes, 4);
    bmp += littleEndian(2835, 4) + littleEndian(2835, 4) + littleEndian(0, 4) + littleEndian(0, 4);
    return bmp;
}

// Adds nothing of its own and only gives the suite its name. GoogleTest builds a new fixture for
// each test, so each starts with its own empty temporary folder.
class PictureLoaderTest : public picturetest::PictureFilesTest
{
};

TEST_F(PictureLoaderTest, FormatsGiveTheCroppedTopLeftInFifteenBits)
{
    // Neither side is a multiple of 8: whole cells cover 12 * 8 = 96 columns and 6 * 8 = 48 rows,
    // so the last 4 columns and 2 rows must be dropped at the right and bottom.
    const QImage source = stripes(100, 50);
    const QImage lossySource = blocks(100, 50);
    struct Case
    {
        const char *name;
        const char *fileName;
        std::function<QString(const QString &)> make; // writes the file, returns its path
        bool lossy;
    };
    const Case cases[] = {
        {"BMP", "p.bmp", [&](const QString &f) { return save(f, source, "BMP"); }, false},
        {"PNG", "p.png", [&](const QString &f) { return save(f, source, "PNG"); }, false},
        {"indexed PNG", "i.png",
         [&](const QString &f) {
             const QImage indexed = source.convertToFormat(QImage::Format_Indexed8);
             EXPECT_LE(indexed.colorCount(), 16);
             return save(f, indexed, "PNG");
         },
         false},
        {"16-bit PNG", "w.png",
         [&](const QString &f) {
             return save(f, source.convertToFormat(QImage::Format_RGBA64), "PNG");
         },
         false},
        {"PPM", "p.ppm", [&](const QString &f) { return save(f, source, "PPM"); }, false},
        {"ICO", "p.ico", [&](const QString &f) { return save(f, source, "ICO"); }, false},
        {"TGA", "p.tga", [&](const QString &f) { return write(f, tga(source)); }, false},
        {"PNG named .bmp", "misnamed.bmp", [&](const QString &f) { return save(f, source, "PNG"); },
         false},
        {"JPEG", "p.jpg", [&](const QString &f) { return save(f, lossySource, "JPEG", 100); },
         true},
    };
    const QStringList readable = supportedPictureSuffixes();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString suffix = QFileInfo(c.fileName).suffix();
        if (!readable.contains(suffix)) {
            // A missing reader fails the test but does not end it, so the remaining formats are
            // still checked.
            ADD_FAILURE() << "no reader for ." << suffix.toStdString();
            continue;
        }
        // The file is written only here, after its suffix has proved readable.
        const Raster15 raster = loadPictureRaster(c.make(QString::fromLatin1(c.fileName)));
        // These checks must end the test when they fail, because the loops below index 96 x 48
        // words without looking at the raster's real size.
        ASSERT_EQ(raster.width, 96);
        ASSERT_EQ(raster.height, 48);
        ASSERT_EQ(raster.words.size(), size_t(96 * 48));
        // Counting gives one result per format instead of up to 4608 separate failures.
        int mismatches = 0;
        for (int y = 0; y < 48; ++y) {
            for (int x = 0; x < 96; ++x) {
                const uint16_t got = raster.row(y)[x];
                if (!c.lossy) {
                    mismatches += got != expectedWord(source.pixel(x, y));
                } else if (x % 16 >= 4 && x % 16 < 12 && y % 16 >= 4 && y % 16 < 12) {
                    // Only columns and rows 4 to 11 of each 16 x 16 block get here. Each channel
                    // may be one step of 31 away from the source: 17 for an expected 16 passes, 18
                    // counts as a mismatch, so one pixel can add up to three.
                    const uint16_t want = expectedWord(lossySource.pixel(x, y));
                    for (int shift : {10, 5, 0})
                        mismatches += std::abs(((got >> shift) & 31) - ((want >> shift) & 31)) > 1;
                }
            }
        }
        EXPECT_EQ(mismatches, 0);
    }
}

TEST_F(PictureLoaderTest, ColoursKeepTheirTopFiveBitsAndTransparencyBecomesBlack)
{
    struct Case
    {
        QRgb argb;
        uint16_t word;
    };
    // The words are written out instead of computed by expectedWord, which ignores alpha. (7, 15,
    // 248) gives 0, 1 and 31, so 32 + 31 = 0x003F. Grey 128 at alpha 128 over black is about 64,
    // or 8 per channel, so 8192 + 256 + 8 = 0x2108.
    const Case cases[] = {
        {qRgba(255, 0, 0, 255), 0x7C00},   {qRgba(0, 255, 0, 255), 0x03E0},
        {qRgba(0, 0, 255, 255), 0x001F},   {qRgba(132, 132, 132, 255), 0x4210},
        {qRgba(90, 90, 90, 255), 0x2D6B},  {qRgba(255, 255, 255, 255), 0x7FFF},
        {qRgba(7, 15, 248, 255), 0x003F},  {qRgba(255, 0, 0, 0), 0x0000},
        {qRgba(255, 255, 255, 0), 0x0000}, {qRgba(128, 128, 128, 128), 0x2108},
    };
    // One solid 8 x 8 cell per case, in a transparent PNG.
    const int count = int(std::size(cases));
    // Ten cases make 80 x 8 pixels, whole cells in both directions, so no case is lost to
    // cropping.
    QImage image(8 * count, 8, QImage::Format_ARGB32);
    for (int i = 0; i < count; ++i) {
        for (int y = 0; y < 8; ++y) {
            for (int x = 0; x < 8; ++x)
                image.setPixel(8 * i + x, y, cases[i].argb);
        }
    }
    const Raster15 raster = loadPictureRaster(save("alpha.png", image, "PNG"));
    ASSERT_EQ(raster.width, 8 * count);
    ASSERT_EQ(raster.height, 8);
    for (int i = 0; i < count; ++i) {
        SCOPED_TRACE(testing::Message() << "case " << i << " argb " << std::hex << cases[i].argb);
        // One pixel inside the solid cell stands for the case; case 7 is read at column 60 of row
        // 3.
        EXPECT_EQ(raster.row(3)[8 * i + 4], cases[i].word);
    }
}

TEST_F(PictureLoaderTest, SizesAtTheLimitsLoadAndBeyondThemAreRefused)
{
    struct Case
    {
        int width;
        int height;
        int rasterWidth; // 0: refused
        int rasterHeight;
    };
    // Sides between multiples of 8 are cut down, so 15 x 9 leaves one cell, while a single side
    // under 8 is enough for a refusal. The last case breaks only the side limit, as its pixel
    // count stays small.
    const Case cases[] = {
        {8, 8, 8, 8},
        {15, 9, 8, 8},
        {7, 7, 0, 0},
        {100, 7, 0, 0},
        {7, 100, 0, 0},
        {MaxPictureSide, 8, MaxPictureSide, 8},
        {MaxPictureSide + 1, 8, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
        // Each case overwrites the same file, so a case has to be loaded before the next one is
        // saved.
        const QString fileName =
            save(QStringLiteral("size.png"), stripes(c.width, c.height), "PNG");
        if (c.rasterWidth == 0) {
            const QString message = errorOf(fileName);
            EXPECT_TRUE(message.contains(fileName)) << message.toStdString();
            // The width alone can pick the reason because no case has a height above the limit.
            const QString reason = c.width <= MaxPictureSide
                                       ? QStringLiteral("smaller than one 8 x 8 cell")
                                       : QStringLiteral("32768 pixels a side");
            EXPECT_TRUE(message.contains(reason)) << message.toStdString();
            continue;
        }
        const Raster15 raster = loadPictureRaster(fileName);
        EXPECT_EQ(raster.width, c.rasterWidth);
        EXPECT_EQ(raster.height, c.rasterHeight);
    }
}

TEST_F(PictureLoaderTest, FailuresNameTheFileAndTheReason)
{
    QByteArray png;
    {
        // The inner scope closes the file once its bytes are in png; the truncated case below
        // writes the first half of them.
        const QString full = save(QStringLiteral("full.png"), stripes(64, 64), "PNG");
        QFile file(full);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        png = file.readAll();
    }
    const QByteArray fullTga = tga(stripes(100, 50));
    // The folder carries a picture suffix, so the refusal has to come from its being a folder and
    // not from an unknown suffix.
    ASSERT_TRUE(QDir(m_dir.path()).mkdir(QStringLiteral("folder.png")));
    // 20000 is within the side limit, so it is the 400 million pixels that are refused. The limit
    // itself is 8192 * 8192 = 67108864 pixels, which 8192 x 8193 exceeds by one row of 8192.
    const QString tooLarge =
        QStringLiteral("is 20000 x 20000 pixels; Brickweave accepts pictures of "
                       "at most 64 megapixels (32768 pixels a side)");
    struct Case
    {
        const char *name;
        QString fileName;
        QString reason;
    };
    // The files are written while this array is built, before the first load; "missing" only gets
    // a path. The two text files have the same content and differ in suffix, which changes the
    // expected message.
    const Case cases[] = {
        {"missing", path("missing.png"), "does not exist"},
        {"folder", path("folder.png"), "is a folder"},
        {"empty", write("empty.png", {}), "is empty"},
        {"text named .png", write("text.png", "just some words\n"), "not a valid PNG picture"},
        {"unknown format", write("notes.txt", "just some words\n"), "not a picture in a format"},
        {"truncated PNG", write("cut.png", png.left(png.size() / 2)), "damaged or incomplete"},
        // The footer is there, most of the pixels are not: Qt's reader would leave them black.
        {"TGA whose pixels end early", write("cut.tga", fullTga.left(18 + 300) + fullTga.right(26)),
         "damaged or incomplete"},
        {"PNG header only", write("header.png", pngHeaderOnly(64, 64)), "damaged or incomplete"},
        {"huge PNG header", write("huge.png", pngHeaderOnly(20000, 20000)), tooLarge},
        {"huge BMP header", write("huge.bmp", bmpHeaderOnly(10000, 10000)),
         "is 10000 x 10000 pixels"},
        {"over 64 megapixels", write("wide.png", pngHeaderOnly(8192, 8193)),
         "is 8192 x 8193 pixels"},
        // Exactly 64 megapixels passes the size check and only then fails to decode.
        {"64 megapixels", write("edge.png", pngHeaderOnly(8192, 8192)), "damaged or incomplete"},
        {"broken metafile",
         write("broken.wmf", QByteArray("\xD7\xCD\xC6\x9A", 4) + QByteArray(30, 'x')),
         hasMetafileSupport() ? "damaged" : "cannot read Windows metafiles"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // If the picture loads after all, errorOf records a failure and returns an empty string,
        // so the checks below fail as well.
        const QString message = errorOf(c.fileName);
        EXPECT_TRUE(message.contains(QLatin1Char('"') + c.fileName + QLatin1Char('"')))
            << message.toStdString();
        EXPECT_TRUE(message.contains(c.reason)) << message.toStdString();
    }
}

// A drawing with the same red area as the metafiles, and text laid out in it, which needs fonts.
const char RedSvg[] = R"(<svg xmlns="http://www.w3.org/2000/svg" width="40" height="24">
<rect x="0" y="0" width="16" height="24" fill="#ff0000"/>
<text x="1" y="16" font-size="12" fill="#ff0000">Hi</text></svg>)";

TEST_F(PictureLoaderTest, DrawingsNeedTheGraphicsSystem)
{
    // The refusal can be expected only while no application object exists. An application that
    // outlived another test would break this one, which is why DrawingApplication is kept local to
    // the test that needs it.
    ASSERT_EQ(QCoreApplication::instance(), nullptr);
    QStringList fileNames;
    // Only formats that this build reads are tried, since others would be refused for another
    // reason. With neither kind available the list stays empty and the loop checks nothing.
    if (hasMetafileSupport())
        fileNames << write("red.wmf", wmfRedLeft()) << write("red.emf", emfRedMiddle());
    if (supportedPictureSuffixes().contains(QLatin1String("svg")))
        fileNames << write("red.svg", RedSvg);
    for (const QString &fileName : fileNames) {
        SCOPED_TRACE(fileName.toStdString());
        const QString message = errorOf(fileName);
        EXPECT_TRUE(message.contains(fileName)) << message.toStdString();
        EXPECT_TRUE(message.contains("graphics system")) << message.toStdString();
    }
}

TEST_F(PictureLoaderTest, DrawingsAreDrawnAtTheirOwnSizeOverBlack)
{
    if (!hasMetafileSupport())
        GTEST_SKIP() << "built without metafile support";
    // It has to exist before the first drawing is loaded and stays until the test ends. The skip
    // above comes first, so a build without metafiles never starts it.
    const picturetest::DrawingApplication app;

    struct Case
    {
        const char *fileName;
        QByteArray bytes;
        int redLeft; // red columns redLeft..redRight-1, black elsewhere
        int redRight;
    };
    // The EMF's band starts at column 10, so a drawing moved to the left edge would show. The PNG
    // name on WMF bytes checks that the content decides. The SVG's text is red on the red
    // rectangle, so its glyphs leave the expected picture unchanged while they stay inside it.
    const Case cases[] = {
        {"red.wmf", wmfRedLeft(), 0, 16},
        {"red.emf", emfRedMiddle(), 10, 26},
        {"wmf-named.png", wmfRedLeft(), 0, 16},
        {"red.svg", RedSvg, 0, 16},
    };
    const QStringList readable = supportedPictureSuffixes();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.fileName);
        if (!readable.contains(QFileInfo(c.fileName).suffix()))
            continue; // SVG needs Qt's SVG image plugin besides the library
        const Raster15 raster = loadPictureRaster(write(QString::fromLatin1(c.fileName), c.bytes));
        // 40 x 24 is already whole cells, so nothing is cropped; the size must hold before the
        // callback below reads rows.
        ASSERT_EQ(raster.width, 40);
        ASSERT_EQ(raster.height, 24);
        // The callback compares whole words: 0x7C00 is full red, 31 * 1024, and 0 is black. A
        // blended pixel at the band's edge would therefore not match.
        EXPECT_EQ(testpictures::redBandMismatches(c.redLeft, c.redRight,
                                                  [&raster](int x, int y, bool red) {
                                                      return raster.row(y)[x] ==
                                                             (red ? 0x7C00 : 0x0000);
                                                  }),
                  0);
    }
}

TEST(PictureFormats, FilterListsEveryReadableSuffix)
{
    const QStringList suffixes = supportedPictureSuffixes();
    for (const char *required :
         {"bmp", "png", "jpg", "jpeg", "gif", "ico", "cur", "pbm", "pgm", "ppm", "xbm", "xpm"})
        EXPECT_TRUE(suffixes.contains(QLatin1String(required))) << required;
    // Compared as booleans, so the suffix must be absent without metafile support as much as
    // present with it.
    EXPECT_EQ(suffixes.contains(QLatin1String("wmf")), hasMetafileSupport());

    const QStringList entries = pictureFileFilter().split(QStringLiteral(";;"));
    // Needs the "All pictures" entry, the "All files" entry and at least one kind between them.
    ASSERT_GE(entries.size(), 3);
    EXPECT_TRUE(entries.front().startsWith(QStringLiteral("All pictures (")));
    EXPECT_EQ(entries.back(), QStringLiteral("All files (*)"));
    EXPECT_TRUE(entries.contains(QStringLiteral("Bitmaps (*.bmp)")));
    EXPECT_TRUE(entries.contains(QStringLiteral("JPEG pictures (*.jpg *.jpeg)")));
    EXPECT_EQ(entries.contains(QStringLiteral("Metafiles (*.wmf *.emf)")), hasMetafileSupport());
    for (const QString &suffix : suffixes) {
        // Splitting at blanks and parentheses makes contains compare whole patterns: "Bitmaps
        // (*.bmp)" yields "*.bmp" as an item, and "*.jp" would not be found in "*.jpg".
        const QString pattern = QStringLiteral("*.") + suffix;
        EXPECT_TRUE(
            entries.front().split(QRegularExpression(QStringLiteral("[ ()]"))).contains(pattern))
            << suffix.toStdString();
        int kinds = 0; // each suffix in exactly one kind besides "All pictures"
        // Starts after the first entry and stops before the last, leaving only the kinds. A suffix
        // left out of them counts 0 and one listed in two kinds counts 2, and both fail.
        for (qsizetype i = 1; i + 1 < entries.size(); ++i)
            kinds +=
                entries[i].split(QRegularExpression(QStringLiteral("[ ()]"))).contains(pattern);
        EXPECT_EQ(kinds, 1) << suffix.toStdString();
    }
}

} // namespace
