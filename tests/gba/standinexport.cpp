// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers

// Writes an export (OUT.c or OUT.s with OUT.h, 8-bit tiles) from the raw tileset, map and
// palette through the output library's layouts, BIOS stream encoders and source writers, so
// that the console test can run before the command line exports by itself:
//   standinexport TILES MAP PALETTE OUT.c|OUT.s [--affine] [--flat] [--lz77 | --rle]
//   [--tile-offset N]
#include "output/gbacompress.h"
#include "output/gbaformat.h"
#include "output/gbasource.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// A file that can't be opened yields an empty vector, because the iterator is at its end from the
// start; main's size checks then turn that into exit code 1.
std::vector<uint8_t> readFile(const char *path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Little-endian: bytes 2C 01 00 00 give 300. The caller must make sure that four bytes exist from
// `at` on. The last byte is widened before its shift, since 0x80 or more shifted by 24 as an int
// would reach the sign bit.
uint32_t word(const std::vector<uint8_t> &bytes, size_t at)
{
    return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | uint32_t(bytes[at + 3]) << 24;
}

// Flushing before the test matters: a small text may sit in the buffer until then, so a full disk
// would otherwise go unnoticed. A failed open also ends in false.
bool writeText(const std::string &path, const std::string &text)
{
    std::ofstream out(path, std::ios::binary);
    out << text;
    return bool(out.flush());
}

} // namespace

int main(int argc, char **argv)
{
    // Exit code 2 means missing arguments; 1 stands for unusable input or a failed write.
    if (argc < 5)
        return 2;
    bool affine = false;
    GbaMapLayout layout = GbaMapLayout::Screenblock;
    GbaCompression compression = GbaCompression::None;
    uint32_t tileOffset = 0;
    // Options follow the four fixed arguments. Unknown ones are ignored, and of --lz77 and --rle
    // the later one wins.
    for (int i = 5; i < argc; ++i) {
        affine |= std::strcmp(argv[i], "--affine") == 0;
        if (std::strcmp(argv[i], "--flat") == 0)
            layout = GbaMapLayout::Flat;
        if (std::strcmp(argv[i], "--lz77") == 0)
            compression = GbaCompression::Lz77;
        if (std::strcmp(argv[i], "--rle") == 0)
            compression = GbaCompression::Rle;
        // The increment consumes the number too, so it is not examined as an option. Without a
        // number after it the option has no effect.
        if (std::strcmp(argv[i], "--tile-offset") == 0 && i + 1 < argc)
            tileOffset = uint32_t(std::atoi(argv[++i]));
    }
    const std::vector<uint8_t> tilesFile = readFile(argv[1]);
    const std::vector<uint8_t> mapFile = readFile(argv[2]);
    const std::vector<uint8_t> palFile = readFile(argv[3]);
    // The tiles and palette start with one 4-byte word, the map with two; the header reads and the
    // `begin() + 4` copies below depend on these minimum sizes.
    if (tilesFile.size() < 4 || mapFile.size() < 8 || palFile.size() < 4)
        return 1;
    const uint32_t tileCount = word(tilesFile, 0);
    const int cols = int(word(mapFile, 0));
    const int rows = int(word(mapFile, 4));
    std::vector<uint32_t> entries(size_t(cols) * rows);
    // Entries follow the 8-byte map header, so entry 2 is read at byte 16.
    for (size_t i = 0; i < entries.size(); ++i)
        entries[i] = word(mapFile, 8 + 4 * i);

    std::vector<uint8_t> tiles(tilesFile.begin() + 4, tilesFile.end());
    std::vector<uint8_t> pal(palFile.begin() + 4, palFile.end());
    const GbaMapShape shape =
        affine ? gbaAffineMapShape(cols, rows, layout) : gbaTextMapShape(cols, rows, layout);
    std::vector<uint8_t> map = affine ? gbaAffineMapBytes(entries, cols, rows, layout, tileOffset)
                                      : gbaTextMapBytes(entries, cols, rows, layout, tileOffset);
    // The palette stays uncompressed in each case.
    if (compression == GbaCompression::Lz77) {
        tiles = biosLz77Compress(tiles);
        map = biosLz77Compress(map);
    } else if (compression == GbaCompression::Rle) {
        tiles = biosRleCompress(tiles);
        map = biosRleCompress(map);
    }

    GbaExportData data;
    data.tiles = tiles;
    data.map = map;
    data.palette = pal;
    data.widthPixels = cols * 8;
    data.heightPixels = rows * 8;
    data.mapShape = shape;
    // Taken from the file's header, since the length of compressed tiles no longer tells how many
    // there are.
    data.tileCount = tileCount;
    data.tileOffset = tileOffset;
    data.affine = affine;
    data.flat = layout == GbaMapLayout::Flat;
    data.compression = compression;

    const std::string sourcePath = argv[4];
    // Drops the two characters of ".c" or ".s": "out/bg.s" gives the stem "out/bg" and the symbol
    // base "bg". Without a slash, find_last_of gives npos, and npos + 1 wraps to 0, which keeps
    // the whole stem.
    const std::string stem = sourcePath.substr(0, sourcePath.size() - 2);
    const bool assembler = sourcePath.ends_with(".s");
    const std::string name = gbaSymbolName(stem.substr(stem.find_last_of('/') + 1));
    return writeText(stem + ".h", gbaHeaderText(name, data)) &&
                   writeText(sourcePath, assembler ? gbaAssemblerText(name, data)
                                                   : gbaCSourceText(name, name + ".h", data))
               ? 0
               : 1;
}
