// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers

#include "output/gbasource.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

bool isSymbolChar(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

const char *compressionText(GbaCompression compression)
{
    switch (compression) {
    case GbaCompression::None:
        return "plain";
    case GbaCompression::Lz77:
        return "BIOS LZ77 streams";
    case GbaCompression::Rle:
        return "BIOS RLE streams";
    }
    return "";
}

std::string describe(const GbaExportData &data)
{
    std::string text = std::to_string(data.bpp) + "-bit tiles, ";
    text += data.affine ? "affine map (one byte an entry)" : "text map (16-bit entries)";
    if (data.flat)
        text += ", flat: " + std::to_string(data.mapShape.width) + " x " +
                std::to_string(data.mapShape.height) + " entries row by row";
    else if (data.affine)
        text += ", square of " + std::to_string(data.mapShape.width) + " a side";
    else
        text += " in 32x32 screenblocks";
    text += "; tiles and map ";
    text += compressionText(data.compression);
    return text;
}

// bytes as little-endian numbers of width bytes in hexadecimal, perLine to a line: each line
// starts with indent, numbers within a line are followed by separator, the last by lineEnd.
std::string numberLines(const std::vector<uint8_t> &bytes, int width, int perLine,
                        const char *indent, const char *separator, const char *lineEnd)
{
    std::string out;
    const size_t count = bytes.size() / size_t(width);
    out.reserve(count * (3 + 2 * size_t(width)) + count / size_t(perLine) * 8);
    char number[16];
    for (size_t i = 0; i < count; ++i) {
        uint32_t value = 0;
        for (int k = width - 1; k >= 0; --k)
            value = value << 8 | bytes[i * size_t(width) + size_t(k)];
        const bool first = i % size_t(perLine) == 0;
        const bool last = i + 1 == count || (i + 1) % size_t(perLine) == 0;
        if (first)
            out += indent;
        std::snprintf(number, sizeof number, width == 4 ? "0x%08X" : "0x%04X", value);
        out += number;
        out += last ? lineEnd : separator;
    }
    return out;
}

struct Array
{
    const char *suffix; // after the name: Tiles, Map, Pal
    const char *cType;
    int width; // bytes an element
    const std::vector<uint8_t> *bytes;
};

std::vector<Array> arraysOf(const GbaExportData &data)
{
    return {{"Tiles", "unsigned int", 4, &data.tiles},
            {"Map", "unsigned short", 2, &data.map},
            {"Pal", "unsigned short", 2, &data.palette}};
}

std::string define(const std::string &name, const char *suffix, const std::string &value,
                   const char *comment)
{
    std::string line = "#define " + name + suffix;
    line.resize(std::max<size_t>(line.size() + 1, 8 + name.size() + 14), ' ');
    line += value;
    if (*comment) {
        line.resize(std::max<size_t>(line.size() + 1, 8 + name.size() + 22), ' ');
        line += std::string("// ") + comment;
    }
    return line + "\n";
}

std::string hexByte(int value)
{
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", unsigned(value));
    return text;
}

} // namespace

std::string gbaSymbolName(const std::string &baseName)
{
    std::string name;
    for (size_t i = 0; i < baseName.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(baseName[i]);
        if (isSymbolChar(c)) {
            name += char(c);
            continue;
        }
        name += '_';
        // The continuation bytes of a UTF-8 sequence belong to the character just replaced.
        while (i + 1 < baseName.size() &&
               (static_cast<unsigned char>(baseName[i + 1]) & 0xC0) == 0x80)
            ++i;
    }
    if (!name.empty() && name[0] >= '0' && name[0] <= '9')
        name.insert(name.begin(), '_');
    return name;
}

std::string gbaHeaderText(const std::string &name, const GbaExportData &data)
{
    const std::string guard = "BKW_EXPORT_" + name + "_H";
    const auto n = [](uint64_t v) { return std::to_string(v); };
    std::string h;
    h += "// " + name + ": a Game Boy Advance background written by Brickweave.\n";
    h += "// " + describe(data) + ".\n";
    h += "// Plain data is copied to VRAM as it is. Compressed data starts with the BIOS header\n"
         "// (type byte, then the decoded size in 24 bits) and decodes straight to VRAM with\n"
         "// SWI 0x12 (LZ77) or SWI 0x15 (RLE). The palette is always plain.\n";
    h += "#ifndef " + guard + "\n#define " + guard + "\n\n";
    h += "#ifdef __cplusplus\nextern \"C\" {\n#endif\n\n";
    for (const Array &a : arraysOf(data)) {
        h += define(name, (std::string(a.suffix) + "Len").c_str(), n(a.bytes->size()),
                    "bytes as stored");
        h += "extern const " + std::string(a.cType) + " " + name + a.suffix + "[" + name +
             a.suffix + "Len / " + n(uint64_t(a.width)) + "];\n";
    }
    h += "\n";
    h += define(name, "Width", n(uint64_t(data.widthPixels)), "pixels");
    h += define(name, "Height", n(uint64_t(data.heightPixels)), "pixels");
    h += define(name, "MapWidth", n(uint64_t(data.mapShape.width)), "entries");
    h += define(name, "MapHeight", n(uint64_t(data.mapShape.height)), "entries");
    h += define(name, "TileCount", n(data.tileCount), "tiles in the tile data");
    h += define(name, "TileOffset", n(data.tileOffset), "added to every tile number in the map");
    h += define(name, "Bpp", n(uint64_t(data.bpp)), "bits a pixel of the tiles");
    h += define(name, "Affine", data.affine ? "1" : "0", "1: one-byte affine map entries");
    h += define(name, "MapFlat", data.flat ? "1" : "0", "1: width x height entries row by row");
    h += define(name, "ScreenSize", std::to_string(data.mapShape.screenSize),
                "BGxCNT bits 14-15; -1: no screen holds the map");
    h += define(name, "Compression", hexByte(gbaStreamType(data.compression)),
                "0 plain, 0x10 LZ77, 0x30 RLE");
    if (data.bpp == 4)
        h += define(name, "PalBank", n(data.paletteBank),
                    "the bank that the palette is copied to in palette RAM");
    h += "\n#ifdef __cplusplus\n}\n#endif\n\n#endif\n";
    return h;
}

std::string gbaCSourceText(const std::string &name, const std::string &headerName,
                           const GbaExportData &data)
{
    std::string c = "// " + name + ": a Game Boy Advance background written by Brickweave.\n";
    c += "#include \"" + headerName + "\"\n";
    for (const Array &a : arraysOf(data)) {
        c += "\nconst " + std::string(a.cType) + " " + name + a.suffix + "[" + name + a.suffix +
             "Len / " + std::to_string(a.width) + "] __attribute__((aligned(4))) = {\n";
        c += numberLines(*a.bytes, a.width, a.width == 4 ? 8 : 12, "    ", ", ", ",\n");
        c += "};\n";
    }
    return c;
}

std::string gbaAssemblerText(const std::string &name, const GbaExportData &data)
{
    std::string s = "@ " + name + ": a Game Boy Advance background written by Brickweave.\n";
    s += "\n    .section .rodata\n";
    for (const Array &a : arraysOf(data)) {
        const std::string symbol = name + a.suffix;
        s += "\n    .balign 4\n    .global " + symbol + "\n    .type " + symbol +
             ", %object\n    .size " + symbol + ", " + std::to_string(a.bytes->size()) + "\n";
        s += symbol + ":\n";
        s += numberLines(*a.bytes, a.width, a.width == 4 ? 8 : 12,
                         a.width == 4 ? "    .word " : "    .hword ", ", ", "\n");
    }
    return s;
}

std::string gbaCArrayText(const std::string &symbol, const char *cType, int width,
                          const std::vector<uint8_t> &bytes)
{
    std::string c = "\nconst " + std::string(cType) + " " + symbol + "[" + symbol + "Len / " +
                    std::to_string(width) + "] __attribute__((aligned(4))) = {\n";
    c += numberLines(bytes, width, width == 4 ? 8 : 12, "    ", ", ", ",\n");
    return c + "};\n";
}

std::string gbaAssemblerArrayText(const std::string &symbol, int width,
                                  const std::vector<uint8_t> &bytes)
{
    std::string s = "\n    .balign 4\n    .global " + symbol + "\n    .type " + symbol +
                    ", %object\n    .size " + symbol + ", " + std::to_string(bytes.size()) + "\n" +
                    symbol + ":\n";
    return s + numberLines(bytes, width, width == 4 ? 8 : 12,
                           width == 4 ? "    .word " : "    .hword ", ", ", "\n");
}

std::string gbaDefineText(const std::string &name, const std::string &value, const char *comment)
{
    // Values in column 41 and comments in column 49 while the names leave room.
    std::string line = "#define " + name;
    line.resize(std::max<size_t>(line.size() + 1, 40), ' ');
    line += value;
    if (*comment) {
        line.resize(std::max<size_t>(line.size() + 1, 48), ' ');
        line += std::string("// ") + comment;
    }
    return line + "\n";
}
