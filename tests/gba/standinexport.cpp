// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers

// Writes bg.c and bg.h in the exported form (8-bit tiles) from the raw tileset,
// map and palette, so that the console test can run before the tool exports by itself:
//   standinexport TILES MAP PALETTE OUT.c [--affine] [--flat] [--lz77 | --rle]
//   [--tile-offset N]
// with the output library's layouts and BIOS stream encoders.
#include "output/gbacompress.h"
#include "output/gbaformat.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

std::vector<uint8_t> readFile(const char *path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

uint32_t word(const std::vector<uint8_t> &bytes, size_t at)
{
    return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | uint32_t(bytes[at + 3]) << 24;
}

// One array of little-endian elements of elementBytes (2 or 4) each.
void writeArray(FILE *out, const char *name, int elementBytes, const std::vector<uint8_t> &bytes)
{
    const char *type = elementBytes == 4 ? "unsigned int" : "unsigned short";
    std::fprintf(out, "const %s %s[%zu] __attribute__((aligned(4))) = {", type, name,
                 bytes.size() / elementBytes);
    for (size_t i = 0; i + elementBytes <= bytes.size(); i += elementBytes) {
        uint32_t value = 0;
        for (int b = elementBytes - 1; b >= 0; --b)
            value = value << 8 | bytes[i + b];
        std::fprintf(out, "%s0x%X,", i % 64 == 0 ? "\n" : "", value);
    }
    std::fprintf(out, "\n};\n");
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 5)
        return 2;
    bool affine = false;
    GbaMapLayout layout = GbaMapLayout::Screenblock;
    int compression = 0;
    uint32_t tileOffset = 0;
    for (int i = 5; i < argc; ++i) {
        affine |= std::strcmp(argv[i], "--affine") == 0;
        if (std::strcmp(argv[i], "--flat") == 0)
            layout = GbaMapLayout::Flat;
        if (std::strcmp(argv[i], "--lz77") == 0)
            compression = BiosLz77Type;
        if (std::strcmp(argv[i], "--rle") == 0)
            compression = BiosRleType;
        if (std::strcmp(argv[i], "--tile-offset") == 0 && i + 1 < argc)
            tileOffset = uint32_t(std::atoi(argv[++i]));
    }
    const std::vector<uint8_t> tilesFile = readFile(argv[1]);
    const std::vector<uint8_t> mapFile = readFile(argv[2]);
    const std::vector<uint8_t> palFile = readFile(argv[3]);
    if (tilesFile.size() < 4 || mapFile.size() < 8 || palFile.size() < 4)
        return 1;
    const uint32_t tileCount = word(tilesFile, 0);
    const int cols = int(word(mapFile, 0));
    const int rows = int(word(mapFile, 4));
    std::vector<uint32_t> entries(size_t(cols) * rows);
    for (size_t i = 0; i < entries.size(); ++i)
        entries[i] = word(mapFile, 8 + 4 * i);

    std::vector<uint8_t> tiles(tilesFile.begin() + 4, tilesFile.end());
    std::vector<uint8_t> pal(palFile.begin() + 4, palFile.end());
    const GbaMapShape shape =
        affine ? gbaAffineMapShape(cols, rows, layout) : gbaTextMapShape(cols, rows, layout);
    std::vector<uint8_t> map = affine ? gbaAffineMapBytes(entries, cols, rows, layout, tileOffset)
                                      : gbaTextMapBytes(entries, cols, rows, layout, tileOffset);
    if (compression == BiosLz77Type) {
        tiles = biosLz77Compress(tiles);
        map = biosLz77Compress(map);
    } else if (compression == BiosRleType) {
        tiles = biosRleCompress(tiles);
        map = biosRleCompress(map);
    }

    const std::string cPath = argv[4];
    const std::string hPath = cPath.substr(0, cPath.size() - 2) + ".h";
    FILE *h = std::fopen(hPath.c_str(), "w");
    FILE *c = std::fopen(cPath.c_str(), "w");
    if (!h || !c)
        return 1;
    std::fprintf(h, "#ifndef BG_H\n#define BG_H\n");
    std::fprintf(h, "#define bgTilesLen %zu\nextern const unsigned int bgTiles[bgTilesLen / 4];\n",
                 tiles.size());
    std::fprintf(h, "#define bgMapLen %zu\nextern const unsigned short bgMap[bgMapLen / 2];\n",
                 map.size());
    std::fprintf(h, "#define bgPalLen %zu\nextern const unsigned short bgPal[bgPalLen / 2];\n",
                 pal.size());
    std::fprintf(
        h,
        "#define bgWidth %d\n#define bgHeight %d\n#define bgMapWidth %d\n#define bgMapHeight %d\n",
        cols * 8, rows * 8, shape.width, shape.height);
    std::fprintf(h, "#define bgTileCount %u\n#define bgTileOffset %u\n#define bgBpp 8\n", tileCount,
                 tileOffset);
    std::fprintf(h,
                 "#define bgAffine %d\n#define bgMapFlat %d\n#define bgScreenSize %d\n#define "
                 "bgCompression 0x%X\n",
                 affine ? 1 : 0, layout == GbaMapLayout::Flat ? 1 : 0, shape.screenSize,
                 compression);
    std::fprintf(h, "#endif\n");
    std::fprintf(c, "#include \"bg.h\"\n");
    writeArray(c, "bgTiles", 4, tiles);
    writeArray(c, "bgMap", 2, map);
    writeArray(c, "bgPal", 2, pal);
    std::fclose(h);
    std::fclose(c);
    return 0;
}
