// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers

#include "output/bitmapexport.h"

#include "testjob.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QImage>

#include <stdexcept>

using namespace TestJob;

namespace {

// Reads the bytes back with Qt's own BMP reader.
QImage decode(const std::vector<uint8_t> &bytes)
{
    // Naming the format keeps Qt from trying its other readers. Bytes that it rejects give a null
    // image, which the tests check before they read pixels.
    return QImage::fromData(toByteArray(bytes), "BMP");
}

// The header fields that other tools rely on, and the colour table against the palette.
void expectIndexedBitmap(const std::vector<uint8_t> &bytes, const QImage &image,
                         const VectorQuant &vq, int width, int height)
{
    // An empty palette still has one table entry in the file, so the expected sizes count at least
    // one colour.
    const uint32_t colors = std::max<uint32_t>(vq.VQSettings.NumColors, 1);
    // 54 is the 14-byte file header plus the 40-byte info header. A failed ASSERT leaves only this
    // helper, not the calling test, which is why callers look at `isNull()` again before going on.
    ASSERT_GE(bytes.size(), 54u);
    EXPECT_EQ(bytes[0], 'B');
    EXPECT_EQ(bytes[1], 'M');
    EXPECT_EQ(u32At(bytes, 2), bytes.size());     // bfSize
    // With 200 colours of four bytes each, the pixels start at 54 + 800 = 854.
    EXPECT_EQ(u32At(bytes, 10), 54 + 4 * colors); // bfOffBits
    EXPECT_EQ(u32At(bytes, 14), 40u);             // biSize
    EXPECT_EQ(int32_t(u32At(bytes, 18)), width);
    EXPECT_EQ(int32_t(u32At(bytes, 22)), height); // positive: bottom-up
    EXPECT_EQ(u16At(bytes, 28), 8);               // biBitCount
    EXPECT_EQ(u32At(bytes, 30), 0u);              // BI_RGB
    EXPECT_EQ(u32At(bytes, 46), colors);          // biClrUsed
    // No row padding appears in the sum: BMP rows are padded to four bytes, and a width in whole
    // 8-pixel cells is already a multiple of four. For 3 x 2 cells and 200 colours this is 854 +
    // 24 x 16 = 1238.
    EXPECT_EQ(bytes.size(), 54 + 4 * colors + size_t(width) * size_t(height));

    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.format(), QImage::Format_Indexed8);
    EXPECT_EQ(image.size(), QSize(width, height));
    const QList<QRgb> table = image.colorTable();
    ASSERT_EQ(table.size(), qsizetype(colors));
    // Runs to NumColors rather than `colors`, so for an empty palette the single entry is left for
    // the calling test to compare.
    for (uint32_t i = 0; i < vq.VQSettings.NumColors; ++i) {
        const TVQPixel &c = vq.VQSettings.Palette[i];
        EXPECT_EQ(table[i], qRgb(c.R, c.G, c.B)) << "colour " << i;
    }
}

} // namespace

TEST(BitmapExport, ImageShowsEveryCellInPlace)
{
    // The cases include a single cell with one colour and a full table of 256, and pictures both
    // wider and taller than they are high or wide, so that swapped axes show up.
    const struct
    {
        int across, down;
        uint32_t numColors;
    } cases[] = {{3, 2, 200}, {1, 1, 1}, {5, 3, 256}, {2, 4, 7}};

    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.across << " x " << c.down << " cells, " << c.numColors << " colours");
        VectorQuant vq;
        fill(vq, c.across, c.down, 2, c.numColors);
        const auto bytes = imageBitmapBytes(vq);
        const QImage image = decode(bytes);
        expectIndexedBitmap(bytes, image, vq, c.across * 8, c.down * 8);
        if (image.isNull())
            continue;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                // Cells count row by row. In a picture 3 cells across, pixel 17,9 lies in cell 1 x
                // 3 + 2 = 5, at position 1 x 8 + 1 = 9 within it.
                const uint32_t cell = uint32_t((y / 8) * c.across + x / 8);
                ASSERT_EQ(image.pixelIndex(x, y), cellIndex(cell, (y % 8) * 8 + x % 8, c.numColors))
                    << "at " << x << "," << y;
            }
        }
    }
}

TEST(BitmapExport, TilesetSheetHas32TilesARowAndZeroPastTheLast)
{
    // The sheet is 256 pixels wide even for one tile, and its height rounds up to whole tile rows:
    // 32 tiles need 8 pixels, 33 need 16.
    const struct
    {
        uint32_t numTiles;
        int height;
    } cases[] = {{1, 8}, {2, 8}, {31, 8}, {32, 8}, {33, 16}, {64, 16}, {65, 24}};

    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.numTiles << " tiles");
        VectorQuant vq;
        // Four more tiles are allocated than NumTiles counts, so a sheet built from the array's
        // length instead of the count would show them where 0 is expected.
        fill(vq, 2, 2, c.numTiles, 50, /*tilesAllocated=*/c.numTiles + 4);
        const auto bytes = tilesetBitmapBytes(vq);
        const QImage image = decode(bytes);
        expectIndexedBitmap(bytes, image, vq, 256, c.height);
        if (image.isNull())
            continue;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const uint32_t t = uint32_t((y / 8) * 32 + x / 8);
                // Positions after the last tile in the bottom row must hold index 0; with 33 tiles
                // that is the other 31 places of the second row.
                const int expected = t < c.numTiles ? tileIndex(t, (y % 8) * 8 + x % 8, 50) : 0;
                ASSERT_EQ(image.pixelIndex(x, y), expected) << "at " << x << "," << y;
            }
        }
    }
}

TEST(BitmapExport, ColourTableHasAtLeastOneEntry)
{
    // A table of 0 entries would mean 256 to readers, so an empty palette still lists entry 0.
    VectorQuant vq;
    fill(vq, 1, 1, 1, 1);
    // The count is lowered only after the fill, so the palette array still has an entry 0 to put
    // in the table.
    vq.VQSettings.NumColors = 0;
    vq.VQSettings.Palette[0] = TVQPixel{10, 20, 30, 0};
    const auto bytes = imageBitmapBytes(vq);
    const QImage image = decode(bytes);
    expectIndexedBitmap(bytes, image, vq, 8, 8);
    EXPECT_EQ(image.colorTable().value(0), qRgb(10, 20, 30));
}

TEST(BitmapExport, CountsBeyondTheArraysAreRefused)
{
    // The job is filled afresh before each change, so each refusal has a single cause: a missing
    // picture cell, a tile count above the three tiles filled, and a colour count that neither the
    // palette nor an 8-bit index can hold.
    VectorQuant vq;
    fill(vq, 2, 2, 3, 8);
    vq.VQSettings.ImageTiles.pop_back();
    EXPECT_THROW(imageBitmapBytes(vq), std::invalid_argument);

    fill(vq, 2, 2, 3, 8);
    vq.VQSettings.NumTiles = 4;
    EXPECT_THROW(tilesetBitmapBytes(vq), std::invalid_argument);

    fill(vq, 2, 2, 3, 8);
    vq.VQSettings.NumColors = 257;
    EXPECT_THROW(imageBitmapBytes(vq), std::invalid_argument);
    EXPECT_THROW(tilesetBitmapBytes(vq), std::invalid_argument);
}

// The mapped picture of each reference job, rebuilt from its tileset and map with the flips,
// must show the reference's palette indices and colours.
TEST(BitmapExport, ReferenceImagesMatchTheirIndexFiles)
{
    const QDir vectors(QStringLiteral(BKW_VECTORS_DIR));
    const QStringList cases = vectors.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    // Without this check, a wrong or empty directory would pass the test with no job compared.
    ASSERT_FALSE(cases.isEmpty());
    for (const QString &name : cases) {
        SCOPED_TRACE(name.toStdString());
        VectorQuant vq;
        // The loader returns its error as text, so a failure shows the reason in the test's
        // output.
        ASSERT_EQ(loadReference(vectors.filePath(name), vq), "");
        // The picture must be rendered from the tileset and map before the export, since it is the
        // mapped picture that is compared here.
        vq.RenderMappedImage();
        const auto idx = readFile(vectors.filePath(name + "/image.idx"));
        const int width = vq.VQSettings.TilesAcross * 8;
        const int height = vq.VQSettings.TilesDown * 8;
        // Stops before the pixel loop, which indexes `idx` by width and height without further
        // checks.
        ASSERT_EQ(idx.size(), size_t(width) * size_t(height));

        const auto bytes = imageBitmapBytes(vq);
        const QImage image = decode(bytes);
        expectIndexedBitmap(bytes, image, vq, width, height);
        if (image.isNull())
            continue;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                ASSERT_EQ(image.pixelIndex(x, y), idx[size_t(y) * size_t(width) + size_t(x)])
                    << "at " << x << "," << y;
    }
}

TEST(BitmapExport, BitmapExtensionOnlyWhenTheNameHasNone)
{
    // Only the last path component decides: the dot in "dir.v2/tiles" belongs to the directory, so
    // ".bmp" is still added there. An extension other than ".bmp" is kept as given.
    const struct
    {
        const char *given;
        const char *written;
    } cases[] = {
        {"tiles", "tiles.bmp"},
        {"tiles.raw", "tiles.raw"},
        {"tiles.bmp", "tiles.bmp"},
        {"archive.tar.gz", "archive.tar.gz"},
        {"/home/user/dir.v2/tiles", "/home/user/dir.v2/tiles.bmp"},
        {"dir.v2/tiles.png", "dir.v2/tiles.png"},
        {"tiles.", "tiles."},     // a trailing dot asks for no extension
        {".tiles", ".tiles.bmp"}, // a leading dot starts a hidden name, not an extension
        {"dir/.tiles", "dir/.tiles.bmp"},
        {"dir/.tiles.raw", "dir/.tiles.raw"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(withBitmapExtension(c.given), c.written) << c.given;
}
