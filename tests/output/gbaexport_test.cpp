// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers

#include "output/gbaexport.h"

#include "output/gbasource.h"
#include "output/savefile.h"

#include "testjob.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <map>

using namespace TestJob;

namespace {

// The ASSERT needs a void function and leaves only this one, so after a failed open the calling
// test goes on and the compiler then reports the missing file. The file is flushed and closed when
// f goes out of scope, before a tool reads it.
void writeText(const QString &path, const std::string &text)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text.data(), qint64(text.size()));
}

// Runs a program; gives its standard output, or fails the test with its messages.
QByteArray runTool(const QString &program, const QStringList &arguments)
{
    QProcess process;
    // Kept apart so that the output can be parsed, as objectData does with nm's table, while the
    // messages are checked on their own below.
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.start(program, arguments);
    // The limit is in milliseconds, one minute. False also comes back when the program could not
    // be started; the test is then marked failed but the function still returns what it has read.
    EXPECT_TRUE(process.waitForFinished(60000)) << program.toStdString();
    const QByteArray out = process.readAllStandardOutput();
    const QByteArray err = process.readAllStandardError();
    EXPECT_EQ(process.exitCode(), 0)
        << program.toStdString() << " " << arguments.join(' ').toStdString() << "\n"
        << err.toStdString();
    // A compiler that only warns still exits with 0. Requiring silence on standard error is what
    // turns the warnings asked for with -Wall, -Wextra and -pedantic into test failures.
    EXPECT_TRUE(err.isEmpty()) << "messages: " << err.toStdString();
    return out;
}

// The bytes of each global object in an ARM object file: nm gives offsets and sizes within
// .rodata, objcopy the section's bytes.
std::map<std::string, std::vector<uint8_t>> objectData(const QString &object, const QString &tools)
{
    const QString section = object + QStringLiteral(".rodata");
    // Raw binary output of this one section starts at the section's first byte, so a symbol's
    // offset within .rodata is also its position in the file read back here.
    runTool(tools + QStringLiteral("objcopy"),
            {QStringLiteral("-O"), QStringLiteral("binary"),
             QStringLiteral("--only-section=.rodata"), object, section});
    const std::vector<uint8_t> bytes = readFile(section);
    std::map<std::string, std::vector<uint8_t>> symbols;
    // With -S a defined symbol's line has four fields: offset, size, type letter and name, the
    // numbers in hexadecimal. "00000040 00000020 R bgPal" would be 32 bytes starting at byte 64.
    const QByteArray table = runTool(tools + QStringLiteral("nm"), {QStringLiteral("-S"), object});
    for (const QByteArray &line : table.split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        // Lines without a size have fewer fields and are skipped, as is the empty one after the
        // last newline. Capital R and D mark global read-only and initialised data; local symbols
        // have small letters and stay out of the result.
        if (fields.size() != 4 || (fields[2] != "R" && fields[2] != "D"))
            continue;
        const size_t offset = fields[0].toULong(nullptr, 16);
        const size_t size = fields[1].toULong(nullptr, 16);
        if (offset % 4 != 0)
            ADD_FAILURE() << fields[3].toStdString() << " is not 4-byte aligned";
        // A symbol reaching past the section's bytes is left out instead of being cut short, so
        // the caller sees it as missing.
        if (offset + size <= bytes.size())
            symbols[fields[3].toStdString()] =
                std::vector<uint8_t>(bytes.begin() + std::ptrdiff_t(offset),
                                     bytes.begin() + std::ptrdiff_t(offset + size));
    }
    return symbols;
}

} // namespace

// Characters that a C name cannot hold become underscores, and a leading digit gets one put before
// it. An empty base name stays empty, which the *c.symbol test below turns into "not a symbol
// name".
TEST(GbaExport, SymbolNamesFromBaseNames)
{
    const struct
    {
        const char *baseName;
        const char *symbol;
    } cases[] = {
        {"bg", "bg"},
        {"my level-1", "my_level_1"},
        {"2nd", "_2nd"},
        {"_x9", "_x9"},
        {"caf\xC3\xA9-bg", "caf__bg"}, // one underscore for the two bytes of the accented letter
        {"a.b", "a_b"},
        {"", ""},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(gbaSymbolName(c.baseName), c.symbol) << c.baseName;
        // What a base name gives passes as --symbol; what it changes does not.
        EXPECT_EQ(gbaIsSymbolName(c.baseName), *c.symbol && c.symbol == std::string(c.baseName))
            << c.baseName;
    }
    // The prefix is the symbol in capitals with one underscore added at the end; underscores
    // already there are kept, so "_2nd" gives "_2ND_".
    EXPECT_EQ(gbaConstantPrefix("my_level2"), "MY_LEVEL2_");
    EXPECT_EQ(gbaConstantPrefix("_2nd"), "_2ND_");
}

// For the two source forms the header comes first in the list and the given name second,
// unchanged. Only the last extension of the file name is replaced: "level.1.s" gives "level.1.h",
// and the dot in the directory "dir.v2" does not count, so "bg" there simply gains ".h".
TEST(GbaExport, FileNamesOfEachForm)
{
    const struct
    {
        GbaExportForm form;
        const char *given;
        std::vector<std::string> names;
    } cases[] = {
        {GbaExportForm::CSource, "out/bg.c", {"out/bg.h", "out/bg.c"}},
        {GbaExportForm::Assembler, "out/level.1.s", {"out/level.1.h", "out/level.1.s"}},
        {GbaExportForm::CSource, "dir.v2/bg", {"dir.v2/bg.h", "dir.v2/bg"}},
        {GbaExportForm::Binary, "out/bg", {"out/bg-tiles.bin", "out/bg-map.bin", "out/bg-pal.bin"}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(gbaExportFileNames(c.form, c.given), c.names) << c.given;

    EXPECT_EQ(gbaSourceFormOf("a/bg.c"), GbaExportForm::CSource);
    EXPECT_EQ(gbaSourceFormOf("bg.s"), GbaExportForm::Assembler);
    EXPECT_EQ(gbaSourceFormOf("bg.S"), GbaExportForm::Assembler);
    EXPECT_EQ(gbaExportFileNames(GbaExportForm::Assembler, "out/bg.S").at(0), "out/bg.h");
    EXPECT_EQ(gbaSourceFormOf("bg.h"), std::nullopt);
    EXPECT_EQ(gbaSourceFormOf("bg"), std::nullopt);
    // Nothing stands before the extension, so there is no symbol to name the arrays with. "2.c" on
    // the next line is accepted because its symbol becomes "_2".
    EXPECT_FALSE(gbaExportNameError(GbaExportForm::CSource, "out/.c").empty());
    EXPECT_TRUE(gbaExportNameError(GbaExportForm::CSource, "out/2.c").empty());
    // Binary files hold no symbols, so an empty base name is no error for them.
    EXPECT_TRUE(gbaExportNameError(GbaExportForm::Binary, "out/").empty());
    // The header takes the given name with its extension replaced by .h, so a source called bg.h
    // would have the same name as its own header.
    EXPECT_FALSE(gbaExportNameError(GbaExportForm::CSource, "out/bg.h").empty());
    EXPECT_FALSE(gbaExportNameError(GbaExportForm::Assembler, "out/bg.h").empty());
    // A symbol stands in for a base name that gives none, and must itself be a C name.
    EXPECT_TRUE(gbaExportNameError(GbaExportForm::CSource, "out/.c", "bg").empty());
    EXPECT_FALSE(gbaExportNameError(GbaExportForm::CSource, "out/bg.c", "my-bg").empty());
}

TEST(GbaExport, BinaryFilesHoldTheNativeBytes)
{
    VectorQuant vq;
    fill(vq, 5, 3, 7, 20);
    QTemporaryDir dir;
    // In order: map layout, compression of the tiles, map and palette, tile offset, and the
    // symbol, which is left empty.
    const GbaFormat format{GbaMapLayout::Screenblock,
                           {GbaCompression::Rle, GbaCompression::Huffman, GbaCompression::Lz77},
                           4,
                           {}};
    const GbaExportResult result =
        exportForGba(vq, GbaExportForm::Binary, format, dir.filePath("bg").toStdString());
    // The expected bytes come from the same format through gbaExportData, so this test covers
    // which file gets which stream, not whether the streams themselves are right.
    const GbaExportData data = gbaExportData(vq, format);
    EXPECT_EQ(result.written,
              gbaExportFileNames(GbaExportForm::Binary, dir.filePath("bg").toStdString()));
    EXPECT_EQ(readFile(dir.filePath("bg-tiles.bin")), data.tiles);
    EXPECT_EQ(readFile(dir.filePath("bg-map.bin")), data.map);
    EXPECT_EQ(readFile(dir.filePath("bg-pal.bin")), data.palette);
    EXPECT_TRUE(result.warning.empty());
}

TEST(GbaExport, RefusedResultWritesNothingAndWarningIsReturned)
{
    VectorQuant vq;
    // 1025 tiles are one more than text map entries can number (0-1023), so the export has to be
    // refused in whichever form it is asked for.
    fill(vq, 40, 30, 1025, 16);
    QTemporaryDir dir;
    for (const GbaExportForm form :
         {GbaExportForm::CSource, GbaExportForm::Assembler, GbaExportForm::Binary}) {
        EXPECT_THROW(exportForGba(vq, form, {}, dir.filePath("bg.c").toStdString()), GbaLimitError);
        // The directory must still be empty after a refusal: a header written before the limit was
        // noticed would fail here.
        EXPECT_TRUE(QDir(dir.path()).isEmpty(QDir::Files | QDir::NoDotAndDotDot));
    }
    // The result still has 1025 tiles at this point, so a name without a symbol must give
    // SaveError even when the tile limit is exceeded too.
    EXPECT_THROW(exportForGba(vq, GbaExportForm::CSource, {}, dir.filePath(".c").toStdString()),
                 SaveError);

    // 1024 tiles just fit the entries, but they take 1024 x 64 = 65536 bytes and the 64 x 32 map
    // another 4096. That is beyond the background VRAM, which is a warning and not a refusal.
    fill(vq, 40, 30, 1024, 16);
    vq.VQSettings.Tileset[0] = TVQTile{}; // the padding's blank tile
    const GbaExportResult result =
        exportForGba(vq, GbaExportForm::CSource, {}, dir.filePath("bg.c").toStdString());
    EXPECT_EQ(result.warning, gbaVramWarning(gbaExportData(vq, {})));
    EXPECT_FALSE(result.warning.empty());
}

// What a GBA program sees: the sources compiled for the console, warning-free, with the header's
// names and values checked by the compiler and the arrays' bytes read back from the objects. The
// header is included beside code that gives the names of the constants in camel case (bgWidth,
// ...) to its own variables, members, parameters and enumerators, compiled as C for the console
// and as C++ by the host's compiler.
TEST(GbaExport, SourcesCompileForTheConsoleWithTheHeadersNames)
{
    const QString gcc = QStandardPaths::findExecutable(QStringLiteral("arm-none-eabi-gcc"));
    if (gcc.isEmpty())
        GTEST_SKIP() << "arm-none-eabi-gcc (gcc-arm-none-eabi) is not installed";
    // The host's compiler is optional: without it only the C++ half of the header check is left
    // out.
    const QString gxx = QStandardPaths::findExecutable(QStringLiteral("g++"));
    // Cutting the three letters "gcc" off the path leaves the common prefix, to which objectData
    // adds "objcopy" and "nm". The tools are thus taken from the same directory as the compiler.
    const QString tools = gcc.left(gcc.size() - 3);

    using C = GbaCompression;
    const struct
    {
        const char *name;
        uint8_t mode;
        int across, down;
        GbaFormat format;
        const char *file;
        const char *symbol;
        // Number of the smallest screen size that shows the map, or -1 when none does, as for the
        // flat text map 70 cells across.
        int screenSize;
    } cases[] = {
        {"C, text, plain", TileMode256, 33, 3, {}, "bg.c", "bg", 1},
        {"C, affine, LZ77, odd name",
         TileMode256Affine,
         3,
         5,
         {GbaMapLayout::Flat, GbaStreamCompression::tilesAndMap(C::Lz77), 9, {}},
         "2nd level.c",
         "_2nd_level",
         0},
        {"assembler, text, RLE, flat",
         TileMode16Fast,
         70,
         2,
         {GbaMapLayout::Flat, GbaStreamCompression::tilesAndMap(C::Rle), 1, {}},
         "bg.s",
         "bg",
         -1},
        {"preprocessed assembler, a symbol, each stream its own",
         TileMode16Slow,
         4,
         4,
         {GbaMapLayout::Screenblock, {C::Huffman, C::None, C::Lz77}, 0, "Level2"},
         "level-2 data.S",
         "Level2",
         0},
    };
    // Endings that the check program puts after the symbol to form names of its own. The header
    // must leave these free, so the array names and the three ...Len constants are not among them.
    const char *camelNames[] = {"Width",     "Height",     "MapWidth",   "MapHeight",
                                "TileCount", "TileOffset", "Bpp",        "Affine",
                                "MapFlat",   "ScreenSize", "Compression"};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        VectorQuant vq;
        // 17 colours take 34 bytes, so an uncompressed palette is padded to 36 and PalLen is
        // checked with a length that is not simply twice the colour count.
        fill(vq, c.across, c.down, 6, 17);
        vq.VQSettings.TileMode = c.mode;
        QTemporaryDir dir;
        const QString source = dir.filePath(c.file);
        const GbaExportForm form = *gbaSourceFormOf(c.file);
        exportForGba(vq, form, c.format, source.toStdString());
        const GbaExportData data = gbaExportData(vq, c.format);
        // Only the header's name is used, and it does not depend on the source form, so asking for
        // the C form serves the assembler cases as well.
        const QString header = QString::fromStdString(
            gbaExportFileNames(GbaExportForm::CSource, source.toStdString()).at(0));

        // A program that uses every name; the compiler checks the values.
        const std::string n = c.symbol;
        const std::string upper = gbaConstantPrefix(n);
        std::string check = "#include \"" + QFileInfo(header).fileName().toStdString() + "\"\n";
        // The same check.c is compiled as C11 and as C++17, which spell the compile-time assertion
        // differently.
        check += "#ifdef __cplusplus\n#define CHECK static_assert\n#else\n"
                 "#define CHECK _Static_assert\n#endif\n";
        // Adds two checks of one constant. For the first case's width, 33 cells of 8 pixels, it
        // writes CHECK(BG_WIDTH == 264, "BG_WIDTH"); and an #if that stops at #error. An undefined
        // name counts as 0 in #if, so for a value of 0 only CHECK notices a missing constant.
        const auto expect = [&](const std::string &macro, long long value) {
            check += "CHECK(" + macro + " == " + std::to_string(value) + ", \"" + macro + "\");\n";
            // The constants work in #if as well.
            check += "#if " + macro + " != " + std::to_string(value) + "\n#error " + macro +
                     "\n#endif\n";
        };
        expect(n + "TilesLen", (long long)data.tiles.size());
        expect(n + "MapLen", (long long)data.map.size());
        expect(n + "PalLen", (long long)data.palette.size());
        expect(upper + "WIDTH", data.widthPixels);
        expect(upper + "HEIGHT", data.heightPixels);
        expect(upper + "MAP_WIDTH", data.mapShape.width);
        expect(upper + "MAP_HEIGHT", data.mapShape.height);
        expect(upper + "TILE_COUNT", data.tileCount);
        expect(upper + "TILE_OFFSET", c.format.tileOffset);
        expect(upper + "BPP", c.mode == TileMode256 || c.mode == TileMode256Affine ? 8 : 4);
        expect(upper + "AFFINE", c.mode == TileMode256Affine);
        expect(upper + "MAP_FLAT", c.format.layout == GbaMapLayout::Flat);
        expect(upper + "SCREEN_SIZE", c.screenSize);
        // The stream's bytes are passed along with the method because Huffman streams come in two
        // types, with 4-bit or 8-bit symbols.
        expect(upper + "TILES_COMPRESSION", gbaStreamType(c.format.compression.tiles, data.tiles));
        expect(upper + "MAP_COMPRESSION", gbaStreamType(c.format.compression.map, data.map));
        expect(upper + "PAL_COMPRESSION",
               gbaStreamType(c.format.compression.palette, data.palette));
        check += "const void *const uses[] = {" + n + "Tiles, " + n + "Map, " + n + "Pal};\n";
        // MapLen counts bytes, so half of it less one is the index of the last 16-bit unit: 2047
        // for the 4096 bytes of a 64 x 32 text map.
        check += "unsigned first(void) { return " + n + "Tiles[0] + " + n + "Map[" + n +
                 "MapLen / 2 - 1] + " + n + "Pal[0]; }\n";
        // The user's own names: a file-scope variable, members, a parameter, locals, enumerators.
        check += "static int " + n + "Width = 3;\nstruct Screen {\n";
        // If the header defined one of these names as a number, the member declaration would no
        // longer be valid C and the compilation would fail.
        for (const char *name : camelNames)
            check += "    int " + n + name + ";\n";
        check += "};\nenum Mine { " + n + "Bpp = 5, " + n + "Affine };\n";
        // The function also reads the file-scope variable. An unused static would bring a warning
        // under -Wall, and runTool fails on any message.
        check += "int area(int " + n + "Height)\n{\n    const int " + n + "MapWidth = " + n +
                 "Height * 2;\n    struct Screen s;\n    s." + n + "ScreenSize = " + n +
                 "MapWidth + " + n + "Width + " + n + "Bpp + " + n + "Affine;\n    return s." + n +
                 "ScreenSize;\n}\n";
        writeText(dir.filePath("check.c"), check);

        // With -c nothing is linked, so the check program needs no main. Compiling it without a
        // message is the whole test; check.o is not read afterwards.
        const QStringList flags = {QStringLiteral("-c"),       QStringLiteral("-mthumb"),
                                   QStringLiteral("-O2"),      QStringLiteral("-Wall"),
                                   QStringLiteral("-Wextra"),  QStringLiteral("-std=c11"),
                                   QStringLiteral("-pedantic")};
        runTool(gcc, flags + QStringList{dir.filePath("check.c"), QStringLiteral("-o"),
                                         dir.filePath("check.o")});
        if (!gxx.isEmpty()) {
            // The file's name ends in .c, so -x c++ is needed to have it compiled as C++.
            runTool(gxx,
                    {QStringLiteral("-c"), QStringLiteral("-x"), QStringLiteral("c++"),
                     QStringLiteral("-std=c++17"), QStringLiteral("-Wall"),
                     QStringLiteral("-Wextra"), QStringLiteral("-pedantic"),
                     dir.filePath("check.c"), QStringLiteral("-o"), dir.filePath("check-cxx.o")});
        }
        // The exported source goes to the same driver, which chooses by the extension: .c is
        // compiled, .s assembled, and .S preprocessed before it is assembled.
        runTool(gcc, flags + QStringList{source, QStringLiteral("-o"), dir.filePath("data.o")});

        const auto symbols = objectData(dir.filePath("data.o"), tools);
        // Exactly the tiles, the map and the palette may be global data; an extra exported object
        // fails here.
        EXPECT_EQ(symbols.size(), 3u);
        // A missing symbol is compared as an empty array, which reports a mismatch; at() alone
        // would throw and end the test before the remaining cases.
        EXPECT_EQ(symbols.count(n + "Tiles") ? symbols.at(n + "Tiles") : std::vector<uint8_t>{},
                  data.tiles);
        EXPECT_EQ(symbols.count(n + "Map") ? symbols.at(n + "Map") : std::vector<uint8_t>{},
                  data.map);
        EXPECT_EQ(symbols.count(n + "Pal") ? symbols.at(n + "Pal") : std::vector<uint8_t>{},
                  data.palette);
    }
}
