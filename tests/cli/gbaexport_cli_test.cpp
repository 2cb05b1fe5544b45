// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers
//
// The GBA exports as the tool writes them: each form's files checked against the raw files of
// the same run, the options reaching the exporter, the refusals with their status and message
// while the run's other outputs are still written, the VRAM warning, and the exports' files in
// the checks made before the job.

#include "clitest_util.h"

#include "../output/biosdecode.h"

#include <QDir>
#include <QImage>
#include <QTemporaryDir>

#include <array>
#include <vector>

#include <gtest/gtest.h>

#include <algorithm>

using namespace clitest;

namespace {

// The copy turns char, which may be signed, into uint8_t. A byte such as 0x90 then compares as 144
// with the decoder's output and with the type bytes that the compression test lists.
std::vector<uint8_t> bytesOf(const QByteArray &a)
{
    return std::vector<uint8_t>(a.begin(), a.end());
}

// Gives each test a fresh temporary folder and makes it the process's current folder while the
// test runs. The current folder belongs to the whole process, so these tests must not share a
// process with threads that resolve relative names. A test calls picture() first, as that empties
// the folder, then runTool(), and then looks at what the run left through files() or readAll().
class CliGbaExport : public ::testing::Test
{
protected:
    // Some cases give names relative to the folder, as a user would.
    void SetUp() override
    {
        // A failed ASSERT ends SetUp before the current folder is changed, and GoogleTest then
        // skips the test's body.
        ASSERT_TRUE(m_dir.isValid());
        m_previousFolder = QDir::currentPath();
        QDir::setCurrent(m_dir.path());
    }
    // The process has to leave the folder before m_dir is destroyed: QTemporaryDir deletes its
    // folder in its destructor, and some systems refuse to delete a process's current folder.
    // TearDown runs before the fixture's members go, so the order holds.
    void TearDown() override { QDir::setCurrent(m_previousFolder); }

    QString path(const QString &name) const { return m_dir.filePath(name); }

    // Flat cells of distinct colours, each its own tile; the folder's other files removed.
    // distinct: cells whose tiles stay apart after the palette (see distinctTilesPicture).
    QString picture(int across, int down, bool distinct = false)
    {
        // Clearing the folder lets a loop call this once per case and compare files() with that
        // case's outputs alone. Just plain files go; a subfolder such as "o" and its contents
        // would stay.
        QDir folder(m_dir.path());
        for (const QString &name : folder.entryList(QDir::Files))
            folder.remove(name);
        const QString fileName = path(QStringLiteral("cells.png"));
        // EXPECT and not ASSERT, because GoogleTest's ASSERT macros return without a value and so
        // do not compile in a function that returns a QString.
        EXPECT_TRUE((distinct ? distinctTilesPicture(across, down) : flatCellPicture(across, down))
                        .save(fileName));
        return fileName;
    }

    QStringList files() const
    {
        // Sorted by name, so expected lists must be written in that order. The input picture is
        // taken out below, which leaves the files that the run wrote.
        QStringList names = QDir(m_dir.path()).entryList(QDir::Files, QDir::Name);
        names.removeAll(QStringLiteral("cells.png"));
        return names;
    }

    QTemporaryDir m_dir;
    QString m_previousFolder;
};

// Runs the tool once with the raw files, the C source and the binary export together, then
// rebuilds the expected binary export from the raw files. The raw files carry small headers that
// the export lacks: 4 bytes before the tiles and before the palette, 8 bytes before the map's
// 4-byte entries.
TEST_F(CliGbaExport, EachFormHoldsTheRunsResultInTheConsolesLayout)
{
    // 40 x 3 cells: a 64x32 map of two screenblocks.
    const QString pic = picture(40, 3);
    // 120 tiles are exactly the 40 x 3 cells, so no cell has to share a tile. The tile offset of 5
    // is there to show up in the map entries and in the header, but not in the tile data.
    const ToolRun run =
        runTool({pic, QStringLiteral("--tiles"), QStringLiteral("120"), QStringLiteral("-o"),
                 path(QStringLiteral("raw")), QStringLiteral("--export"),
                 path(QStringLiteral("bg.c")), QStringLiteral("--export-bin"),
                 path(QStringLiteral("bg")), QStringLiteral("--tile-offset"), QStringLiteral("5")});
    ASSERT_EQ(run.status, 0) << run.err.toStdString();
    EXPECT_FALSE(run.err.contains("warning")) << run.err.toStdString();
    for (const char *name : {"bg.h", "bg.c", "bg-tiles.bin", "bg-map.bin", "bg-pal.bin"})
        EXPECT_TRUE(run.out.contains(QByteArray("Wrote ") + path(name).toUtf8()))
            << name << "\n"
            << run.out.toStdString();

    const QByteArray rawTiles = readAll(path(QStringLiteral("raw.tiles.bin")));
    const QByteArray rawMap = readAll(path(QStringLiteral("raw.map.bin")));
    const QByteArray rawPal = readAll(path(QStringLiteral("raw.pal.bin")));
    // Every cell its own tile, none drawn like another: the tiles as they are, and the entries
    // around the picture name the first tile of palette index 0 (the darkest cell's).
    const QByteArray blank(64, '\0');
    // The cells are flat, so 64 zero bytes in a row can only be one whole tile, and the offset
    // found is a multiple of 64. The next line checks this, since blankAt / 64 serves as a tile
    // number further down.
    const qsizetype blankAt = rawTiles.mid(4).indexOf(blank);
    ASSERT_TRUE(blankAt >= 0 && blankAt % 64 == 0);
    // Equality also shows that no blank tile was appended: the picture already has a tile of index
    // 0 throughout, and the padding can use that one.
    EXPECT_EQ(readAll(path(QStringLiteral("bg-tiles.bin"))), rawTiles.mid(4));
    EXPECT_EQ(readAll(path(QStringLiteral("bg-pal.bin"))), rawPal.mid(4));

    const QByteArray map = readAll(path(QStringLiteral("bg-map.bin")));
    // 64 x 32 entries of 2 bytes make 4096 bytes. The size is asserted first because the loop
    // below reads at computed offsets up to the last entry.
    ASSERT_EQ(map.size(), 64 * 32 * 2);
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 64; ++x) {
            // Screenblocks lie one after the other, 1024 entries each, so a row of the map is not
            // contiguous. Cell 33,2 is column 1 of the second block: 2 * (1024 + 64 + 1) = byte
            // 2178.
            const qsizetype at = 2 * ((x / 32) * 1024 + y * 32 + x % 32);
            // The raw map has rows of 40 and no padding: cell 33,2 is entry 2 * 40 + 33 = 113, at
            // byte 8 + 452 = 460. Cells outside the picture have no raw entry and are expected to
            // name the blank tile.
            const uint32_t raw =
                x < 40 && y < 3 ? u32(rawMap, 8 + 4 * (y * 40 + x)) : uint32_t(blankAt / 64);
            // The offset applies to the padding's entries too; without it they would point at a
            // tile 5 places before the blank one.
            EXPECT_EQ(u16(map, at), uint16_t(raw + 5)) << "cell " << x << "," << y;
        }
    }

    // 7680 is 120 tiles of 64 bytes. The width of 64 is the padded map's and not the picture's 40
    // cells, and screen size 1 is the console's code for a 64x32 text map.
    const QByteArray header = readAll(path(QStringLiteral("bg.h")));
    for (const char *line :
         {"#define bgTilesLen      7680", "#define BG_MAP_WIDTH         64",
          "#define BG_SCREEN_SIZE       1", "#define BG_TILE_OFFSET       5",
          "#define BG_TILES_COMPRESSION 0x00", "#define BG_PAL_COMPRESSION   0x00"})
        EXPECT_TRUE(header.contains(line)) << line << "\n" << header.toStdString();
}

// The console's view of an export: no two tiles that it draws alike (mirrored where the map can
// mirror; in the 16-colour modes the same 4-bit indices under any palette), every cell drawn as
// the converted picture shows it, and the entries around the picture naming a blank tile.
TEST_F(CliGbaExport, ExportedTilesAreDistinctAndDrawTheConvertedPicture)
{
    // The rows cover text, affine and both 4-bit modes, with and without a reserved blank tile.
    // The loop derives the expected layout from the option strings themselves, so a new row needs
    // no further fields.
    const struct
    {
        const char *picture;
        QStringList options;
    } cases[] = {
        {"tileart_128x96.bmp", {"--tiles", "40", "--colors", "24", "--reserve-blank"}},
        {"mirror_48x32.bmp", {"--tiles", "6", "--colors", "32"}},
        {"photo_120x80.bmp", {"--tiles", "64", "--dither", "--mode", "affine"}},
        {"shapes_64x48.bmp", {"--tiles", "20", "--colors", "6", "--mode", "affine"}},
        {"tileart_128x96.bmp", {"--tiles", "60", "--mode", "4bit-slow"}},
        {"photo_120x80.bmp",
         {"--tiles", "100", "--colors", "4", "--dither", "--mode", "4bit-fast"}},
        {"shapes_64x48.bmp", {"--tiles", "20", "--mode", "4bit-slow", "--reserve-blank"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.picture << " " << c.options.join(' ').toStdString());
        const bool affine = c.options.contains(QStringLiteral("affine"));
        // The options are joined first so that "4bit" matches as a part of "4bit-slow" and
        // "4bit-fast"; contains() on the list, as used for "affine", compares whole elements.
        const bool fourBit = c.options.join(' ').contains(QStringLiteral("4bit"));
        // One run writes the export, the converted picture to compare it with and the raw tileset.
        // The names are the same for each case, so a later run overwrites the files of an earlier
        // one.
        const ToolRun run =
            runTool(QStringList{QStringLiteral(BKW_VECTORS_DIR "/") + QLatin1String(c.picture),
                                QStringLiteral("-q"), QStringLiteral("--export-bin"),
                                path(QStringLiteral("bg")), QStringLiteral("--image"),
                                path(QStringLiteral("converted.bmp")), QStringLiteral("--tileset"),
                                path(QStringLiteral("raw.tiles.bin"))} +
                    c.options);
        ASSERT_EQ(run.status, 0) << run.err.toStdString();
        const QImage converted(path(QStringLiteral("converted.bmp")));
        // pixelIndex() needs an indexed image, and the comparison below is between palette indices
        // and not colours, so two entries of equal colour are still told apart.
        ASSERT_EQ(converted.format(), QImage::Format_Indexed8);
        const QByteArray tileBytes = readAll(path(QStringLiteral("bg-tiles.bin")));
        const QByteArray map = readAll(path(QStringLiteral("bg-map.bin")));

        // Each tile as 64 indices, 4-bit ones unpacked.
        const int bytesPerTile = fourBit ? 32 : 64;
        std::vector<std::array<uint8_t, 64>> tiles(size_t(tileBytes.size() / bytesPerTile));
        for (size_t t = 0; t < tiles.size(); ++t) {
            for (int k = 0; k < 64; ++k) {
                const uint8_t byte =
                    uint8_t(tileBytes[qsizetype(t) * bytesPerTile + (fourBit ? k / 2 : k)]);
                // In a 4-bit tile the left pixel of a pair is the low half of the byte: 0x21 gives
                // index 1 for k = 0 and index 2 for k = 1.
                tiles[t][size_t(k)] = fourBit ? uint8_t(k % 2 ? byte >> 4 : byte & 15) : byte;
            }
        }
        for (size_t a = 0; a < tiles.size(); ++a) {
            for (size_t b = a + 1; b < tiles.size(); ++b) {
                // With k = 8 * row + column, XOR with 7 mirrors the columns, with 56 the rows, and
                // with 63 both. k = 10 (row 1, column 2) becomes 13 (row 1, column 5) under 7 and
                // 50 (row 6, column 2) under 56. Each mirror undoes itself, so testing a pair in
                // one direction is enough.
                for (const int mask : {0, 7, 56, 63}) {
                    // Affine map entries are a bare tile number with no mirror bits, so two tiles
                    // that mirror each other are both needed there.
                    if (affine && mask != 0)
                        continue;
                    bool alike = true;
                    for (int k = 0; k < 64 && alike; ++k)
                        alike = tiles[a][size_t(k)] == tiles[b][size_t(k ^ mask)];
                    EXPECT_FALSE(alike) << "tiles " << a << " and " << b << ", mirror " << mask;
                }
            }
        }
        if (fourBit) { // the raw tileset holds the same distinct tiles, the blank one aside
            // startsWith leaves room for a blank tile appended after the raw ones, but not for one
            // placed before them, which would shift the tile numbers.
            EXPECT_TRUE(
                tileBytes.startsWith(readAll(path(QStringLiteral("raw.tiles.bin"))).mid(4)));
        }

        // Both pictures are small: a 32 x 32 text map, a 16 x 16 affine square.
        const int side = affine ? 16 : 32;
        ASSERT_EQ(map.size(), side * side * (affine ? 1 : 2));
        const int across = converted.width() / 8;
        const int down = converted.height() / 8;
        // Mismatches are counted and checked once per case, since an expectation per pixel could
        // print thousands of failures.
        int mismatches = 0;
        for (int cy = 0; cy < side; ++cy) {
            for (int cx = 0; cx < side; ++cx) {
                const int i = cy * side + cx;
                // The cast to uint8_t matters where char is signed: tile 200 would otherwise widen
                // to a huge uint32_t.
                const uint32_t entry = affine ? uint8_t(map[i]) : u16(map, 2 * i);
                const uint32_t tile = entry & (affine ? 0xFF : 0x3FF);
                // Asserted before the number is used, because the loop below indexes tiles with it
                // unchecked.
                ASSERT_LT(tile, tiles.size());
                // Bit 10 of a text entry mirrors across and bit 11 down, which give the XOR masks
                // used above. An affine entry is at most 255, so its mask stays 0.
                const int mask = ((entry & 0x400) ? 7 : 0) | ((entry & 0x800) ? 56 : 0);
                const int palette = fourBit ? int(entry >> 12) : 0;
                for (int k = 0; k < 64; ++k) {
                    const int index = tiles[tile][size_t(k ^ mask)];
                    // The padding has no pixel in the converted picture to compare with; each of
                    // its pixels must be index 0, which shows the background colour.
                    if (cx >= across || cy >= down) {
                        mismatches += index != 0;
                        continue;
                    }
                    // Colour 0 of every palette is the background colour.
                    const int wanted = converted.pixelIndex(cx * 8 + k % 8, cy * 8 + k / 8);
                    // Palette 3 with index 5 must be 3 * 16 + 5 = 53 in the picture. Index 0 of a
                    // 4-bit tile may stand there as the first entry of any palette (0, 16, 32 and
                    // so on), so just the multiple of 16 is checked. In 8-bit modes palette is 0
                    // and the index itself must match.
                    mismatches +=
                        fourBit && index == 0 ? wanted % 16 != 0 : palette * 16 + index != wanted;
                }
            }
        }
        EXPECT_EQ(mismatches, 0);
    }
}

// Each stream compressed alone and together, by one method or a list: each file holds its
// stream (the types that Huffman may choose between: 4-bit or 8-bit symbols) decoding to the
// raw file's data.
TEST_F(CliGbaExport, LayoutAndCompressionReachTheExport)
{
    // 70 cells across is wider than the 64 that a screenblock map can hold, so this picture also
    // shows that the flat layout lifts that limit.
    const QString pic = picture(70, 2);
    // These are the first bytes that a compressed stream may have, as the console's BIOS defines
    // them; an empty list means that the stream must be stored as it is.
    const std::vector<uint8_t> plain, lz77{0x10}, rle{0x30}, huff{0x24, 0x28};
    const struct
    {
        const char *compress;
        // A bare method reaches the tiles and the map but leaves the palette plain; the palette is
        // compressed only when it is named. Streams that a list leaves out stay plain as well, and
        // the order in the list does not matter.
        std::vector<uint8_t> tiles, map, palette;
    } cases[] = {
        {"lz77", lz77, lz77, plain},
        {"rle", rle, rle, plain},
        {"huff", huff, huff, plain},
        {"tiles=huff", huff, plain, plain},
        {"map=huff", plain, huff, plain},
        {"palette=lz77", plain, plain, lz77},
        {"palette=rle", plain, plain, rle},
        {"palette=huff", plain, plain, huff},
        {"tiles=lz77,map=lz77,palette=lz77", lz77, lz77, lz77},
        {"palette=rle,tiles=huff,map=none", huff, plain, rle},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.compress);
        const ToolRun run = runTool(
            {pic, QStringLiteral("-q"), QStringLiteral("--tiles"), QStringLiteral("140"),
             QStringLiteral("-o"), path(QStringLiteral("raw")), QStringLiteral("--export-bin"),
             path(QStringLiteral("bg")), QStringLiteral("--map-layout"), QStringLiteral("flat"),
             QStringLiteral("--compress"), QLatin1String(c.compress)});
        ASSERT_EQ(run.status, 0) << run.err.toStdString();
        // Flat: 70 x 2 entries, row by row, no padding beyond the last word.
        const QByteArray rawMap = readAll(path(QStringLiteral("raw.map.bin")));
        // The raw entries have 32 bits and the export's 16, so the low two bytes are taken, low
        // byte first. The 140 entries make 280 bytes, which is already a whole number of 4-byte
        // words.
        std::vector<uint8_t> flatMap;
        for (qsizetype i = 0; i < 140; ++i) {
            flatMap.push_back(uint8_t(u32(rawMap, 8 + 4 * i)));
            flatMap.push_back(uint8_t(u32(rawMap, 8 + 4 * i) >> 8));
        }
        // types refers to the vectors of the current case and is not a copy, so an entry must not
        // outlive that case.
        const struct
        {
            const char *file;
            const std::vector<uint8_t> &types;
            std::vector<uint8_t> expected;
        } streams[] = {
            {"bg-tiles.bin", c.tiles,
             bytesOf(readAll(path(QStringLiteral("raw.tiles.bin"))).mid(4))},
            {"bg-map.bin", c.map, flatMap},
            {"bg-pal.bin", c.palette, bytesOf(readAll(path(QStringLiteral("raw.pal.bin"))).mid(4))},
        };
        for (const auto &stream : streams) {
            SCOPED_TRACE(stream.file);
            const auto bytes = bytesOf(readAll(path(QLatin1String(stream.file))));
            ASSERT_FALSE(bytes.empty());
            if (stream.types.empty()) {
                EXPECT_EQ(bytes, stream.expected);
                continue;
            }
            // Checked apart from the decoding: data packed by the wrong method would still decode
            // to the right bytes.
            EXPECT_NE(std::find(stream.types.begin(), stream.types.end(), bytes[0]),
                      stream.types.end());
            const BiosDecode::Decoded decoded = BiosDecode::any(bytes);
            ASSERT_EQ(decoded.error, "");
            EXPECT_EQ(decoded.bytes, stream.expected);
        }
    }
}

// --symbol names the arrays and the header's constants whatever the file is called, for C and
// for preprocessed assembler.
TEST_F(CliGbaExport, SymbolNamesTheArraysWhateverTheFileName)
{
    // The file name holds a space and a hyphen, neither of which can stand in a C identifier, so
    // any use of it for a name would show.
    const QString pic = picture(3, 2);
    const ToolRun run = runTool({pic, QStringLiteral("-q"), QStringLiteral("--export"),
                                 path(QStringLiteral("level 1-a.S")), QStringLiteral("--symbol"),
                                 QStringLiteral("town")});
    ASSERT_EQ(run.status, 0) << run.err.toStdString();
    const QByteArray header = readAll(path(QStringLiteral("level 1-a.h")));
    const QByteArray source = readAll(path(QStringLiteral("level 1-a.S")));
    for (const char *line : {"extern const unsigned int townTiles[townTilesLen / 4];",
                             "#define TOWN_WIDTH", "#define TOWN_PAL_COMPRESSION"})
        EXPECT_TRUE(header.contains(line)) << line << "\n" << header.toStdString();
    EXPECT_TRUE(source.contains("    .global townPal\n")) << source.toStdString();
    // The whole header is searched, so not even its include guard or a comment may carry the
    // file's name.
    EXPECT_FALSE(header.contains("level")) << header.toStdString();
}

TEST_F(CliGbaExport, LimitsAreRefusedWithStatusOneAndTheOtherOutputsWritten)
{
    // Tile counts include one blank tile for the padding. 33 x 33 cells give 1089 + 1 = 1090, and
    // 17 x 16 give 272 + 1 = 273. From offset 1000 the numbers up to 1023 leave 24 tiles, so 23
    // beside the blank one. The last two rows fail on the size of the map and not on tiles.
    const struct
    {
        const char *name;
        int across, down;
        QStringList options;
        const char *message;
    } cases[] = {
        {"1089 text tiles",
         33,
         33,
         {"--tiles", "1089"},
         "--export bg.c not written: the result uses 1090 tiles (one of them blank, for the map "
         "around the picture), more than the 1024 tile numbers (0-1023) that text map entries "
         "hold; convert with --tiles 1023 or fewer"},
        {"1024 text tiles and the padding's blank tile",
         40,
         30,
         {"--tiles", "1024"},
         "--export bg.c not written: the result uses 1025 tiles (one of them blank, for the map "
         "around the picture), more than the 1024 tile numbers (0-1023) that text map entries "
         "hold; convert with --tiles 1023 or fewer"},
        {"257 affine tiles",
         17,
         16,
         {"--tiles", "272", "--mode", "affine"},
         "the result uses 273 tiles (one of them blank, for the map around the picture), more "
         "than the 256 tile numbers (0-255) that affine map entries hold; convert with --tiles "
         "255 or fewer"},
        {"offset",
         6,
         5,
         {"--tiles", "30", "--tile-offset", "1000"},
         "the result uses 31 tiles (one of them blank, for the map around the picture) from tile "
         "offset 1000 (tile numbers up to 1030), more than the 1024 tile numbers (0-1023) that "
         "text map entries hold; convert with --tiles 23 or fewer, or give a smaller "
         "--tile-offset"},
        {"65 cells across",
         65,
         1,
         {"--tiles", "65"},
         "the picture is 65 x 1 cells, more than the 64 x 64 entries of the largest screenblock "
         "map; use --map-layout flat"},
        {"129 cells affine",
         1,
         129,
         {"--tiles", "100", "--mode", "affine"},
         "the picture is 1 x 129 cells, more than the 128 x 128 entries of the largest affine "
         "map; use --map-layout flat"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Distinct tiles make the counts in the messages exact, as no two cells merge. The call
        // also removes the last case's converted.bmp, so the check of files() below speaks for
        // this run.
        const QString pic = picture(c.across, c.down, true);
        const ToolRun run =
            runTool(QStringList{pic, QStringLiteral("-q"), QStringLiteral("--export"),
                                QStringLiteral("bg.c"), QStringLiteral("--image"),
                                QStringLiteral("converted.bmp")} +
                    c.options);
        EXPECT_EQ(run.status, 1);
        // The whole of standard error is compared. Rows whose message starts with "--" hold it in
        // full; for the others the common start is put in front.
        EXPECT_EQ(
            run.err.trimmed().toStdString(),
            std::string("brickweave-cli: ") +
                (QByteArray(c.message).startsWith("--") ? "" : "--export bg.c not written: ") +
                c.message);
        // Neither bg.c nor its header may be left behind, while the picture asked for with --image
        // is still there.
        EXPECT_EQ(files(), QStringList{QStringLiteral("converted.bmp")});
    }
}

TEST_F(CliGbaExport, VramWarningOnStandardErrorAndTheFilesWritten)
{
    // 1024 tiles of 64 bytes fill the 64 KiB; the 2 KiB map does not fit beside them.
    const QString pic = picture(32, 32, true);
    const ToolRun run =
        runTool({pic, QStringLiteral("-q"), QStringLiteral("--tiles"), QStringLiteral("1024"),
                 QStringLiteral("--export-bin"), path(QStringLiteral("bg"))});
    EXPECT_EQ(run.status, 0);
    // 1024 * 64 = 65536 and 32 * 32 * 2 = 2048, together 67584. The run has -q, so this also shows
    // that quiet mode keeps warnings.
    EXPECT_EQ(run.err,
              "brickweave-cli: warning: the tiles take 65536 bytes of VRAM and the map 2048, "
              "67584 in all, more than the 65536 bytes of background VRAM; convert with fewer "
              "tiles to leave room for the map\n");
    // The parentheses keep the preprocessor from splitting the braced list at its commas into
    // several macro arguments.
    EXPECT_EQ(files(), (QStringList{QStringLiteral("bg-map.bin"), QStringLiteral("bg-pal.bin"),
                                    QStringLiteral("bg-tiles.bin")}));
}

TEST_F(CliGbaExport, ExportFilesTakePartInTheChecksBeforeTheJob)
{
    const QString pic = picture(2, 2);
    // Status 2 stands for a command line that cannot work and 1 for a folder that is missing. The
    // question marks are escaped in the trigraph row so that the compiler does not read a trigraph
    // in this very file.
    const struct
    {
        const char *name;
        QStringList options;
        int status;
        const char *message; // the first line of standard error
    } cases[] = {
        {"header against --map",
         {"--export", "o/bg.c", "--map", "o/bg.h"},
         2,
         "brickweave-cli: --map and --export both write o/bg.h"},
        {"two exports",
         {"--export", "o/bg.s", "--export-bin", "o/bg", "--palette", "o/bg-pal.bin"},
         2,
         "brickweave-cli: --palette and --export-bin both write o/bg-pal.bin"},
        {"missing folder",
         {"--export", "none/bg.c"},
         1,
         "brickweave-cli: Cannot save none/bg.h: the folder none does not exist"},
        {"a folder as prefix",
         {"--export-bin", "o"},
         2,
         "brickweave-cli: the --export-bin prefix o is a folder; give the start of the file "
         "names, such as o/art"},
        {"no array name",
         {"--export", "o/.c"},
         2,
         "brickweave-cli: --export o/.c: the file name gives the arrays no name; give one such "
         "as bg.c"},
        {"a header that #include cannot name",
         {"--export", "o/a\"b.c"},
         2,
         "brickweave-cli: --export o/a\"b.c: the source names its header in #include \"...\", "
         "which cannot hold a double quote; give a name such as bg.c"},
        {"a line break in the header's name",
         {"--export", "o/a\nb.c"},
         2,
         "brickweave-cli: --export \"o/a\\nb.c\": the source names its header in #include "
         "\"...\", which cannot hold a control character; give a name such as bg.c"},
        {"a trigraph in the header's name",
         {"--export", "o/\?\?=.c"},
         2,
         "brickweave-cli: --export o/\?\?=.c: the source names its header in #include \"...\", "
         "which cannot hold \"\?\?\" (a trigraph); give a name such as bg.c"},
        {"assembler names no header", {"--export", "o/a\"b.s", "-q"}, 0, ""},
        {"-o and --export-bin side by side", {"-o", "o/bg", "--export-bin", "o/bg", "-q"}, 0, ""},
    };
    // Has to exist before the loop: "o" must be a folder for the prefix case, and without it the
    // other rows could fail for the missing folder instead of their own reason.
    QDir().mkdir(QStringLiteral("o"));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const ToolRun run = runTool(QStringList{pic} + c.options);
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.err.split('\n').first().toStdString(), c.message);
    }
    // Counts what all cases left together. The assembler case writes a source and a header, the
    // last case five files for -o and three for --export-bin, which makes 10; a refused case that
    // wrote anything would raise the number.
    EXPECT_EQ(QDir(QStringLiteral("o")).entryList(QDir::Files).size(), 10);
}

} // namespace
