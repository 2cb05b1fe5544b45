// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers

#include "output/rawfiles.h"

#include "testjob.h"

#include <gtest/gtest.h>

#include <QDir>

#include <stdexcept>

using namespace TestJob;

// Pins down the byte layout of the raw tileset, map and palette files, and the refusal of states
// whose counts run past their arrays. The tests fill a VectorQuant with a known pattern, change
// single fields where a case needs it, and compare the returned bytes at computed offsets. Counts
// and map entries take 32 bits and colours 16, low byte first. The tileset starts with its tile
// count, the map with its width and height, the palette with its colour count. Stored reference
// jobs are then loaded and written again as a whole.
TEST(RawFiles, TilesetHoldsExactlyNumTilesOfPaletteIndices)
{
    VectorQuant vq;
    // Five tiles are allocated but three are in use, so the file must stop at 4 + 3 * 64 = 196
    // bytes and leave the spare ones out.
    fill(vq, 2, 2, 3, 40, /*tilesAllocated=*/5);
    const auto bytes = tilesetFileBytes(vq);

    ASSERT_EQ(bytes.size(), 4u + 3 * 64);
    EXPECT_EQ((std::vector<uint8_t>(bytes.begin(), bytes.begin() + 4)),
              (std::vector<uint8_t>{3, 0, 0, 0}));
    for (uint32_t t = 0; t < 3; ++t) {
        for (int row = 0; row < 8; ++row) {
            for (int col = 0; col < 8; ++col) {
                SCOPED_TRACE(testing::Message()
                             << "tile " << t << " row " << row << " col " << col);
                // Row 1, column 3 of tile 2 is pixel 11 of that tile and sits at byte 4 + 128 + 8
                // + 3 = 143.
                EXPECT_EQ(bytes[4 + 64 * t + 8 * row + col], tileIndex(t, 8 * row + col, 40));
            }
        }
    }
}

// The 16-colour modes: 32 bytes a tile, the left pixel of each pair in the low nibble, the index
// within the tile's palette (16p + i written as i).
TEST(RawFiles, FourBitTilesetPacksTwoPixelsAByte)
{
    for (const uint8_t mode : {TileMode16Slow, TileMode16Fast}) {
        VectorQuant vq;
        // Three tiles with a palette of 16 each need 48 colours: the highest index set below is 16
        // * 2 + 15 = 47.
        fill(vq, 2, 2, 3, 48);
        vq.VQSettings.TileMode = mode;
        for (uint32_t t = 0; t < 3; ++t)
            for (int i = 0; i < TilePixels; ++i)
                vq.VQSettings.Tileset[t][size_t(i)].Flag = uint8_t(16 * t + (i * 5 + t) % 16);
        const std::vector<uint8_t> bytes = tilesetFileBytes(vq);
        ASSERT_EQ(bytes.size(), 4u + 32u * 3u);
        EXPECT_EQ(bytes[0], 3);
        for (uint32_t t = 0; t < 3; ++t) {
            for (int i = 0; i < TilePixels; i += 2) {
                // Pixels 2 and 3 of tile 1 share byte 4 + 32 + 1 = 37. Their indices within the
                // palette are 11 and 0, so that byte is 0x0B.
                const uint8_t b = bytes[4 + 32 * t + size_t(i) / 2];
                EXPECT_EQ(b & 0x0F, (i * 5 + t) % 16) << t << " " << i;
                EXPECT_EQ(b >> 4, ((i + 1) * 5 + t) % 16) << t << " " << i;
            }
        }
    }
}

TEST(RawFiles, MapIsLittleEndianWithFlipBitsIntact)
{
    VectorQuant vq;
    fill(vq, 3, 2, 4, 16);
    // The flips occupy the top byte, 0x04 and 0x08, together 0x0C, above a 24-bit tile number. The
    // last two numbers are far past the four tiles of this job and must still come out unaltered.
    vq.VQSettings.TileMap = {0, 1, FlipH | 2, FlipV | 3, FlipH | FlipV | 0x123456, 0x00FFFFFF};
    const auto bytes = mapFileBytes(vq);

    // clang-format off
    const std::vector<uint8_t> expected = {
        3, 0, 0, 0,    2, 0, 0, 0,
        0, 0, 0, 0,    1, 0, 0, 0,    2, 0, 0, 0x04, 3, 0, 0, 0x08,
        0x56, 0x34, 0x12, 0x0C,       0xFF, 0xFF, 0xFF, 0x00,
    };
    // clang-format on
    EXPECT_EQ(bytes, expected);
}

// The size is 4 + 2 * numColors rounded up to a multiple of 4: one colour gives 6 and is padded to
// 8, 255 give 514 and are padded to 516, the same size as 256.
TEST(RawFiles, PaletteCountWordsAndPadding)
{
    const struct
    {
        uint32_t numColors;
        size_t size;
    } cases[] = {{1, 8}, {2, 8}, {3, 12}, {255, 4 + 512}, {256, 4 + 512}};

    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.numColors << " colours");
        VectorQuant vq;
        fill(vq, 1, 1, 1, c.numColors);
        const auto bytes = paletteFileBytes(vq);
        ASSERT_EQ(bytes.size(), c.size);
        EXPECT_EQ(u32At(bytes, 0), c.numColors);
        for (uint32_t i = 0; i < c.numColors; ++i)
            EXPECT_EQ(u16At(bytes, 4 + 2 * i), color555(paletteColor(i))) << "entry " << i;
        // Runs for odd counts alone; with three colours it looks at bytes 10 and 11.
        for (size_t i = 4 + 2 * c.numColors; i < bytes.size(); ++i)
            EXPECT_EQ(bytes[i], 0) << "padding byte " << i;
    }
}

// The word is R >> 3 | (G >> 3) << 5 | (B >> 3) << 10, so bit 15 stays clear and white is 0x7FFF.
// Channel values below 8 vanish, which makes 7, 7, 7 black.
TEST(RawFiles, ColorWordIsBgr555WithLowBitsDropped)
{
    const struct
    {
        TVQPixel color;
        uint16_t word;
    } cases[] = {
        {{0xFF, 0x00, 0x00, 0}, 0x001F}, {{0x00, 0xFF, 0x00, 0}, 0x03E0},
        {{0x00, 0x00, 0xFF, 0}, 0x7C00}, {{0xFF, 0xFF, 0xFF, 1}, 0x7FFF},
        {{0x0F, 0x17, 0x1F, 1}, 0x0C41}, // 1 | 2 << 5 | 3 << 10
        {{0x07, 0x07, 0x07, 0}, 0x0000},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message()
                     << int(c.color.R) << "," << int(c.color.G) << "," << int(c.color.B));
        EXPECT_EQ(color555(c.color), c.word);
        VectorQuant vq;
        fill(vq, 1, 1, 1, 1);
        vq.VQSettings.Palette[0] = c.color;
        const auto bytes = paletteFileBytes(vq);
        EXPECT_EQ(bytes[4], c.word & 0xFF);
        EXPECT_EQ(bytes[5], c.word >> 8);
    }
}

// Each builder guards its own count, so the state is filled anew before the next one is damaged:
// four tiles claimed of three, three map entries for a 2 by 2 map, and 257 colours, one past the
// limit.
TEST(RawFiles, CountsBeyondTheArraysAreRefused)
{
    VectorQuant vq;
    fill(vq, 2, 2, 3, 8);
    vq.VQSettings.NumTiles = 4;
    EXPECT_THROW(tilesetFileBytes(vq), std::invalid_argument);

    fill(vq, 2, 2, 3, 8);
    vq.VQSettings.TileMap.pop_back();
    EXPECT_THROW(mapFileBytes(vq), std::invalid_argument);

    fill(vq, 2, 2, 3, 8);
    vq.VQSettings.NumColors = 257;
    EXPECT_THROW(paletteFileBytes(vq), std::invalid_argument);
}

// The reference results hold the three files of whole jobs as another reading saved them:
// loaded into the state and written again they must come out byte for byte.
TEST(RawFiles, ReferenceResultsWriteBackUnchanged)
{
    const QDir vectors(QStringLiteral(BKW_VECTORS_DIR));
    const QStringList cases = vectors.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    // An empty or wrong folder would otherwise let the test pass without comparing anything.
    ASSERT_FALSE(cases.isEmpty());
    for (const QString &name : cases) {
        SCOPED_TRACE(name.toStdString());
        VectorQuant vq;
        // Loading reports trouble as text, and an empty string means success.
        const std::string error = loadReference(vectors.filePath(name), vq);
        ASSERT_EQ(error, "");

        EXPECT_EQ(tilesetFileBytes(vq), readFile(vectors.filePath(name + "/tileset.bin")));
        EXPECT_EQ(mapFileBytes(vq), readFile(vectors.filePath(name + "/map.bin")));
        EXPECT_EQ(paletteFileBytes(vq), readFile(vectors.filePath(name + "/palette.bin")));
    }
}
