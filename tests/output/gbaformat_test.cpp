// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers

#include "output/gbaformat.h"

#include "output/rawfiles.h"

#include "biosdecode.h"
#include "testjob.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <functional>
#include <stdexcept>
#include <string>

using namespace TestJob;

namespace {

// Job entries 1..count, cell by cell.
std::vector<uint32_t> cellEntries(int across, int down, uint32_t count)
{
    // No entry is 0, so a zero read back from a stored map must be filler. Values start again at 1
    // after count cells: with 250, cell 250 gets 1 like cell 0. The count must not be 0, as it is
    // used as a divisor.
    std::vector<uint32_t> entries(size_t(across) * size_t(down));
    for (size_t c = 0; c < entries.size(); ++c)
        entries[c] = uint32_t(1 + c % count);
    return entries;
}

// Runs f and gives its refusal in the wording for the chosen front end, or "no refusal" when it
// returns normally, so that a comparison fails readably. Exceptions of other types pass through to
// the test.
std::string limitMessage(const std::function<void()> &f, GbaAdvice advice)
{
    try {
        f();
    } catch (const GbaLimitError &e) {
        return e.message(advice);
    }
    return "no refusal";
}

} // namespace

// Text maps in the screenblock layout are stored as blocks of 32 x 32 entries, one whole block
// after another. In a 64 x 64 map, cell (39, 39) lies in the fourth block at row 7, column 7: 3072
// + 7 * 32 + 7 = 3303. Affine and flat maps run row by row over their full width.
TEST(GbaFormat, MapLayoutsPlaceEachCellWhereTheConsoleReadsIt)
{
    struct Probe
    {
        // The cell's column and row in the picture.
        int x, y;
        size_t index; // entry index in the stored map
    };
    const struct
    {
        const char *name;
        bool affine;
        GbaMapLayout layout;
        int across, down;
        // Size of the stored map in entries, filler included, and the number of the screen size
        // that shows it; -1 when no screen is large enough.
        int width, height, screenSize;
        std::vector<Probe> probes;
    } cases[] = {
        {"text 1x1", false, GbaMapLayout::Screenblock, 1, 1, 32, 32, 0, {{0, 0, 0}}},
        {"text 32x32",
         false,
         GbaMapLayout::Screenblock,
         32,
         32,
         32,
         32,
         0,
         {{31, 0, 31}, {0, 1, 32}, {31, 31, 1023}}},
        {"text 64x32",
         false,
         GbaMapLayout::Screenblock,
         33,
         2,
         64,
         32,
         1,
         {{31, 1, 63}, {32, 0, 1024}, {32, 1, 1056}}},
        {"text 32x64",
         false,
         GbaMapLayout::Screenblock,
         2,
         33,
         32,
         64,
         2,
         {{1, 31, 993}, {0, 32, 1024}, {1, 32, 1025}}},
        {"text 64x64",
         false,
         GbaMapLayout::Screenblock,
         40,
         40,
         64,
         64,
         3,
         {{32, 0, 1024}, {0, 32, 2048}, {32, 32, 3072}, {39, 39, 3072 + 7 * 32 + 7}}},
        {"text 64x64 full",
         false,
         GbaMapLayout::Screenblock,
         64,
         64,
         64,
         64,
         3,
         {{63, 63, 4095}, {63, 31, 2047}}},
        {"text flat", false, GbaMapLayout::Flat, 3, 2, 3, 2, 0, {{2, 0, 2}, {0, 1, 3}, {2, 1, 5}}},
        {"text flat 64x32 screen", false, GbaMapLayout::Flat, 33, 2, 33, 2, 1, {{32, 1, 65}}},
        {"text flat beyond screens", false, GbaMapLayout::Flat, 65, 2, 65, 2, -1, {{64, 1, 129}}},
        {"affine 16", true, GbaMapLayout::Screenblock, 1, 1, 16, 16, 0, {{0, 0, 0}}},
        {"affine 32", true, GbaMapLayout::Screenblock, 17, 3, 32, 32, 1, {{16, 2, 80}}},
        {"affine 64", true, GbaMapLayout::Screenblock, 3, 40, 64, 64, 2, {{2, 39, 39 * 64 + 2}}},
        {"affine 128",
         true,
         GbaMapLayout::Screenblock,
         100,
         128,
         128,
         128,
         3,
         {{99, 127, 127 * 128 + 99}}},
        {"affine flat", true, GbaMapLayout::Flat, 3, 1, 3, 1, 0, {{2, 0, 2}}},
        {"affine flat beyond squares",
         true,
         GbaMapLayout::Flat,
         129,
         1,
         129,
         1,
         -1,
         {{128, 0, 128}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The counts keep entry plus offset within what a map entry can hold: at most 250 + 3 =
        // 253 for the one-byte affine entries and 1000 + 17 = 1017 for text.
        const auto entries = cellEntries(c.across, c.down, c.affine ? 250 : 1000);
        const GbaMapShape shape = c.affine ? gbaAffineMapShape(c.across, c.down, c.layout)
                                           : gbaTextMapShape(c.across, c.down, c.layout);
        EXPECT_EQ(shape.width, c.width);
        EXPECT_EQ(shape.height, c.height);
        EXPECT_EQ(shape.screenSize, c.screenSize);

        const uint32_t offset = c.affine ? 3 : 17;
        const auto bytes = c.affine ? gbaAffineMapBytes(entries, c.across, c.down, c.layout, offset)
                                    : gbaTextMapBytes(entries, c.across, c.down, c.layout, offset);
        const size_t entryBytes = c.affine ? 1 : 2;
        const size_t stored = size_t(c.width) * size_t(c.height) * entryBytes;
        // The stored length is rounded up to whole words: the affine flat row of 129 one-byte
        // entries takes 132 bytes. This has to be an ASSERT, as the reads below index the array by
        // these sizes.
        ASSERT_EQ(bytes.size(), (stored + 3) & ~size_t(3));
        for (size_t i = stored; i < bytes.size(); ++i)
            EXPECT_EQ(bytes[i], 0) << "padding byte " << i;

        // Reads an entry by its index for either map kind. u16At takes a byte position, hence the
        // doubling for two-byte text entries.
        const auto at = [&](size_t index) {
            return c.affine ? uint32_t(bytes[index]) : uint32_t(u16At(bytes, 2 * index));
        };
        for (const Probe &p : c.probes) {
            SCOPED_TRACE(testing::Message() << "cell " << p.x << "," << p.y);
            // The picture's cells run row by row over its own width, not the map's. In the 64x32
            // case cell (32, 0) has entry 33 and must be found at index 1024 as 33 + 17 = 50.
            const uint32_t entry = entries[size_t(p.y) * size_t(c.across) + size_t(p.x)];
            EXPECT_EQ(at(p.index), entry + offset);
        }
        // Each cell's entry appears once; everything else is 0 (entries are never 0 here).
        size_t nonZero = 0;
        for (size_t i = 0; i < stored / entryBytes; ++i)
            nonZero += at(i) != 0;
        // Together with the probes this catches cells written twice, lost, or filler that is not
        // zero. It works because an entry plus its offset is never 0 here.
        EXPECT_EQ(nonZero, entries.size());
    }
}

// A job entry keeps its palette number in bits 28-31; the stored word has it in bits 12-15, the
// vertical mirror in bit 11, the horizontal one in bit 10 and the tile number below. The offset is
// added to the tile number alone: 1000 + 23 = 1023 fills the low ten bits, and with both mirrors
// and palette 15 gives 0xFFFF.
TEST(GbaFormat, TextEntriesCarryMirrorAndPaletteBits)
{
    const struct
    {
        uint32_t entry;
        uint32_t offset;
        uint16_t word;
    } cases[] = {
        {0, 0, 0x0000},
        {FlipH | 5, 0, 0x0405},
        {FlipV | 5, 0, 0x0805},
        {FlipH | FlipV | 1023, 0, 0x0FFF},
        {3u << 28 | 7, 0, 0x3007},
        {15u << 28 | FlipH | FlipV | 1000, 23, 0xFFFF},
        {FlipV | 1, 100, 0x0865},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message()
                     << std::hex << "entry " << c.entry << " offset " << c.offset);
        // One cell is two bytes, so the word needs two bytes of padding, which are checked below.
        const auto bytes = gbaTextMapBytes({c.entry}, 1, 1, GbaMapLayout::Flat, c.offset);
        ASSERT_EQ(bytes.size(), 4u);
        EXPECT_EQ(u16At(bytes, 0), c.word);
        EXPECT_EQ(u16At(bytes, 2), 0);
    }
    // Affine entries are a single byte with no room for mirror bits. Such an entry is an invalid
    // argument, not a limit that fewer tiles would help with.
    EXPECT_THROW(gbaAffineMapBytes({FlipH | 1}, 1, 1, GbaMapLayout::Flat, 0),
                 std::invalid_argument);
}

TEST(GbaFormat, TilesInEightAndFourBitLayouts)
{
    VectorQuant vq;
    // Three tiles are allocated but only two are asked for below; the sizes of 128 and 64 bytes
    // show that the spare one is not written.
    fill(vq, 2, 1, 2, 40, /*tilesAllocated=*/3);
    std::vector<TVQTile> &tileset = vq.VQSettings.Tileset;

    const auto eight = gbaTileBytes(tileset, 2, 8);
    ASSERT_EQ(eight.size(), 128u);
    for (int t = 0; t < 2; ++t)
        for (int i = 0; i < 64; ++i)
            EXPECT_EQ(eight[size_t(64 * t + i)], tileIndex(uint32_t(t), i, 40));

    // 16-colour modes: palette p's colour i is index 16p + i; the tile stores i.
    for (int i = 0; i < 64; ++i)
        tileset[0][size_t(i)].Flag = uint8_t(16 * (i % 3) + i % 16);
    // Index 0xF1 is colour 1 of palette 15. With 0x2A, colour 10 of palette 2, in the first pixel,
    // the tile mixes palettes, and only the colour within the palette may reach the bytes.
    tileset[1].fill(TVQPixel{0, 0, 0, 0xF1});
    tileset[1][0].Flag = 0x2A;
    const auto four = gbaTileBytes(tileset, 2, 4);
    // Four bits a pixel make 32 bytes a tile, so tile 1 starts at byte 32.
    ASSERT_EQ(four.size(), 64u);
    EXPECT_EQ(four[0], 0x10);  // pixels 0 and 1: left in the low nibble
    EXPECT_EQ(four[7], 0xFE);  // pixels 14 and 15
    EXPECT_EQ(four[8], 0x10);  // row 2 starts again at 0
    // The first pixel, 0xA, sits in the low nibble and its right neighbour, 1, in the high one.
    EXPECT_EQ(four[32], 0x1A); // tile 1: 0x2A and 0xF1 modulo 16
    EXPECT_EQ(four[63], 0x11);
}

TEST(GbaFormat, PaletteWithoutCountPaddedToWords)
{
    VectorQuant vq;
    // Odd and even counts on both sides of a word boundary, up to a full palette: 1 and 2 colours
    // take 4 bytes, 3 take 8, and 255 and 256 both take 512.
    for (const uint32_t colors : {1u, 2u, 3u, 255u, 256u}) {
        SCOPED_TRACE(testing::Message() << colors << " colours");
        fill(vq, 1, 1, 1, colors);
        const auto bytes = gbaPaletteBytes(vq.VQSettings.Palette, colors);
        const auto raw = paletteFileBytes(vq);
        // The raw palette file has four bytes in front of the colours; what follows them must
        // equal the GBA palette, padding included.
        EXPECT_EQ(bytes, std::vector<uint8_t>(raw.begin() + 4, raw.end()));
        EXPECT_EQ(bytes.size(), (2 * colors + 3) & ~3u);
    }
}

TEST(GbaFormat, ExportDataDescribesWhatItHolds)
{
    VectorQuant vq;
    fill(vq, 33, 3, 5, 16);
    // Cell 1 uses tile 1, so with the tile offset of 2 its stored entry becomes 0x0400 | 3, as
    // checked further down.
    vq.VQSettings.TileMap[1] |= FlipH;

    GbaFormat format;
    format.tileOffset = 2;
    const GbaExportData plain = gbaExportData(vq, format);
    EXPECT_EQ(plain.widthPixels, 264);
    EXPECT_EQ(plain.heightPixels, 24);
    EXPECT_EQ(plain.mapShape.width, 64);
    EXPECT_EQ(plain.mapShape.screenSize, 1);
    // No tile is blank: one is added for the entries around the picture.
    EXPECT_EQ(plain.tileCount, 6u);
    EXPECT_EQ(plain.bpp, 8);
    EXPECT_FALSE(plain.affine);
    // The expected tiles are the five of the result followed by one of zeros, 64 bytes at 8 bits a
    // pixel.
    std::vector<uint8_t> tiles = gbaTileBytes(vq.VQSettings.Tileset, 5, 8);
    tiles.resize(tiles.size() + 64, 0);
    EXPECT_EQ(plain.tiles, tiles);
    // The last argument is the number of the added blank tile, before the offset, which the
    // entries around the picture use.
    EXPECT_EQ(plain.map, gbaTextMapBytes(vq.VQSettings.TileMap, 33, 3, format.layout, 2, 5));
    EXPECT_EQ(u16At(plain.map, 2 * 96), 7); // cell (0, 3): the blank tile, offset included
    EXPECT_EQ(plain.palette, gbaPaletteBytes(vq.VQSettings.Palette, 16));
    // The tile offset counts as occupied memory: 2 skipped and 6 stored tiles of 64 bytes, plus
    // 4096 bytes for the 64 x 32 map.
    EXPECT_EQ(plain.vramBytes, 8u * 64 + 4096);
    EXPECT_EQ(u16At(plain.map, 2), 0x0400 | 3);

    // Each stream alone with each method: it decodes to its plain bytes, the others stay plain.
    const struct
    {
        GbaCompression method;
        // First bytes the stream may start with. Huffman has two, one for each symbol size, and
        // either is accepted.
        std::vector<int> types;
    } methods[] = {{GbaCompression::Lz77, {0x10}},
                   {GbaCompression::Rle, {0x30}},
                   {GbaCompression::Huffman, {0x24, 0x28}}};
    for (int stream = 0; stream < 3; ++stream) {
        for (const auto &m : methods) {
            SCOPED_TRACE("stream " + std::to_string(stream) + ", type " +
                         std::to_string(m.types[0]));
            GbaFormat packedFormat = format;
            // Pointers to the three settings, in the same order as the two stream arrays below, so
            // that one index picks a setting and its stream.
            GbaCompression *targets[] = {&packedFormat.compression.tiles,
                                         &packedFormat.compression.map,
                                         &packedFormat.compression.palette};
            *targets[stream] = m.method;
            const GbaExportData packed = gbaExportData(vq, packedFormat);
            const std::vector<uint8_t> *packedStreams[] = {&packed.tiles, &packed.map,
                                                           &packed.palette};
            const std::vector<uint8_t> *plainStreams[] = {&plain.tiles, &plain.map, &plain.palette};
            for (int k = 0; k < 3; ++k) {
                if (k != stream) {
                    EXPECT_EQ(*packedStreams[k], *plainStreams[k]) << "stream " << k;
                    continue;
                }
                const std::vector<uint8_t> &bytes = *packedStreams[k];
                ASSERT_FALSE(bytes.empty());
                EXPECT_NE(std::find(m.types.begin(), m.types.end(), bytes[0]), m.types.end());
                const BiosDecode::Decoded decoded = BiosDecode::any(bytes);
                EXPECT_EQ(decoded.error, "");
                // The decoded bytes match without any trimming, even for Huffman, which decodes to
                // whole words, because the plain streams are padded to words already.
                EXPECT_EQ(decoded.bytes, *plainStreams[k]);
            }
            // The VRAM figure is that of the unpacked data, so compression must not change it.
            EXPECT_EQ(packed.vramBytes, plain.vramBytes);
        }
    }

    vq.VQSettings.TileMode = TileMode16Fast;
    // At 4 bits a pixel a tile takes 32 bytes; the count is still six because the blank tile is
    // added in this mode too.
    EXPECT_EQ(gbaExportData(vq, {}).tiles.size(), 6u * 32);
    vq.VQSettings.TileMode = TileMode256Affine;
    // The mirror set earlier has to go, since affine entries cannot hold it and the export would
    // be refused.
    vq.VQSettings.TileMap[1] &= ~FlipH;
    const GbaExportData affine = gbaExportData(vq, {GbaMapLayout::Flat, {}, 0, {}});
    EXPECT_TRUE(affine.affine);
    EXPECT_TRUE(affine.flat);
    // 33 x 3 one-byte entries are 99 bytes, padded to 100. The flat layout has no entries around
    // the picture, so no blank tile is added and the VRAM figure below counts five tiles.
    EXPECT_EQ(affine.map.size(), 100u);
    EXPECT_EQ(affine.mapShape.screenSize, 2);
    EXPECT_EQ(affine.vramBytes, 5u * 64 + 64 * 64); // the 64 x 64 square that shows it
}

// The last tile number is offset + tiles - 1, so 1000 tiles from 25 reach 1024, one too many, and
// the advice is 1024 - 25 = 999. Affine entries stop at 255: 250 tiles from 7 reach 256, and 249
// would fit. Map size is limited only in the screenblock layout.
TEST(GbaFormat, LimitsAreRefusedWithFiguresAndAdvice)
{
    const struct
    {
        const char *name;
        uint8_t mode;
        int across, down;
        uint32_t tiles, offset;
        GbaMapLayout layout;
        // Part of the message expected in command-line wording; an empty one means that the export
        // must succeed.
        const char *commandLine; // empty: accepted
        // Part of the message expected for the same refusal in the Windows wording.
        const char *windows;
    } cases[] = {
        {"1024 text tiles", TileMode256, 40, 30, 1024, 0, GbaMapLayout::Screenblock, "", ""},
        {"1025 text tiles", TileMode256, 40, 30, 1025, 0, GbaMapLayout::Screenblock,
         "the result uses 1025 tiles, more than the 1024 tile numbers (0-1023) that text map "
         "entries hold; convert with --tiles 1024 or fewer",
         "convert with 1024 tiles or fewer"},
        {"offset included", TileMode256, 40, 30, 1000, 25, GbaMapLayout::Flat,
         "the result uses 1000 tiles from tile offset 25 (tile numbers up to 1024), more than "
         "the 1024 tile numbers (0-1023) that text map entries hold; convert with --tiles 999 "
         "or fewer, or give a smaller --tile-offset",
         "or give a smaller tile offset"},
        {"offset alone too large", TileMode16Slow, 4, 4, 10, 1023, GbaMapLayout::Flat,
         "give a --tile-offset below 1023", "give a tile offset below 1023"},
        {"256 affine tiles", TileMode256Affine, 20, 20, 256, 0, GbaMapLayout::Screenblock, "", ""},
        {"257 affine tiles", TileMode256Affine, 20, 20, 250, 7, GbaMapLayout::Screenblock,
         "the result uses 250 tiles from tile offset 7 (tile numbers up to 256), more than the "
         "256 tile numbers (0-255) that affine map entries hold; convert with --tiles 249",
         "convert with 249 tiles or fewer"},
        {"65 cells across", TileMode256, 65, 10, 10, 0, GbaMapLayout::Screenblock,
         "the picture is 65 x 10 cells, more than the 64 x 64 entries of the largest screenblock "
         "map; use --map-layout flat",
         "choose the flat map layout"},
        {"65 cells down", TileMode16Fast, 1, 65, 10, 0, GbaMapLayout::Screenblock,
         "the picture is 1 x 65 cells", "choose the flat map layout"},
        {"65 cells flat", TileMode256, 65, 65, 10, 0, GbaMapLayout::Flat, "", ""},
        {"129 cells affine", TileMode256Affine, 10, 129, 10, 0, GbaMapLayout::Screenblock,
         "more than the 128 x 128 entries of the largest affine map; use --map-layout flat",
         "choose the flat map layout"},
        {"129 cells affine flat", TileMode256Affine, 10, 129, 10, 0, GbaMapLayout::Flat, "", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        VectorQuant vq;
        fill(vq, c.across, c.down, c.tiles, 16);
        vq.VQSettings.TileMode = c.mode;
        // A blank tile 0, as a reserved one is: the map's padding needs no tile of its own.
        vq.VQSettings.Tileset[0] = TVQTile{};
        // Captures by reference and can be run repeatedly, so the same refusal is produced once
        // for each wording.
        const auto run = [&] { gbaExportData(vq, GbaFormat{c.layout, {}, c.offset, {}}); };
        if (*c.commandLine == 0) {
            EXPECT_NO_THROW(run());
            continue;
        }
        const std::string commandLine = limitMessage(run, GbaAdvice::CommandLine);
        EXPECT_NE(commandLine.find(c.commandLine), std::string::npos) << commandLine;
        const std::string windows = limitMessage(run, GbaAdvice::Windows);
        EXPECT_NE(windows.find(c.windows), std::string::npos) << windows;
        // The Windows wording must not mention command-line options, which begin with two dashes.
        EXPECT_EQ(windows.find("--"), std::string::npos) << windows;
    }

    // Without a blank tile the padding adds one, and it counts; the flat layout has no padding.
    VectorQuant vq;
    fill(vq, 40, 30, 1024, 16);
    const auto screenblock = [&] { gbaExportData(vq, {}); };
    EXPECT_EQ(limitMessage(screenblock, GbaAdvice::CommandLine),
              "the result uses 1025 tiles (one of them blank, for the map around the picture), "
              "more than the 1024 tile numbers (0-1023) that text map entries hold; convert with "
              "--tiles 1023 or fewer");
    // The same 1024 tiles are accepted in the flat layout, where the blank one is not needed.
    EXPECT_NO_THROW(gbaExportData(vq, {GbaMapLayout::Flat, {}, 0, {}}));
    fill(vq, 4, 4, 10, 16);
    // The blank tile takes one of the two numbers left from 1022, so the offset to stay below is
    // one less than in the case above, where tile 0 is blank.
    const auto offset = [&] { gbaExportData(vq, {GbaMapLayout::Screenblock, {}, 1022, {}}); };
    EXPECT_NE(limitMessage(offset, GbaAdvice::Windows).find("give a tile offset below 1022"),
              std::string::npos);
}

TEST(GbaFormat, MapEntriesBeyondTheLimitAreRefusedNotWrapped)
{
    // 1000 + 24 = 1024 needs an eleventh bit. Cut to ten bits it would become 0 and silently show
    // another tile; the next line has the highest sum that fits, 1023.
    EXPECT_THROW(gbaTextMapBytes({1000}, 1, 1, GbaMapLayout::Flat, 24), GbaLimitError);
    EXPECT_NO_THROW(gbaTextMapBytes({1000}, 1, 1, GbaMapLayout::Flat, 23));
    // The same for one-byte entries: 256, given directly or as 200 + 56, would wrap to 0.
    EXPECT_THROW(gbaAffineMapBytes({256}, 1, 1, GbaMapLayout::Flat, 0), GbaLimitError);
    EXPECT_THROW(gbaAffineMapBytes({200}, 1, 1, GbaMapLayout::Flat, 56), GbaLimitError);
}

// 993 tiles need 993 x 64 + 2048 = 65600 bytes, just over the limit, and 900 tiles from offset 93
// need as much, because the skipped ones count. At 4 bits a pixel 1024 tiles take only 32768
// bytes, so that case stays quiet.
TEST(GbaFormat, VramWarningOnlyBeyond64KiB)
{
    const struct
    {
        uint8_t mode;
        uint32_t tiles, offset;
        bool warned;
    } cases[] = {
        {TileMode256, 992, 0, false}, // 992 x 64 + 2048 = 65536
        {TileMode256, 993, 0, true},        {TileMode256, 900, 93, true},
        {TileMode256, 1024, 0, true},       {TileMode16Fast, 1024, 0, false},
        {TileMode256Affine, 256, 0, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.tiles << " tiles from " << c.offset << ", mode " << int(c.mode));
        VectorQuant vq;
        // 30 x 30 cells fit one 32 x 32 map: 2048 bytes for text and 1024 for affine.
        fill(vq, 30, 30, c.tiles, 16);
        vq.VQSettings.TileMode = c.mode;
        vq.VQSettings.Tileset[0] = TVQTile{}; // the padding's blank tile
        GbaFormat format;
        format.tileOffset = c.offset;
        const std::string warning = gbaVramWarning(gbaExportData(vq, format));
        EXPECT_EQ(!warning.empty(), c.warned) << warning;
    }
    VectorQuant vq;
    // 40 cells across need a 64 x 32 map of 4096 bytes, twice that of the cases above, which gives
    // the total of 69632 in the message.
    fill(vq, 40, 30, 1024, 16);
    vq.VQSettings.Tileset[0] = TVQTile{};
    EXPECT_EQ(gbaVramWarning(gbaExportData(vq, {})),
              "the tiles take 65536 bytes of VRAM and the map 4096, 69632 in all, more than the "
              "65536 bytes of background VRAM; convert with fewer tiles to leave room for the "
              "map");
}
