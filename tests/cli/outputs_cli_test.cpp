// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers
//
// What the tool writes: file sizes and headers, the bitmaps read back, the flip bits by mode,
// the budgets as the job takes them.

#include "clitest_util.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace clitest;

namespace {

// Converts small pictures with the tool and reads the raw files and bitmaps back, checking them
// against the picture and against each other. The fixture's convert() runs one job with -o,
// expects status 0 and returns the prefix, to which the tests append the suffix of the file they
// want. The raw tileset and palette start with a count of four bytes, the raw map with its width
// and height. Most pictures are made of flat cells in distinct colours, so tile and colour counts
// are known beforehand. The constant masks bits 26 and 27 of a raw map entry, which say that a
// tile is mirrored.
constexpr uint32_t FlipBits = 0x0C000000;

class CliOutputs : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }

    QString path(const QString &name) const { return m_dir.filePath(name); }

    // Returns the full path for use as the tool's argument. The extension in the name decides the
    // picture format.
    QString savePicture(const QImage &image, const QString &name)
    {
        const QString fileName = path(name);
        EXPECT_TRUE(image.save(fileName));
        return fileName;
    }

    // Runs a job on the picture with -o PREFIX and returns the prefix.
    QString convert(const QString &picture, const QStringList &options,
                    const QString &prefix = QStringLiteral("out"))
    {
        // The test's options go between the picture and -o. Calls that use the default prefix
        // overwrite the files of the previous call, so a loop has to read its results before the
        // next conversion.
        const ToolRun run = runTool(QStringList{picture} + options +
                                    QStringList{QStringLiteral("-o"), path(prefix)});
        // EXPECT, because ASSERT cannot be used in a function that returns a value. A failed run
        // is reported here and the test goes on.
        EXPECT_EQ(run.status, 0) << run.err.toStdString();
        return path(prefix);
    }

    QTemporaryDir m_dir;
};

TEST_F(CliOutputs, PaletteFileIsPaddedToWholeWords)
{
    // 255 and 256 flat cells of distinct colours, a tile for every cell: every colour survives.
    const struct
    {
        int across, down;
        uint32_t colors;
    } cases[] = {{17, 15, 255}, {16, 16, 256}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.colors);
        const QString picture =
            savePicture(flatCellPicture(c.across, c.down), QStringLiteral("flat.png"));
        const QString prefix =
            convert(picture, {QStringLiteral("--tiles"), QString::number(c.colors)});
        const QByteArray palette = readAll(prefix + QStringLiteral(".pal.bin"));
        // 255 colours take 510 bytes and are padded to 512, and 256 take 512 as they are, so both
        // files have the same size after the count.
        ASSERT_EQ(palette.size(), 4 + 512);
        EXPECT_EQ(u32(palette, 0), c.colors);
        // With 255 colours the filler is the two bytes at 4 + 510 = 514, and it has to be zero.
        if (c.colors % 2 == 1) {
            EXPECT_EQ(u16(palette, 4 + 2 * qsizetype(c.colors)), 0);
        }

        // Each cell comes back in its own colour, through the bitmap's colour table.
        QImage image(prefix + QStringLiteral(".bmp"));
        // The format is asserted so that pixel() below really goes through the colour table.
        ASSERT_EQ(image.format(), QImage::Format_Indexed8);
        // Counted first and compared once, which gives one failure instead of up to 256. The
        // sample is a pixel inside the cell: with 17 cells across, cell 18 is column 1, row 1 and
        // is read at 11,13.
        int wrongCells = 0;
        for (int i = 0; i < c.across * c.down; ++i)
            wrongCells +=
                image.pixel((i % c.across) * 8 + 3, (i / c.across) * 8 + 5) != distinctColor(i);
        EXPECT_EQ(wrongCells, 0);
    }
}

TEST_F(CliOutputs, HeadersAndSizesFollowThePicture)
{
    // 3 x 2 cells and a few pixels beyond them, which are cropped.
    const QString picture = savePicture(flatCellPicture(3, 2, 97, 5), QStringLiteral("small.bmp"));
    // One colour fewer than the six cells have, so the palette has to be reduced. The tile count
    // is still expected to be six.
    const QString prefix = convert(picture, {QStringLiteral("--colors"), QStringLiteral("5")});

    const QByteArray tileset = readAll(prefix + QStringLiteral(".tiles.bin"));
    ASSERT_GE(tileset.size(), 4);
    const uint32_t tiles = u32(tileset, 0);
    EXPECT_EQ(tiles, 6u);
    // One byte per pixel, 64 per tile: 4 + 64 * 6 = 388 bytes.
    EXPECT_EQ(tileset.size(), 4 + 64 * qsizetype(tiles));

    const QByteArray map = readAll(prefix + QStringLiteral(".map.bin"));
    // Width and height, then one entry of four bytes for each of the six cells: 32 bytes in all.
    ASSERT_EQ(map.size(), 8 + 4 * 6);
    EXPECT_EQ(u32(map, 0), 3u);
    EXPECT_EQ(u32(map, 4), 2u);
    for (int i = 0; i < 6; ++i)
        EXPECT_LT(u32(map, 8 + 4 * i) & ~FlipBits, tiles);

    const QByteArray palette = readAll(prefix + QStringLiteral(".pal.bin"));
    ASSERT_GE(palette.size(), 4);
    const uint32_t colors = u32(palette, 0);
    EXPECT_EQ(colors, 5u);
    // Two bytes per colour, rounded up to a multiple of four: for 5 colours, 10 + 3 = 13 becomes
    // 12, so the file has 16 bytes.
    EXPECT_EQ(palette.size(), 4 + ((2 * qsizetype(colors) + 3) & ~qsizetype(3)));
    // An index at or above the count would point into the padding or past the palette. ASSERT
    // stops at the first one instead of reporting hundreds.
    for (qsizetype i = 4; i < tileset.size(); ++i)
        ASSERT_LT(uint8_t(tileset.at(i)), colors) << "tileset byte " << i;

    QImage image(prefix + QStringLiteral(".bmp"));
    // 3 x 8 by 2 x 8 pixels, which shows that the extra pixels at the edges are gone.
    EXPECT_EQ(image.size(), QSize(24, 16));
    EXPECT_EQ(image.format(), QImage::Format_Indexed8);
    // The colour table of both bitmaps is the raw palette, widened to 8 bits.
    QImage sheet(prefix + QStringLiteral(".tiles.bmp"));
    // The sheet is 32 tiles of 8 pixels wide even when there are only six tiles to show; they fill
    // part of one row.
    EXPECT_EQ(sheet.size(), QSize(256, 8));
    for (const QImage *bitmap : {&image, &sheet}) {
        // The bitmap's table may be longer than the palette, but a shorter one would make the
        // lookups below invalid.
        ASSERT_GE(bitmap->colorCount(), int(colors));
        for (uint32_t i = 0; i < colors; ++i)
            EXPECT_EQ(bitmap->color(int(i)), paletteWordColor(u16(palette, 4 + 2 * i)))
                << "entry " << i;
    }
    // Tile 0 of the sheet holds the indices of tile 0 of the raw tileset.
    for (int k = 0; k < 64; ++k)
        EXPECT_EQ(sheet.pixelIndex(k % 8, k / 8), uint8_t(tileset.at(4 + k)));
}

TEST_F(CliOutputs, TilesetSheetHas32TilesPerRow)
{
    // 8 x 4 = 32 tiles fill one row exactly. 11 x 3 = 33 push a single tile into a second row and
    // double the height to 16.
    const struct
    {
        int across, down, tiles, height;
    } cases[] = {{8, 4, 32, 8}, {11, 3, 33, 16}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.tiles);
        const QString picture =
            savePicture(flatCellPicture(c.across, c.down, 41), QStringLiteral("cells.png"));
        const QString prefix = convert(picture, {QStringLiteral("-t"), QString::number(c.tiles)});
        EXPECT_EQ(u32(readAll(prefix + QStringLiteral(".tiles.bin")), 0), uint32_t(c.tiles));
        EXPECT_EQ(QImage(prefix + QStringLiteral(".tiles.bmp")).size(), QSize(256, c.height));
    }
}

TEST_F(CliOutputs, OnlyTheMirroringModeSetsFlipBits)
{
    // The name gives the size, 48 x 32 pixels or 6 x 4 cells. Six tiles for 24 cells make reuse
    // necessary, mirrored where the mode allows it.
    const QString picture = vectorsDir() + QStringLiteral("/mirror_48x32.bmp");
    const struct
    {
        const char *mode;
        bool expectFlips;
    } cases[] = {{"8bit", true}, {"affine", false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.mode);
        const QString prefix = convert(picture, {QStringLiteral("--tiles"), QStringLiteral("6"),
                                                 QStringLiteral("--mode"), QLatin1String(c.mode)});
        const QByteArray map = readAll(prefix + QStringLiteral(".map.bin"));
        ASSERT_EQ(map.size(), 8 + 4 * 6 * 4);
        bool flips = false;
        for (qsizetype offset = 8; offset < map.size(); offset += 4) {
            const uint32_t entry = u32(map, offset);
            // In these two modes an entry holds a tile number in its low 24 bits and the two flip
            // bits; anything else set is an error.
            EXPECT_EQ(entry & ~(FlipBits | 0x00FFFFFF), 0u) << "unused bits set at " << offset;
            flips = flips || (entry & FlipBits) != 0;
        }
        // Gathered over the whole map: one mirrored cell is enough for 8bit, while affine must not
        // have a single one.
        EXPECT_EQ(flips, c.expectFlips);
    }
}

// The 16-colour modes end to end: 32 bytes a tile, the palette number of each cell in bits
// 28..31 naming one of the palettes written, 16 colours a palette, colour 0 of each the
// background, and an image bitmap whose indices lie in the cell's palette.
TEST_F(CliOutputs, SixteenColourModesWriteFourBitTilesAndPaletteNumbers)
{
    const QString picture = vectorsDir() + QStringLiteral("/photo_120x80.bmp");
    // Both variants have to meet the same rules of format; their results are not compared with
    // each other.
    for (const char *mode : {"4bit-slow", "4bit-fast"}) {
        SCOPED_TRACE(mode);
        // In these modes -c counts palettes and not colours, so 3 allows up to 48 colours.
        const QString prefix =
            convert(picture, {QStringLiteral("-t"), QStringLiteral("90"), QStringLiteral("-c"),
                              QStringLiteral("3"), QStringLiteral("-b"), QStringLiteral("102030"),
                              QStringLiteral("--mode"), QLatin1String(mode)});
        const QByteArray tiles = readAll(prefix + QStringLiteral(".tiles.bin"));
        ASSERT_GE(tiles.size(), 4);
        // Four bits per pixel make 32 bytes a tile, half the size of the 8-bit modes.
        EXPECT_EQ(qsizetype(tiles.size()), qsizetype(4 + 32 * u32(tiles, 0)));
        const QByteArray palette = readAll(prefix + QStringLiteral(".pal.bin"));
        const uint32_t colors = u32(palette, 0);
        // Whole palettes of 16 are written, and there may be fewer than the three allowed.
        EXPECT_TRUE(colors == 16 || colors == 32 || colors == 48) << colors;
        // The background is the first colour of every palette, 32 bytes apart. Dropping the low
        // three bits of 0x10, 0x20 and 0x30 leaves 2, 4 and 6, which make the word 2 + 128 + 6144
        // = 6274.
        for (uint32_t p = 0; p < colors / 16; ++p) // 0x10, 0x20, 0x30 as 5-bit fields
            EXPECT_EQ(uint8_t(palette[4 + 32 * p]) | uint8_t(palette[5 + 32 * p]) << 8,
                      2 | 4 << 5 | 6 << 10);
        const QByteArray map = readAll(prefix + QStringLiteral(".map.bin"));
        // 120 x 80 pixels are 15 x 10 cells.
        ASSERT_EQ(map.size(), 8 + 4 * 15 * 10);
        const QImage image(prefix + QStringLiteral(".bmp"));
        ASSERT_EQ(image.format(), QImage::Format_Indexed8);
        for (int cell = 0; cell < 150; ++cell) {
            const uint32_t entry = u32(map, 8 + 4 * cell);
            // The tile's first byte, counted past the header, must lie inside the file.
            EXPECT_LT((entry & 0x00FFFFFF) * 32 + 4, uint32_t(tiles.size()));
            // The palette number selects 16 consecutive indices of the bitmap, so palette 2 means
            // 32 to 47, and dividing an index by 16 must give the number back. Cell 17 is column
            // 2, row 1, with its pixels starting at 16,8.
            const uint32_t p = entry >> 28;
            ASSERT_LT(p * 16, colors);
            for (int k = 0; k < 64; ++k)
                EXPECT_EQ(image.pixelIndex(cell % 15 * 8 + k % 8, cell / 15 * 8 + k / 8) / 16,
                          int(p));
        }
    }
}

TEST_F(CliOutputs, BudgetsOutsideTheirRangeAreClamped)
{
    // 4 x 2 cells of distinct colours.
    const QString picture = savePicture(flatCellPicture(4, 2, 301), QStringLiteral("eight.png"));
    // A 0 under tiles or colors means that no exact number is expected. Both budgets have 2 as
    // their lowest value. 4294967296 is 2 to the power of 32 and would wrap to 0 in 32 bits, so it
    // checks that large numbers are capped instead.
    const struct
    {
        const char *option;
        const char *value;
        uint32_t tiles, colors;
    } cases[] = {
        {"--tiles", "0", 2, 0},  {"--tiles", "1", 2, 0},  {"--tiles", "99999999999999999999", 8, 0},
        {"--colors", "1", 0, 2}, {"--colors", "0", 0, 2}, {"--colors", "4294967296", 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.option) + " " + c.value);
        const QString prefix = convert(picture, {QLatin1String(c.option), QLatin1String(c.value)});
        const uint32_t tiles = u32(readAll(prefix + QStringLiteral(".tiles.bin")), 0);
        const uint32_t colors = u32(readAll(prefix + QStringLiteral(".pal.bin")), 0);
        if (c.tiles) {
            EXPECT_EQ(tiles, c.tiles);
        }
        if (c.colors) {
            EXPECT_EQ(colors, c.colors);
        }
        // These bounds hold whichever option was given: the picture has eight cells, so more than
        // eight tiles are not needed, and a palette has at most 256 colours.
        EXPECT_GE(tiles, 1u);
        EXPECT_LE(tiles, 8u);
        EXPECT_GE(colors, 1u);
        EXPECT_LE(colors, 256u);
    }
}

TEST_F(CliOutputs, ThreadCountDoesNotChangeTheResult)
{
    const QString picture = vectorsDir() + QStringLiteral("/photo_120x80.bmp");
    // Dithering and 64 tiles for 150 cells give the threads real work to share.
    const QStringList options{QStringLiteral("-t"), QStringLiteral("64"), QStringLiteral("-d")};
    // The two runs use different prefixes so that both sets of files exist for the comparison.
    const QString one =
        convert(picture, options + QStringList{QStringLiteral("--threads"), QStringLiteral("1")},
                QStringLiteral("one"));
    const QString three = convert(picture, options + QStringList{QStringLiteral("--threads=3")},
                                  QStringLiteral("three"));
    for (const char *suffix : {".tiles.bin", ".map.bin", ".pal.bin", ".bmp", ".tiles.bmp"}) {
        SCOPED_TRACE(suffix);
        const QByteArray bytes = readAll(one + QLatin1String(suffix));
        // Guards the comparison below, which would also succeed if both files were empty.
        EXPECT_FALSE(bytes.isEmpty());
        // A plain comparison inside EXPECT_TRUE keeps a mismatch from printing two binary files
        // into the log.
        EXPECT_TRUE(bytes == readAll(three + QLatin1String(suffix)));
    }
}

TEST_F(CliOutputs, SingleOutputsAreWrittenAloneUnderTheirNames)
{
    const QString picture = savePicture(flatCellPicture(2, 2, 7), QStringLiteral("p.png"));
    // A bitmap without an extension gets ".bmp"; a raw file keeps its name as given.
    const ToolRun run = runTool({picture, QStringLiteral("--map"), path(QStringLiteral("m")),
                                 QStringLiteral("--image"), path(QStringLiteral("pic"))});
    ASSERT_EQ(run.status, 0) << run.err.toStdString();
    QDir dir(m_dir.path());
    // The whole folder is compared, input picture included, so an output that was not asked for
    // fails the test.
    EXPECT_EQ(
        dir.entryList(QDir::Files, QDir::Name),
        (QStringList{QStringLiteral("m"), QStringLiteral("p.png"), QStringLiteral("pic.bmp")}));
    EXPECT_TRUE(run.out.contains("Wrote " + path(QStringLiteral("pic.bmp")).toLocal8Bit()));

    // An explicit name wins over the one -o gives.
    const ToolRun both =
        runTool({picture, QStringLiteral("-o"), path(QStringLiteral("all")),
                 QStringLiteral("--palette"), path(QStringLiteral("colours.raw"))});
    ASSERT_EQ(both.status, 0) << both.err.toStdString();
    // The palette goes to the explicit name instead of the prefixed one, not to both; the other
    // outputs still follow the prefix.
    EXPECT_TRUE(QFile::exists(path(QStringLiteral("colours.raw"))));
    EXPECT_FALSE(QFile::exists(path(QStringLiteral("all.pal.bin"))));
    EXPECT_TRUE(QFile::exists(path(QStringLiteral("all.tiles.bmp"))));
}

} // namespace
