// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers

#include "output/bitmapexport.h"

#include "output/littleendian_p.h"

#include <algorithm>
#include <stdexcept>
#include <string>

using namespace LittleEndian;

namespace {

// The two header sizes and four bytes per colour add up to the offset of the first pixel row: 14 +
// 40 + 4 * 16 = 118 for 16 colours, 1078 for 256.
constexpr uint32_t FileHeaderBytes = 14;
constexpr uint32_t InfoHeaderBytes = 40;
constexpr uint16_t BitsPerPixel = 8;
constexpr uint32_t CompressionRgb = 0; // BI_RGB

// fillRow(y, row) writes the width palette indices of row y, row 0 at the top.
template <typename FillRow>
std::vector<uint8_t> bitmapBytes(const VectorQuant &vq, int width, int height, FillRow fillRow)
{
    // Both exports end here: the caller checks its own tile counts and supplies fillRow, and this
    // function checks the palette and lays out headers, colour table and rows. The palette check
    // comes first because the colour loop below indexes Palette up to NumColors.
    const TVQSettings &s = vq.VQSettings;
    if (s.NumColors > PaletteSize)
        throw std::invalid_argument("a palette holds at most 256 colours, not " +
                                    std::to_string(s.NumColors));
    const uint32_t colors = std::max<uint32_t>(s.NumColors, 1);
    // Rounds up to a multiple of four: a width of 10 would give 12. Both callers pass multiples of
    // the tile size, so for them the stride equals the width.
    const uint32_t stride = (uint32_t(width) + 3) & ~3u;
    const uint32_t pixelBytes = stride * uint32_t(height);
    const uint32_t pixelOffset = FileHeaderBytes + InfoHeaderBytes + 4 * colors;

    std::vector<uint8_t> out;
    out.reserve(pixelOffset + pixelBytes);

    out.push_back('B');
    out.push_back('M');
    appendU32(out, pixelOffset + pixelBytes); // bfSize
    appendU16(out, 0);                        // bfReserved1
    appendU16(out, 0);                        // bfReserved2
    appendU32(out, pixelOffset);              // bfOffBits

    appendU32(out, InfoHeaderBytes); // biSize
    appendI32(out, width);           // biWidth
    appendI32(out, height);          // biHeight, positive: rows bottom-up
    appendU16(out, 1);               // biPlanes
    appendU16(out, BitsPerPixel);    // biBitCount
    appendU32(out, CompressionRgb);  // biCompression
    appendU32(out, pixelBytes);      // biSizeImage
    appendI32(out, 0);               // biXPelsPerMeter: unknown
    appendI32(out, 0);               // biYPelsPerMeter
    appendU32(out, colors);          // biClrUsed
    appendU32(out, 0);               // biClrImportant: all

    for (uint32_t i = 0; i < colors; ++i) { // RGBQUAD: blue, green, red, reserved
        const TVQPixel &c = s.Palette[i];
        out.push_back(c.B);
        out.push_back(c.G);
        out.push_back(c.R);
        out.push_back(0);
    }

    // Rows bottom-up, each padded with zeros to a multiple of four bytes.
    out.resize(size_t(pixelOffset) + pixelBytes, 0);
    // Row 0 of the picture goes last in the file: with a height of 16 and a stride of 256 it lands
    // 15 * 256 = 3840 bytes after pixelOffset. The buffer already has its full size, so the
    // pointers stay valid while fillRow writes.
    for (int y = 0; y < height; ++y)
        fillRow(y, out.data() + pixelOffset + size_t(stride) * size_t(height - 1 - y));
    return out;
}

} // namespace

std::vector<uint8_t> imageBitmapBytes(const VectorQuant &vq)
{
    const TVQSettings &s = vq.VQSettings;
    // Negative counts are refused before the casts, which would turn them into huge sizes. Zero
    // counts pass and give a file without pixel data.
    if (s.TilesAcross < 0 || s.TilesDown < 0 ||
        size_t(s.TilesAcross) * size_t(s.TilesDown) > s.ImageTiles.size())
        throw std::invalid_argument("the picture does not hold " + std::to_string(s.TilesAcross) +
                                    " x " + std::to_string(s.TilesDown) + " cells");

    return bitmapBytes(vq, s.TilesAcross * TileSize, s.TilesDown * TileSize,
                       [&](int y, uint8_t *row) {
                           // With 30 tiles across, pixel row 19 lies in tile row 2, so tile starts
                           // at ImageTiles[60], and first is 3 * 8 = 24, the fourth pixel row
                           // inside each of those tiles.
                           const TVQTile *tile =
                               s.ImageTiles.data() + size_t(y / TileSize) * size_t(s.TilesAcross);
                           const int first = (y % TileSize) * TileSize;
                           for (int32_t c = 0; c < s.TilesAcross; ++c, ++tile, row += TileSize) {
                               for (int i = 0; i < TileSize; ++i)
                                   row[i] = (*tile)[first + i].Flag;
                           }
                       });
}

std::vector<uint8_t> tilesetBitmapBytes(const VectorQuant &vq)
{
    const TVQSettings &s = vq.VQSettings;
    // NumTiles may be smaller than the array, and only the first NumTiles tiles are drawn. A
    // larger count would make the row filler read past the end.
    if (s.NumTiles > s.Tileset.size())
        throw std::invalid_argument("the tileset holds " + std::to_string(s.Tileset.size()) +
                                    " tiles, not " + std::to_string(s.NumTiles));

    // Rounds up so that a partly filled last row is kept: 33 tiles give 64 / 32 = 2 rows, and no
    // tiles give 0.
    const uint32_t rows = (s.NumTiles + TilesetBitmapColumns - 1) / TilesetBitmapColumns;
    return bitmapBytes(vq, TilesetBitmapColumns * TileSize, int(rows) * TileSize,
                       [&](int y, uint8_t *row) {
                           const uint32_t from = uint32_t(y / TileSize) * TilesetBitmapColumns;
                           // Stops at the last tile: with 40 tiles, row 1 covers tiles 32 to 39,
                           // and its other 24 cells keep the zeros of the resize in bitmapBytes.
                           const uint32_t to = std::min(from + TilesetBitmapColumns, s.NumTiles);
                           const int first = (y % TileSize) * TileSize;
                           for (uint32_t t = from; t < to; ++t, row += TileSize) {
                               for (int i = 0; i < TileSize; ++i)
                                   row[i] = s.Tileset[t][first + i].Flag;
                           }
                       });
}

std::string withBitmapExtension(const std::string &fileName)
{
    const size_t slash = fileName.rfind('/');
    const size_t componentStart = slash == std::string::npos ? 0 : slash + 1;
    const size_t dot = fileName.rfind('.');
    // The comparison is strict, so a dot that opens the component does not count, and neither does
    // one in a directory name. For "dir.v2/tiles" the component starts at 7 and the dot is at 3.
    // The npos test is needed because npos is greater than any position.
    const bool hasExtension = dot != std::string::npos && dot > componentStart;
    return hasExtension ? fileName : fileName + ".bmp";
}
