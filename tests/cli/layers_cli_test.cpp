// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers
//
// Several pictures in one run, a palette given or placed in banks, a result built on an earlier
// one: the tool run as a process on pictures that the tests write.

#include "clitest_util.h"

#include <QDir>
#include <QImage>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>

using namespace clitest;

namespace {

// Keeps inputs in the temporary folder itself and most outputs in its subfolder out, so that
// outFiles() shows what the runs wrote without the pictures and palettes they read. The current
// folder is not changed, so the tests build full paths with path().
class CliLayers : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        // The folder is made beforehand because the tool is not expected to create one for its
        // outputs.
        ASSERT_TRUE(QDir(m_dir.path()).mkpath(QStringLiteral("out")));
    }
    QString path(const QString &name) const { return m_dir.filePath(name); }
    // A picture with texture, written as PNG; seed makes pictures differ.
    QString picture(const QString &name, int width, int height, int seed) const
    {
        QImage image(width, height, QImage::Format_RGB32);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                // Diagonal bands three pixels wide that come back every nine: with seed 0, x + y
                // of 0 to 2 is a stripe, 3 to 8 is background and 9 starts the next stripe. The
                // integer division has to come before the remainder.
                const bool stripe = (x + y + seed) / 3 % 3 == 0;
                // Outside the stripes red rises with x and shifts by 50 per seed, green is a ramp
                // down the picture, and blue changes in steps of 60 from one 8x8 cell to the next.
                // Neighbouring cells therefore differ, and a small tile budget forces real
                // merging.
                image.setPixel(x, y,
                               stripe ? qRgb(230, 200, 40)
                                      : qRgb((x * 7 + seed * 50) % 256, y * 255 / height,
                                             (x / 8 + y / 8) % 4 * 60));
            }
        }
        EXPECT_TRUE(image.save(path(name)));
        return path(name);
    }
    QStringList outFiles() const
    {
        // The names come sorted, so a list to compare with must be in that order too.
        return QDir(path(QStringLiteral("out"))).entryList(QDir::Files, QDir::Name);
    }
    // "PSNR: 28.31 dB" after the name of the picture in the summary, or NaN.
    static double picturePsnr(const QByteArray &out, const QString &name)
    {
        // The name is a full path here and is escaped because its dots, and on some systems its
        // separators, have a meaning in a regular expression.
        const QRegularExpression line(QRegularExpression::escape(name) +
                                      QStringLiteral(" PSNR: ([0-9.]+) dB"));
        const QRegularExpressionMatch m = line.match(QString::fromLocal8Bit(out));
        // NaN makes a missing line fail by itself: comparisons such as EXPECT_GT and EXPECT_EQ are
        // false when a side is NaN.
        return m.hasMatch() ? m.captured(1).toDouble() : std::nan("");
    }
    static double psnrOf(const QByteArray &out)
    {
        // With MultilineOption the ^ matches at the start of each line, so this finds the run's
        // overall figure and skips the lines where a picture's name stands before "PSNR:".
        const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("^PSNR: ([0-9.]+) dB"),
                                                             QRegularExpression::MultilineOption)
                                              .match(QString::fromLocal8Bit(out));
        return m.hasMatch() ? m.captured(1).toDouble() : std::nan("");
    }

    QTemporaryDir m_dir;
};

// Runs two pictures of different shapes with each kind of output at once, then checks the set of
// files, the raw maps against the shared tileset, the names in the C export, and the dependency
// file.
TEST_F(CliLayers, SeveralPicturesWriteOneTilesetAndPaletteAndAMapEach)
{
    // 64x40 is 8 x 5 = 40 cells and the next picture 4 x 7 = 28, so 68 cells share the 30 tiles
    // asked for. The hyphen in hills-1 is there for the check of the C names.
    const QString sky = picture(QStringLiteral("sky.png"), 64, 40, 0);
    const QString hills = picture(QStringLiteral("hills-1.png"), 32, 56, 1);
    const QString out = path(QStringLiteral("out/level"));
    const ToolRun run =
        runTool({sky, hills, QStringLiteral("-t"), QStringLiteral("30"), QStringLiteral("-o"), out,
                 QStringLiteral("--export"), out + QStringLiteral(".c"),
                 QStringLiteral("--export-bin"), path(QStringLiteral("out/bin")),
                 QStringLiteral("--depfile"), path(QStringLiteral("out/level.d"))});
    ASSERT_EQ(run.status, 0) << run.err.toStdString();
    // Tiles and palette appear once for each kind of output, maps and converted pictures once per
    // picture, with the picture's base name worked into the file name.
    EXPECT_EQ(outFiles(),
              (QStringList{"bin-hills-1-map.bin", "bin-pal.bin", "bin-sky-map.bin", "bin-tiles.bin",
                           "level.c", "level.d", "level.h", "level.hills-1.bmp",
                           "level.hills-1.map.bin", "level.pal.bin", "level.sky.bmp",
                           "level.sky.map.bin", "level.tiles.bin", "level.tiles.bmp"}));
    // One tileset: every map names its tiles; each map has its picture's shape.
    const QByteArray tiles = readAll(out + QStringLiteral(".tiles.bin"));
    // The first four bytes of the raw tileset are its number of tiles; the checks on the maps and
    // on the binary export below rest on it.
    const uint32_t tileCount = u32(tiles, 0);
    EXPECT_LE(tileCount, 30u);
    const struct
    {
        const char *base;
        uint32_t across, down;
    } maps[] = {{"sky", 8, 5}, {"hills-1", 4, 7}};
    for (const auto &m : maps) {
        SCOPED_TRACE(m.base);
        const QByteArray map = readAll(out + '.' + QLatin1String(m.base) + ".map.bin");
        // An 8-byte header and 4 bytes per cell: 8 + 4 * 40 = 168 for sky and 8 + 4 * 28 = 120 for
        // hills-1. Asserted, as the loop below reads that many entries.
        ASSERT_EQ(map.size(), qsizetype(8 + 4 * m.across * m.down));
        EXPECT_EQ(u32(map, 0), m.across);
        EXPECT_EQ(u32(map, 4), m.down);
        // The mask keeps the entry's tile number and drops its top byte, whose highest four bits
        // hold the palette in the 4-bit modes.
        for (uint32_t i = 0; i < m.across * m.down; ++i)
            EXPECT_LT(u32(map, 8 + 4 * i) & 0x00FFFFFF, tileCount);
        EXPECT_EQ(QImage(out + '.' + QLatin1String(m.base) + ".bmp").size(),
                  QSize(int(m.across) * 8, int(m.down) * 8));
        // 10 dB is a low bar, meant to catch a map that is paired with the wrong picture or a
        // summary line that is missing, not to measure quality.
        EXPECT_GT(picturePsnr(run.out, path(QLatin1String(m.base) + ".png")), 10.0)
            << run.out.toStdString();
    }
    EXPECT_TRUE(run.out.contains("Tiles Used: ")) << run.out.toStdString();
    // The export names the shared arrays once and each map after its picture, made safe for C.
    const QByteArray header = readAll(out + QStringLiteral(".h"));
    // The hyphen of hills-1 turns into an underscore, as an identifier cannot hold it; constants
    // use the same name in capitals.
    for (const char *name : {"levelTiles[", "levelPal[", "levelMap_sky[", "levelMap_hills_1[",
                             "levelMap_hills_1Len", "LEVEL_MAP_SKY_SCREEN_SIZE"})
        EXPECT_TRUE(header.contains(name)) << name;
    // With several pictures there is no map without a picture's name, so the plain name of the
    // single-picture export must not appear.
    EXPECT_FALSE(header.contains("levelMap[")) << header.toStdString();
    const QByteArray source = readAll(out + QStringLiteral(".c"));
    // Four arrays: the tiles, the palette and one map for each of the two pictures.
    EXPECT_EQ(source.count("const unsigned"), 4) << source.toStdString();
    // The binary export holds the same tiles as the source's one array.
    EXPECT_EQ(readAll(path(QStringLiteral("out/bin-tiles.bin"))).size(),
              qsizetype(64) * (tileCount + 1)); // with the blank tile of the padded maps
    const QByteArray rule = readAll(path(QStringLiteral("out/level.d")));
    // Both pictures must stand in the rule as prerequisites, in the order given, so that a change
    // to either one makes a build run the tool again.
    EXPECT_TRUE(rule.contains((": " + sky + ' ' + hills).toLocal8Bit())) << rule.toStdString();
}

TEST_F(CliLayers, WeightsFilesBelongToTheirPictures)
{
    // 16x8 is 2 x 1 cells and 8x16 is 1 x 2. A weights file has one digit per cell and one line
    // per row, so "07" fits only the first picture and "3", "3" only the second.
    const QString a = picture(QStringLiteral("a.png"), 16, 8, 0);
    const QString b = picture(QStringLiteral("b.png"), 8, 16, 1);
    ASSERT_TRUE(writeAll(path(QStringLiteral("a.txt")), "07\n"));
    ASSERT_TRUE(writeAll(path(QStringLiteral("b.txt")), "3\n3\n"));
    const QString out = path(QStringLiteral("out/w"));
    // The weights are given in the opposite order to the pictures, and through both spellings of
    // the option. Pairing them by position would hand each picture a file of the wrong shape.
    const ToolRun good =
        runTool({a, b, QStringLiteral("-q"), QStringLiteral("--weights"),
                 b + QStringLiteral("=") + path(QStringLiteral("b.txt")), QStringLiteral("-w"),
                 a + '=' + path(QStringLiteral("a.txt")), QStringLiteral("-o"), out});
    EXPECT_EQ(good.status, 0) << good.err.toStdString();
    // a's shape is not b's: the file given for b is read for b.
    const ToolRun wrong =
        runTool({a, b, QStringLiteral("-q"), QStringLiteral("--weights"),
                 b + '=' + path(QStringLiteral("a.txt")), QStringLiteral("-o"), out});
    EXPECT_EQ(wrong.status, 2);
    EXPECT_TRUE(wrong.err.contains(path(QStringLiteral("a.txt")).toLocal8Bit()))
        << wrong.err.toStdString();
}

// Prepares one set of files for the whole table, then runs each row and expects status 2, a
// telling part of the message and an empty output folder. The rows share the files, so a change to
// one of them can alter what several rows test.
TEST_F(CliLayers, BadCombinationsAreRefusedBeforeAnythingIsWritten)
{
    picture(QStringLiteral("a.png"), 16, 16, 0);
    picture(QStringLiteral("b.png"), 16, 16, 1);
    ASSERT_TRUE(QDir(m_dir.path()).mkpath(QStringLiteral("x")));
    // The same base name as a.png in another folder. Maps are named after the base name alone, so
    // the two would write one file.
    picture(QStringLiteral("x/a.png"), 16, 16, 2);
    // Different file names that become the same identifier, a_b, once the hyphen is replaced: the
    // files would not collide, but the arrays would.
    picture(QStringLiteral("a-b.png"), 16, 16, 3);
    picture(QStringLiteral("a_b.png"), 16, 16, 4);
    // Five colours, one more than the budget of 4 in the row that gives -c 4.
    ASSERT_TRUE(
        writeAll(path(QStringLiteral("five.pal")),
                 "JASC-PAL\r\n0100\r\n5\r\n0 0 0\r\n1 2 3\r\n9 9 9\r\n90 9 9\r\n9 90 9\r\n"));
    // The third line has two numbers instead of three, which is the line number that the message
    // must name.
    ASSERT_TRUE(writeAll(path(QStringLiteral("badline.gpl")), "GIMP Palette\n0 0 0\n1 2\n"));
    ASSERT_TRUE(writeAll(path(QStringLiteral("notes.txt")), "no palette here\n"));
    // Earlier results: one of 8-bit tiles, and one with more tiles than a text map numbers.
    QByteArray tiles8 = QByteArray::fromHex("02000000") + QByteArray(128, 0);
    ASSERT_TRUE(writeAll(path(QStringLiteral("e8.tiles.bin")), tiles8));
    // A count of 1, one colour of two bytes and two more bytes that fill up the last 4-byte word.
    ASSERT_TRUE(
        writeAll(path(QStringLiteral("e8.pal.bin")), QByteArray::fromHex("0100000000000000")));
    // 01 04 00 00 read low byte first is 0x401 = 1025, one more than the 1024 tile numbers of a
    // text map.
    ASSERT_TRUE(writeAll(path(QStringLiteral("big.tiles.bin")),
                         QByteArray::fromHex("01040000") + QByteArray(1025 * 64, 0)));
    ASSERT_TRUE(
        writeAll(path(QStringLiteral("big.pal.bin")), QByteArray::fromHex("0100000000000000")));

    const QString d = m_dir.path();
    const QString out = d + QStringLiteral("/out/o");
    // message is a part of the expected text, as paths differ from run to run. Four palettes from
    // bank 13 need banks 13 to 16, one past the last. The value 99999999999 does not fit into 32
    // bits and is reported as 4294967295, the largest that does, instead of wrapping round to a
    // bank that might look valid.
    const struct
    {
        const char *what;
        QStringList args;
        const char *message;
    } cases[] = {
        {"two pictures of one name",
         {d + "/a.png", d + "/x/a.png", "-o", out},
         "have the same name 'a', which their maps are named after; rename one of them"},
        {"--image with two pictures",
         {d + "/a.png", d + "/b.png", "--image", out + ".bmp"},
         "--image writes one picture's file; with several pictures give -o PREFIX"},
        {"--recommend with two pictures",
         {d + "/a.png", d + "/b.png", "--recommend"},
         "--recommend takes one picture, not 2"},
        {"a weights file without its picture",
         {d + "/a.png", d + "/b.png", "-w", d + "/w.txt", "-o", out},
         "with several pictures give PICTURE=FILE"},
        {"a weights file for a picture not given",
         {d + "/a.png", d + "/b.png", "-w", d + "/c.png=w.txt", "-o", out},
         "with several pictures give PICTURE=FILE"},
        {"array names that collide",
         {d + "/a-b.png", d + "/a_b.png", "--export", out + ".c"},
         "give the same array name oMap_a_b"},
        {"palette banks in an 8-bit mode",
         {d + "/a.png", "--palette-base", "2", "-o", out},
         "--palette-base places the palettes of the 4bit modes"},
        {"palette banks past the last",
         {d + "/a.png", "-m", "4bit-fast", "-c", "4", "--palette-base", "13", "-o", out},
         "--palette-base 13 with 4 palettes (--colors) needs banks 13-16, past the last bank 15"},
        {"palette banks beyond 32 bits",
         {d + "/a.png", "-m", "4bit-fast", "--palette-base", "99999999999", "-o", out},
         "--palette-base 4294967295 with 16 palettes (--colors) needs banks"},
        {"a given palette past the last bank",
         {d + "/a.png", "-m", "4bit-fast", "--palette-base", "16", "--palette-from",
          d + "/five.pal", "-o", out},
         "goes past the last bank 15"},
        {"two palettes given",
         {d + "/a.png", "--base", d + "/e8", "--palette-from", d + "/five.pal", "-o", out},
         "--base and --palette-from both give the palette"},
        {"a given palette larger than the budget",
         {d + "/a.png", "-c", "4", "--palette-from", d + "/five.pal", "-o", out},
         "holds 5 colours, more than the budget of 4 colours (--colors)"},
        {"a palette file with a bad line",
         {d + "/a.png", "--palette-from", d + "/badline.gpl", "-o", out},
         "badline.gpl: line 3 is not a colour of three numbers 0-255"},
        {"a file that is no palette",
         {d + "/a.png", "--palette-from", d + "/notes.txt", "-o", out},
         "notes.txt: it is neither a palette of this program"},
        {"a missing palette",
         {d + "/a.png", "--palette-from", d + "/none.pal", "-o", out},
         "none.pal: cannot read the palette: "},
        {"an earlier result that is missing",
         {d + "/a.png", "--base", d + "/none", "-o", out},
         "none.tiles.bin: cannot read the earlier tileset"},
        {"an earlier result of another mode",
         {d + "/a.png", "-m", "4bit-fast", "--base", d + "/e8", "-o", out},
         "it holds 8-bit tiles; convert in the mode the earlier result was made in"},
        {"an earlier tileset that no map can number",
         {d + "/a.png", "--base", d + "/big", "-t", "0", "-o", out},
         "the earlier tileset holds 1025 tiles, more than the 1024 that a map can number"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const ToolRun run = runTool(c.args);
        EXPECT_EQ(run.status, 2);
        EXPECT_TRUE(run.err.contains(c.message)) << run.err.toStdString();
        // Checked after each run and not once at the end, so that the trace names the case that
        // wrote something.
        EXPECT_TRUE(outFiles().isEmpty()) << outFiles().join(' ').toStdString();
    }
}

// One picture is 512 x 512 = 262144 cells. Four would be exactly the limit of 1048576, so the
// fifth is what takes the job over it, to 1310720.
TEST_F(CliLayers, PicturesWithMoreCellsThanOneJobHoldsAreRefused)
{
    // Five names of one picture of 16 megapixels: 64 megapixels is the most a job holds.
    QImage big(4096, 4096, QImage::Format_RGB32);
    big.fill(Qt::darkCyan);
    ASSERT_TRUE(big.save(path(QStringLiteral("big.png"))));
    QStringList args;
    for (int i = 1; i <= 5; ++i) {
        const QString name = path(QStringLiteral("big%1.png").arg(i));
        // Links give five distinct names without encoding and storing the large picture five
        // times. The names must differ, since two pictures of one name are refused for that reason
        // instead.
        ASSERT_TRUE(QFile::link(path(QStringLiteral("big.png")), name));
        args << name;
    }
    const ToolRun run = runTool(args << QStringLiteral("-o") << path(QStringLiteral("out/big")));
    EXPECT_EQ(run.status, 2);
    EXPECT_TRUE(run.err.contains("the pictures hold 1310720 cells together, more than the 1048576 "
                                 "(64 megapixels) that one job holds; convert fewer or smaller "
                                 "pictures"))
        << run.err.toStdString();
    EXPECT_TRUE(outFiles().isEmpty());
}

// Gives the tool a palette from each kind of file it reads and checks that the palette written
// holds the same colours in the same order, with none added, dropped or moved, and that the
// picture uses nothing beyond them.
TEST_F(CliLayers, AGivenPaletteIsThePaletteWritten)
{
    const QString a = picture(QStringLiteral("a.png"), 32, 24, 0);
    // A result of this program gives its palette byte for byte.
    ASSERT_EQ(runTool({picture(QStringLiteral("b.png"), 24, 24, 5), QStringLiteral("-q"),
                       QStringLiteral("-c"), QStringLiteral("20"), QStringLiteral("-o"),
                       path(QStringLiteral("earlier"))})
                  .status,
              0);
    // Pure red, green and blue become 0x001F, 0x03E0 and 0x7C00, with red in the low five bits.
    // Stored low byte first, these are the 1f00, e003 and 007c in the table below.
    ASSERT_TRUE(writeAll(path(QStringLiteral("p.pal")),
                         "JASC-PAL\r\n0100\r\n3\r\n255 0 0\r\n0 255 0\r\n0 0 255\r\n"));
    // Besides its two colours the file has a name, a column count, a comment, padded numbers and
    // both a tab and a space before the colour names, none of which may count as a colour.
    ASSERT_TRUE(writeAll(path(QStringLiteral("p.gpl")),
                         "GIMP Palette\nName: test\nColumns: 4\n# a comment\n  0   0   0\tblack\n"
                         "255 255 255 white\n"));
    // A picture as a palette is read as pictures are converted, in whole 8x8 cells: its
    // colours in the order they first appear, row by row.
    QImage four(16, 8, QImage::Format_RGB32);
    // Each strip is four pixels wide. Red comes twice but counts once, so black, red and green are
    // expected, in this order.
    const QRgb strips[] = {qRgb(0, 0, 0), qRgb(255, 0, 0), qRgb(0, 255, 0), qRgb(255, 0, 0)};
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 16; ++x)
            four.setPixel(x, y, strips[x / 4]);
    }
    ASSERT_TRUE(four.save(path(QStringLiteral("four.png"))));
    // Can only be read once the run above has written it; the other expected palettes are spelled
    // out in the table.
    const QByteArray earlier = readAll(path(QStringLiteral("earlier.pal.bin")));
    // Each palette is a 4-byte count, two bytes per colour and zeros up to a whole 4-byte word.
    // Three colours take 4 + 6 bytes and two of filling; two colours take 4 + 4 and need none.
    const struct
    {
        const char *file;
        QByteArray palette; // the palette file written
    } cases[] = {
        {"earlier.pal.bin", earlier},
        {"p.pal", QByteArray::fromHex("03000000"
                                      "1f00"
                                      "e003"
                                      "007c"
                                      "0000")},
        {"p.gpl", QByteArray::fromHex("02000000"
                                      "0000"
                                      "ff7f")},
        {"four.png", QByteArray::fromHex("03000000"
                                         "0000"
                                         "1f00"
                                         "e003"
                                         "0000")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        for (const char *mode : {"8bit", "affine"}) {
            SCOPED_TRACE(mode);
            const ToolRun run = runTool(
                {a, QStringLiteral("-q"), QStringLiteral("-m"), QLatin1String(mode),
                 QStringLiteral("-d"), QStringLiteral("--palette-from"),
                 path(QLatin1String(c.file)), QStringLiteral("-o"), path(QStringLiteral("out/p"))});
            ASSERT_EQ(run.status, 0) << run.err.toStdString();
            // The whole file is compared, with its count and filling, so sorting the colours or
            // leaving out unused ones would fail.
            EXPECT_EQ(readAll(path(QStringLiteral("out/p.pal.bin"))), c.palette);
            // Every pixel of the picture is one of the palette's colours.
            const QImage image(path(QStringLiteral("out/p.bmp")));
            // For p.gpl the count is 2, so only the indices 0 and 1 may occur, even though the run
            // dithers.
            const int colors = int(u32(c.palette, 0));
            for (int y = 0; y < image.height(); ++y) {
                for (int x = 0; x < image.width(); ++x)
                    ASSERT_LT(image.pixelIndex(x, y), colors);
            }
        }
    }
}

// Builds on an earlier result in two ways: with no new tiles, where tileset and palette must come
// back byte for byte, and with ten new ones for another picture. Both are tried with 8-bit and
// 4-bit tiles.
TEST_F(CliLayers, AMapFromAnEarlierResultKeepsItsTilesetAndPalette)
{
    // 12 x 8 = 96 cells for 40 tiles, so the first run has to share tiles and the second has a
    // real choice to make for each cell.
    const QString a = picture(QStringLiteral("a.png"), 96, 64, 0);
    for (const char *mode : {"8bit", "4bit-fast"}) {
        SCOPED_TRACE(mode);
        // A prefix and not a file name: the tool adds .tiles.bin and .pal.bin to find the earlier
        // result.
        const QString base = path(QStringLiteral("out/base"));
        const ToolRun first =
            runTool({a, QStringLiteral("-m"), QLatin1String(mode), QStringLiteral("-t"),
                     QStringLiteral("40"), QStringLiteral("-o"), base});
        ASSERT_EQ(first.status, 0) << first.err.toStdString();
        const QString again = path(QStringLiteral("out/again"));
        // -t counts new tiles when --base is given, so 0 leaves just the map to work out. -q is
        // left out here and in the first run because psnrOf() reads the summary.
        const ToolRun run =
            runTool({a, QStringLiteral("-m"), QLatin1String(mode), QStringLiteral("--base"), base,
                     QStringLiteral("-t"), QStringLiteral("0"), QStringLiteral("-o"), again});
        ASSERT_EQ(run.status, 0) << run.err.toStdString();
        EXPECT_EQ(readAll(again + ".tiles.bin"), readAll(base + ".tiles.bin"));
        EXPECT_EQ(readAll(again + ".pal.bin"), readAll(base + ".pal.bin"));
        // The same picture on the same tiles should come out about as well as before; 0.1 dB
        // allows for a slightly different choice of tiles.
        EXPECT_GT(psnrOf(run.out), psnrOf(first.out) - 0.1) << run.out.toStdString();

        // With new tiles for another picture: the earlier ones stay first, as they were.
        const QString next = path(QStringLiteral("out/next"));
        const ToolRun more =
            runTool({picture(QStringLiteral("b.png"), 48, 48, 3), QStringLiteral("-q"),
                     QStringLiteral("-m"), QLatin1String(mode), QStringLiteral("--base"), base,
                     QStringLiteral("-t"), QStringLiteral("10"), QStringLiteral("-o"), next});
        ASSERT_EQ(more.status, 0) << more.err.toStdString();
        const QByteArray earlierTiles = readAll(base + ".tiles.bin");
        const QByteArray nextTiles = readAll(next + ".tiles.bin");
        // Up to ten tiles on top of the earlier ones: with an earlier set of 40, at most 50.
        EXPECT_LE(u32(nextTiles, 0), u32(earlierTiles, 0) + 10);
        // The counts at the start may differ, so both files are compared from byte 4 on. Earlier
        // tiles that keep their place keep their numbers, and maps made with the first result stay
        // valid beside the new one.
        EXPECT_EQ(nextTiles.mid(4, earlierTiles.size() - 4), earlierTiles.mid(4));
        EXPECT_EQ(readAll(next + ".pal.bin"), readAll(base + ".pal.bin"));
    }
}

// Asks for three palettes from bank 8 on, so banks 8 to 10 may be used, and follows the bank
// through the raw map, the raw palette and the C header.
TEST_F(CliLayers, PalettesPlacedFromABankCarryItInTheMapAndTheExport)
{
    const QString a = picture(QStringLiteral("a.png"), 64, 48, 0);
    const QString out = path(QStringLiteral("out/bank"));
    const ToolRun run =
        runTool({a, QStringLiteral("-q"), QStringLiteral("-m"), QStringLiteral("4bit-slow"),
                 QStringLiteral("-c"), QStringLiteral("3"), QStringLiteral("--palette-base"),
                 QStringLiteral("8"), QStringLiteral("-o"), out, QStringLiteral("--export"),
                 out + QStringLiteral(".c")});
    ASSERT_EQ(run.status, 0) << run.err.toStdString();
    const QByteArray map = readAll(out + QStringLiteral(".map.bin"));
    // lowest starts at 16, above any four-bit value; a map without entries would leave it there
    // and fail the check below.
    uint32_t lowest = 16, highest = 0;
    // The first 8 bytes are the map's width and height, and each 4-byte entry after them has its
    // bank in the top four bits.
    for (qsizetype at = 8; at < map.size(); at += 4) {
        lowest = std::min(lowest, u32(map, at) >> 28);
        highest = std::max(highest, u32(map, at) >> 28);
    }
    EXPECT_EQ(lowest, 8u);
    // An upper bound and not equality, since the conversion may end up using fewer than three
    // palettes. The sizes below are therefore worked out from highest.
    EXPECT_LE(highest, 10u);
    // The raw palette is palette RAM from entry 0; the export holds the banks placed alone.
    const QByteArray palette = readAll(out + QStringLiteral(".pal.bin"));
    // With 10 as the highest bank used, 16 * 11 = 176 colours. The 8 banks before the first one
    // placed are 32 bytes each and must be zeros, 256 bytes in all.
    EXPECT_EQ(u32(palette, 0), 16 * (highest + 1));
    EXPECT_EQ(palette.mid(4, 8 * 32), QByteArray(8 * 32, 0));
    const QByteArray header = readAll(out + QStringLiteral(".h"));
    // The space after the 8 is part of the search, so that a value such as 80 does not match.
    EXPECT_TRUE(header.contains(QByteArray("#define BANK_PAL_BANK          8 ")))
        << header.toStdString();
    // Banks 8 to highest are highest - 7 palettes of 32 bytes: 96 bytes when the highest is 10.
    EXPECT_TRUE(header.contains(QByteArray("#define bankPalLen        ") +
                                QByteArray::number(32 * (highest - 7))))
        << header.toStdString();
}

TEST_F(CliLayers, PicturesInOneJobKeepTheirFilesColours)
{
    // Two pictures of one width stacked into one: the same result whichever way they are given,
    // also where the picture files' low bits count (nearest colours, the summary's PSNR).
    const QString top = picture(QStringLiteral("top.png"), 64, 32, 1);
    const QString bottom = picture(QStringLiteral("bottom.png"), 64, 24, 2);
    // 32 and 24 rows make 56. Both heights are whole numbers of 8-pixel cells, so the stacked
    // picture is cut into the same cells, in the same order, as the two apart.
    QImage stacked(64, 56, QImage::Format_RGB32);
    // The pictures are read back from their PNG files, which lose nothing, so the stacked one has
    // exactly the pixels that the tool sees in the others.
    const QImage a(top), b(bottom);
    for (int y = 0; y < 56; ++y) {
        for (int x = 0; x < 64; ++x)
            stacked.setPixel(x, y, y < 32 ? a.pixel(x, y) : b.pixel(x, y - 32));
    }
    ASSERT_TRUE(stacked.save(path(QStringLiteral("stacked.png"))));
    // The two rules differ in what they do with the low bits of a colour, which is where a loss of
    // precision on the way into a shared job would show.
    for (const char *rule : {"truncate", "nearest"}) {
        SCOPED_TRACE(rule);
        const QStringList common{QStringLiteral("-t"), QStringLiteral("20"),
                                 QStringLiteral("--colour-rounding"), QLatin1String(rule)};
        const ToolRun set = runTool(QStringList{top, bottom, QStringLiteral("-o"),
                                                path(QStringLiteral("out/set"))} +
                                    common);
        const ToolRun one = runTool(QStringList{path(QStringLiteral("stacked.png")),
                                                QStringLiteral("-o"),
                                                path(QStringLiteral("out/one"))} +
                                    common);
        ASSERT_EQ(set.status, 0) << set.err.toStdString();
        ASSERT_EQ(one.status, 0) << one.err.toStdString();
        // Only the shared files can be compared byte for byte; the maps are two files in one run
        // and a single file in the other.
        for (const char *suffix : {".tiles.bin", ".pal.bin"}) {
            EXPECT_EQ(readAll(path(QStringLiteral("out/set")) + QLatin1String(suffix)),
                      readAll(path(QStringLiteral("out/one")) + QLatin1String(suffix)))
                << suffix;
        }
        // Exact equality of the figures as printed. psnrOf() takes the overall line, which in the
        // first run covers both pictures, and a missing line gives NaN, which fails.
        EXPECT_EQ(psnrOf(set.out), psnrOf(one.out));
    }
}

} // namespace
