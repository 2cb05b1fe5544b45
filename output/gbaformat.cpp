// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers

#include "output/gbaformat.h"

#include "engine/tilemerge.h"
#include "output/gbacompress.h"
#include "output/littleendian_p.h"
#include "output/rawfiles.h"

#include <algorithm>

namespace {

constexpr uint8_t Nibble = 0x0F; // a 4-bit pixel

std::string str(uint64_t n)
{
    return std::to_string(n);
}

std::string cellsText(int across, int down)
{
    return "the picture is " + str(uint64_t(across)) + " x " + str(uint64_t(down)) + " cells";
}

// The same advice in the two wordings that GbaLimitError takes, command line first. Both map shape
// functions use the pair.
const std::string FlatCommandLine = "use --map-layout flat";
const std::string FlatWindows = "choose the flat map layout";

// Refuses tileCount tiles numbered from tileOffset on when the last number is limit or more.
// blankAdded: the last of them is the blank tile added for the map's padding, which the advice
// leaves room for.
void checkTileNumbers(uint64_t tileCount, uint64_t tileOffset, uint32_t limit, const char *entries,
                      bool blankAdded = false)
{
    if (tileOffset + tileCount <= limit)
        return;
    std::string fact = "the result uses " + str(tileCount) + " tiles";
    if (blankAdded)
        fact += " (one of them blank, for the map around the picture)";
    if (tileOffset != 0)
        fact += " from tile offset " + str(tileOffset) + " (tile numbers up to " +
                str(tileOffset + tileCount - 1) + ")";
    fact += ", more than the " + str(limit) + " tile numbers (0-" + str(limit - 1) + ") that " +
            entries + " map entries hold";
    // The tile budget is at least 2.
    const uint64_t reserved = blankAdded ? 1 : 0;
    if (tileOffset + 2 + reserved > limit) {
        const std::string below = str(limit - 1 - reserved);
        throw GbaLimitError(fact, "give a --tile-offset below " + below,
                            "give a tile offset below " + below);
    }
    const std::string tiles = str(limit - tileOffset - reserved);
    if (tileOffset == 0) {
        throw GbaLimitError(fact, "convert with --tiles " + tiles + " or fewer",
                            "convert with " + tiles + " tiles or fewer");
    }
    const std::string smaller = " or fewer, or give a smaller ";
    throw GbaLimitError(fact, "convert with --tiles " + tiles + smaller + "--tile-offset",
                        "convert with " + tiles + " tiles" + smaller + "tile offset");
}

// The smallest of the sides 16, 32, 64, 128 that holds n entries, or 0.
int affineSide(int n)
{
    // The first side that is large enough wins: 30 gives 32 and 129 gives 0, which
    // gbaAffineMapShape takes as "no affine size fits".
    for (int side = AffineMapMinSide; side <= AffineMapMaxSide; side *= 2) {
        if (n <= side)
            return side;
    }
    return 0;
}

// Counts the doublings from smallest to side, which is the screen size code of an affine map: 64
// from 16 gives 2. An exact result needs side to be smallest times a power of two, as affineSide
// returns it.
int log2Code(int side, int smallest)
{
    int code = 0;
    while ((smallest << code) < side)
        ++code;
    return code;
}

// Index of cell (x, y) in a stored map of the given shape.
size_t storedIndex(const GbaMapShape &shape, GbaMapLayout layout, bool text, int x, int y)
{
    // Flat maps and affine maps are stored row by row over the full stored width, which may exceed
    // the picture's.
    if (layout == GbaMapLayout::Flat || !text)
        return size_t(y) * size_t(shape.width) + size_t(x);
    // A text map is a sequence of 32 x 32 blocks, each stored whole before the next. In a 64 x 64
    // map, cell (40, 37) is in block 1 * 2 + 1 = 3, at 3 * 1024 + 5 * 32 + 8 = 3240.
    const int blocksAcross = shape.width / ScreenblockSide;
    const int block = (y / ScreenblockSide) * blocksAcross + x / ScreenblockSide;
    return size_t(block) * ScreenblockSide * ScreenblockSide +
           size_t(y % ScreenblockSide) * ScreenblockSide + size_t(x % ScreenblockSide);
}

std::vector<uint8_t> stored(std::vector<uint8_t> plain, GbaCompression compression)
{
    switch (compression) {
    case GbaCompression::None:
        return plain;
    case GbaCompression::Lz77:
        return biosLz77Compress(plain);
    case GbaCompression::Rle:
        return biosRleCompress(plain);
    case GbaCompression::Huffman: {
        std::vector<uint8_t> nibbles = biosHuffmanCompress(plain, 4);
        std::vector<uint8_t> bytes = biosHuffmanCompress(plain, 8);
        return nibbles.size() < bytes.size() ? nibbles : bytes;
    }
    }
    return plain;
}

// The text or affine map of gbaTextMapBytes and gbaAffineMapBytes.
std::vector<uint8_t> storedMapBytes(const std::vector<uint32_t> &entries, int across, int down,
                                    GbaMapLayout layout, uint32_t tileOffset, bool affine,
                                    std::optional<uint32_t> blankTile)
{
    if (across <= 0 || down <= 0 || size_t(across) * size_t(down) > entries.size())
        throw std::invalid_argument("the tile map does not cover " + str(uint64_t(across)) + " x " +
                                    str(uint64_t(down)) + " cells");
    const GbaMapShape shape =
        affine ? gbaAffineMapShape(across, down, layout) : gbaTextMapShape(across, down, layout);
    const size_t cells = size_t(across) * size_t(down);
    uint32_t highest = 0;
    for (size_t c = 0; c < cells; ++c) {
        if (affine && (entries[c] & FlipMask))
            throw std::invalid_argument("an affine map entry is mirrored");
        highest = std::max(highest, entries[c] & MapIndexMask);
    }
    checkTileNumbers(uint64_t(highest) + 1, tileOffset,
                     affine ? AffineMapTileLimit : TextMapTileLimit, affine ? "affine" : "text");

    const size_t entryBytes = affine ? 1 : 2;
    std::vector<uint8_t> out(size_t(shape.width) * size_t(shape.height) * entryBytes, 0);
    if (blankTile) {
        checkTileNumbers(uint64_t(*blankTile) + 1, tileOffset,
                         affine ? AffineMapTileLimit : TextMapTileLimit,
                         affine ? "affine" : "text");
        const uint32_t blank = *blankTile + tileOffset;
        for (size_t at = 0; at < out.size(); at += entryBytes) {
            out[at] = uint8_t(blank);
            if (!affine)
                out[at + 1] = uint8_t(blank >> 8);
        }
    }
    for (int y = 0; y < down; ++y) {
        for (int x = 0; x < across; ++x) {
            const uint32_t entry = entries[size_t(y) * size_t(across) + size_t(x)];
            const uint32_t tile = (entry & MapIndexMask) + tileOffset;
            const size_t at = storedIndex(shape, layout, !affine, x, y) * entryBytes;
            if (affine) {
                out[at] = uint8_t(tile);
                continue;
            }
            const uint16_t word = uint16_t(tile | ((entry & FlipH) ? TextEntryHFlip : 0) |
                                           ((entry & FlipV) ? TextEntryVFlip : 0) |
                                           (entry >> MapPaletteShift) << TextEntryPaletteShift);
            out[at] = uint8_t(word);
            out[at + 1] = uint8_t(word >> 8);
        }
    }
    LittleEndian::padToWords(out);
    return out;
}

// The tiles of a finished job as the exports store them: each kind that the console draws alike
// once (the affine map cannot mirror), the map entries rewritten to match, and, when the map has
// entries outside the picture, the tile they name: the first tile that is all index 0 (the
// reserved blank tile is one), else a blank tile added at the end.
struct StoredTiles
{
    std::vector<TVQTile> tiles;
    std::vector<uint32_t> entries;
    std::optional<uint32_t> blankTile;
    bool blankAdded = false;
};

StoredTiles storedTiles(const TVQSettings &s, int bpp, bool affine, bool padded)
{
    const TileMerge merge = findTilesDrawnAlike(s.Tileset, s.NumTiles, bpp == 4, !affine);
    if (merge.target.size() < s.NumTiles)
        throw std::invalid_argument("the tileset holds " + str(s.Tileset.size()) +
                                    " tiles, not " + str(s.NumTiles));
    StoredTiles stored;
    for (const uint32_t t : merge.kept)
        stored.tiles.push_back(s.Tileset[t]);
    stored.entries = s.TileMap;
    for (uint32_t &entry : stored.entries)
        entry = mergedEntry(merge, entry);
    if (!padded)
        return stored;
    const uint8_t mask = bpp == 4 ? Nibble : 0xFF;
    const auto isBlank = [mask](const TVQTile &tile) {
        return std::all_of(tile.begin(), tile.end(),
                           [mask](const TVQPixel &p) { return (p.Flag & mask) == 0; });
    };
    const auto blank = std::find_if(stored.tiles.begin(), stored.tiles.end(), isBlank);
    stored.blankTile = uint32_t(blank - stored.tiles.begin());
    if (blank == stored.tiles.end()) {
        stored.tiles.push_back(TVQTile{});
        stored.blankAdded = true;
    }
    return stored;
}

// The lowest palette number of the map: the banks below it were left to other backgrounds
// (engine/givenpalette.h, placePaletteBanks), a job's own palettes each draw some cell.
uint32_t firstPaletteBank(const TVQSettings &s)
{
    uint32_t first = MaxSubPalettes - 1;
    for (const uint32_t entry : s.TileMap)
        first = std::min(first, entry >> MapPaletteShift);
    return s.TileMap.empty() ? 0 : first;
}

} // namespace

// what() carries the command-line wording, so code that catches a plain std::runtime_error shows
// that one. The parts are also kept separately for message() to combine with either advice.
GbaLimitError::GbaLimitError(const std::string &fact, const std::string &commandLineAdvice,
                             const std::string &windowsAdvice)
    : std::runtime_error(fact + "; " + commandLineAdvice), m_fact(fact),
      m_commandLineAdvice(commandLineAdvice), m_windowsAdvice(windowsAdvice)
{
}

std::string GbaLimitError::message(GbaAdvice advice) const
{
    return m_fact + "; " +
           (advice == GbaAdvice::CommandLine ? m_commandLineAdvice : m_windowsAdvice);
}

GbaMapShape gbaTextMapShape(int across, int down, GbaMapLayout layout)
{
    const bool fits = across <= TextMapMaxSide && down <= TextMapMaxSide;
    // Each direction is rounded up by itself to 32 or 64, and the code sets bit 0 for a wide map
    // and bit 1 for a tall one: 30 x 20 gives 32 x 32 with code 0, 40 x 20 gives 64 x 32 with code
    // 1, 20 x 40 gives 32 x 64 with code 2.
    const int width = across > ScreenblockSide ? TextMapMaxSide : ScreenblockSide;
    const int height = down > ScreenblockSide ? TextMapMaxSide : ScreenblockSide;
    const int code =
        fits ? (width > ScreenblockSide ? 1 : 0) + (height > ScreenblockSide ? 2 : 0) : -1;
    // Returns before the size check, so a flat map is never refused for its size. It keeps the
    // picture's dimensions, and its code names the screen that would hold it, or is -1 when none
    // does.
    if (layout == GbaMapLayout::Flat)
        return {across, down, code};
    if (!fits) {
        const std::string fact = ", more than the 64 x 64 entries of the largest screenblock map";
        throw GbaLimitError(cellsText(across, down) + fact, FlatCommandLine, FlatWindows);
    }
    return {width, height, code};
}

GbaMapShape gbaAffineMapShape(int across, int down, GbaMapLayout layout)
{
    // Affine maps are square, so the longer direction decides: 30 x 20 cells need side 32, code 1.
    const int side = affineSide(std::max(across, down));
    const int code = side ? log2Code(side, AffineMapMinSide) : -1;
    if (layout == GbaMapLayout::Flat)
        return {across, down, code};
    if (!side) {
        const std::string fact = ", more than the 128 x 128 entries of the largest affine map";
        throw GbaLimitError(cellsText(across, down) + fact, FlatCommandLine, FlatWindows);
    }
    return {side, side, code};
}

std::vector<uint8_t> gbaTileBytes(const std::vector<TVQTile> &tileset, uint32_t count, int bpp)
{
    // Both checks come before the loop, which relies on them: count bounds the index into tileset,
    // and any bpp other than 8 is packed as 4.
    if (count > tileset.size())
        throw std::invalid_argument("the tileset holds " + str(tileset.size()) + " tiles, not " +
                                    str(count));
    if (bpp != 8 && bpp != 4)
        throw std::invalid_argument("tiles have 4 or 8 bits a pixel, not " + str(uint64_t(bpp)));

    std::vector<uint8_t> out;
    out.reserve(size_t(count) * TilePixels * size_t(bpp) / 8);
    for (uint32_t t = 0; t < count; ++t) {
        const TVQTile &tile = tileset[t];
        if (bpp == 8) {
            for (const TVQPixel &pixel : tile)
                out.push_back(pixel.Flag);
        } else {
            // Two pixels share a byte, the left one in the low four bits: indices 3 and 10 give
            // 0xA3. The mask keeps the index within a 16-colour palette, so 0x25 is stored as 5.
            for (int i = 0; i < TilePixels; i += 2)
                out.push_back(uint8_t((tile[size_t(i)].Flag & Nibble) |
                                      (tile[size_t(i) + 1].Flag & Nibble) << 4));
        }
    }
    return out;
}

std::vector<uint8_t> gbaTextMapBytes(const std::vector<uint32_t> &entries, int across, int down,
                                     GbaMapLayout layout, uint32_t tileOffset,
                                     std::optional<uint32_t> blankTile)
{
    return storedMapBytes(entries, across, down, layout, tileOffset, false, blankTile);
}

std::vector<uint8_t> gbaAffineMapBytes(const std::vector<uint32_t> &entries, int across, int down,
                                       GbaMapLayout layout, uint32_t tileOffset,
                                       std::optional<uint32_t> blankTile)
{
    return storedMapBytes(entries, across, down, layout, tileOffset, true, blankTile);
}

std::vector<uint8_t> gbaPaletteBytes(const std::array<TVQPixel, PaletteSize> &palette,
                                     uint32_t numColors)
{
    if (numColors > PaletteSize)
        throw std::invalid_argument("a palette holds at most 256 colours, not " + str(numColors));
    // Two bytes a colour, so an odd count ends off a word boundary and padToWords fills it: 5
    // colours take 10 bytes and become 12. No colours give an empty result.
    std::vector<uint8_t> out;
    for (uint32_t i = 0; i < numColors; ++i)
        LittleEndian::appendU16(out, color555(palette[i]));
    LittleEndian::padToWords(out);
    return out;
}

GbaExportData gbaExportData(const VectorQuant &vq, const GbaFormat &format)
{
    const TVQSettings &s = vq.VQSettings;
    GbaExportData data;
    switch (s.TileMode) {
    case TileMode16Slow:
    case TileMode16Fast:
        data.bpp = 4;
        break;
    case TileMode256:
        break;
    case TileMode256Affine:
        data.affine = true;
        break;
    default:
        throw std::invalid_argument("tile mode " + str(s.TileMode) + " does not run");
    }
    data.flat = format.layout == GbaMapLayout::Flat;
    data.compression = format.compression;
    data.tileOffset = format.tileOffset;
    data.widthPixels = s.TilesAcross * TileSize;
    data.heightPixels = s.TilesDown * TileSize;

    data.mapShape = data.affine ? gbaAffineMapShape(s.TilesAcross, s.TilesDown, format.layout)
                                : gbaTextMapShape(s.TilesAcross, s.TilesDown, format.layout);
    const bool padded = !data.flat && (data.mapShape.width > s.TilesAcross ||
                                       data.mapShape.height > s.TilesDown);
    const StoredTiles merged = storedTiles(s, data.bpp, data.affine, padded);
    data.tileCount = uint32_t(merged.tiles.size());
    // The tile count decides before the map does: the map's highest number may be lower when
    // the last tiles went unused, but the whole tileset is loaded from the offset on.
    checkTileNumbers(data.tileCount, format.tileOffset,
                     data.affine ? AffineMapTileLimit : TextMapTileLimit,
                     data.affine ? "affine" : "text", merged.blankAdded);
    std::vector<uint8_t> tiles = gbaTileBytes(merged.tiles, data.tileCount, data.bpp);
    std::vector<uint8_t> map =
        data.affine ? gbaAffineMapBytes(merged.entries, s.TilesAcross, s.TilesDown, format.layout,
                                        format.tileOffset, merged.blankTile)
                    : gbaTextMapBytes(merged.entries, s.TilesAcross, s.TilesDown, format.layout,
                                      format.tileOffset, merged.blankTile);

    const uint32_t tileBytes = uint32_t(TilePixels * data.bpp / 8);
    uint32_t screenBytes = uint32_t(map.size());
    if (data.flat) {
        const int code = data.mapShape.screenSize >= 0 ? data.mapShape.screenSize : 3;
        screenBytes = data.affine
                          ? uint32_t(AffineMapMinSide << code) * uint32_t(AffineMapMinSide << code)
                          : uint32_t(2 * ScreenblockSide * ScreenblockSide) *
                                ((code & 1) ? 2u : 1u) * ((code & 2) ? 2u : 1u);
    }
    data.vramBytes = (format.tileOffset + data.tileCount) * tileBytes + screenBytes;

    data.tiles = stored(std::move(tiles), format.compression.tiles);
    data.map = stored(std::move(map), format.compression.map);
    data.paletteBank = data.bpp == 4 ? firstPaletteBank(s) : 0;
    std::array<TVQPixel, PaletteSize> palette{};
    const uint32_t skipped = data.paletteBank * SubPaletteSize;
    std::copy(s.Palette.begin() + skipped, s.Palette.end(), palette.begin());
    data.palette = stored(gbaPaletteBytes(palette, s.NumColors > skipped ? s.NumColors - skipped : 0),
                          format.compression.palette);
    return data;
}

std::string gbaVramWarning(const GbaExportData &data)
{
    // Filling the background VRAM exactly is still accepted without a warning.
    if (data.vramBytes <= BackgroundVramBytes)
        return {};
    const uint32_t tileBytes = uint32_t(TilePixels * data.bpp / 8);
    // Has to match the tile share of vramBytes in gbaExportData, offset included, because the
    // map's share is reported as the difference between the two.
    const uint32_t tilesBytes = (data.tileOffset + data.tileCount) * tileBytes;
    std::string text = "the tiles take " + str(tilesBytes) + " bytes of VRAM";
    if (data.tileOffset != 0)
        text += " (tile numbers 0-" + str(data.tileOffset + data.tileCount - 1) + ")";
    text += " and the map " + str(data.vramBytes - tilesBytes) + ", " + str(data.vramBytes) +
            " in all, more than the " + str(BackgroundVramBytes) +
            " bytes of background VRAM; convert with fewer tiles to leave room for the map";
    return text;
}

int gbaStreamType(GbaCompression compression, const std::vector<uint8_t> &stream)
{
    return compression == GbaCompression::None || stream.empty() ? 0 : stream[0];
}
