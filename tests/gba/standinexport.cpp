// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers

// Writes bg.c and bg.h in the exported form (plain streams, 8-bit tiles) from the raw tileset,
// map and palette, so that the console test can run before the tool exports by itself:
//   standinexport TILES MAP PALETTE OUT.c [--affine] [--flat] [--lz77 | --rle]
// with the output library's BIOS stream encoders.
#include "output/gbacompress.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

constexpr uint32_t RawHFlip = 0x04000000;
constexpr uint32_t RawVFlip = 0x08000000;
constexpr uint32_t RawIndexMask = 0x00FFFFFF;
constexpr uint16_t SeHFlip = 0x0400;
constexpr uint16_t SeVFlip = 0x0800;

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
    bool flat = false;
    int compression = 0;
    for (int i = 5; i < argc; ++i) {
        affine |= std::strcmp(argv[i], "--affine") == 0;
        flat |= std::strcmp(argv[i], "--flat") == 0;
        if (std::strcmp(argv[i], "--lz77") == 0)
            compression = 0x10;
        if (std::strcmp(argv[i], "--rle") == 0)
            compression = 0x30;
    }
    const std::vector<uint8_t> tilesFile = readFile(argv[1]);
    const std::vector<uint8_t> mapFile = readFile(argv[2]);
    const std::vector<uint8_t> palFile = readFile(argv[3]);
    if (tilesFile.size() < 4 || mapFile.size() < 8 || palFile.size() < 4)
        return 1;
    const uint32_t tileCount = word(tilesFile, 0);
    const int cols = int(word(mapFile, 0));
    const int rows = int(word(mapFile, 4));

    std::vector<uint8_t> tiles(tilesFile.begin() + 4, tilesFile.end());
    std::vector<uint8_t> pal(palFile.begin() + 4, palFile.end());

    int mapWidth = cols;
    int mapHeight = rows;
    int sizeCode = -1;
    if (affine) {
        for (int code = 0, side = 16; code < 4; ++code, side *= 2) {
            if (cols <= side && rows <= side) {
                sizeCode = code;
                if (!flat)
                    mapWidth = mapHeight = side;
                break;
            }
        }
    } else if (cols <= 64 && rows <= 64) {
        sizeCode = (cols > 32 ? 1 : 0) + (rows > 32 ? 2 : 0);
        if (!flat) {
            mapWidth = cols > 32 ? 64 : 32;
            mapHeight = rows > 32 ? 64 : 32;
        }
    }
    const int entryBytes = affine ? 1 : 2;
    std::vector<uint8_t> map(size_t(mapWidth) * mapHeight * entryBytes, 0);
    for (int y = 0; y < rows; ++y) {
        for (int x = 0; x < cols; ++x) {
            const uint32_t raw = word(mapFile, 8 + 4 * (size_t(y) * cols + x));
            size_t at = size_t(y) * mapWidth + x;
            if (!affine && !flat) // 32 x 32 screenblocks, left to right, then top to bottom
                at = size_t((y / 32) * (mapWidth / 32) + x / 32) * 1024 + (y % 32) * 32 + x % 32;
            if (affine) {
                map[at] = uint8_t(raw & RawIndexMask);
            } else {
                const uint16_t entry =
                    uint16_t((raw & RawIndexMask) | (raw & RawHFlip ? SeHFlip : 0) |
                             (raw & RawVFlip ? SeVFlip : 0));
                map[2 * at] = uint8_t(entry);
                map[2 * at + 1] = uint8_t(entry >> 8);
            }
        }
    }
    if (compression == 0x10) {
        tiles = biosLz77Compress(tiles);
        map = biosLz77Compress(map);
    } else if (compression == 0x30) {
        tiles = biosRleCompress(tiles);
        map = biosRleCompress(map);
    }
    map.resize((map.size() + 3) & ~size_t(3), 0);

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
        cols * 8, rows * 8, mapWidth, mapHeight);
    std::fprintf(h, "#define bgTileCount %u\n#define bgTileOffset 0\n#define bgBpp 8\n", tileCount);
    std::fprintf(h,
                 "#define bgAffine %d\n#define bgMapFlat %d\n#define bgScreenSize %d\n#define "
                 "bgCompression 0x%X\n",
                 affine ? 1 : 0, flat ? 1 : 0, sizeCode, compression);
    std::fprintf(h, "#endif\n");
    std::fprintf(c, "#include \"bg.h\"\n");
    writeArray(c, "bgTiles", 4, tiles);
    writeArray(c, "bgMap", 2, map);
    writeArray(c, "bgPal", 2, pal);
    std::fclose(h);
    std::fclose(c);
    return 0;
}
