// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers

#include "output/gbasource.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// Goes by the type that gbaStreamType gives for the data as stored, so the two Huffman symbol
// sizes are told apart here; a type without a case of its own reads as "plain".
const char *compressionText(GbaCompression compression, const std::vector<uint8_t> &stream)
{
    switch (gbaStreamType(compression, stream)) {
    case 0x10:
        return "LZ77";
    case 0x30:
        return "RLE";
    case 0x24:
        return "Huffman (4-bit symbols)";
    case 0x28:
        return "Huffman (8-bit symbols)";
    }
    return "plain";
}

// Returns text without a leading comment sign or a final full stop: gbaHeaderText puts "// " in
// front of it and "." after it.
std::string describe(const GbaExportData &data)
{
    std::string text = std::to_string(data.bpp) + "-bit tiles, ";
    text += data.affine ? "affine map (one byte an entry)" : "text map (16-bit entries)";
    // Tested before affine: a flat affine map is described by its width and height, and only one
    // that is not flat as a square.
    if (data.flat)
        text += ", flat: " + std::to_string(data.mapShape.width) + " x " +
                std::to_string(data.mapShape.height) + " entries row by row";
    else if (data.affine)
        text += ", square of " + std::to_string(data.mapShape.width) + " a side";
    else
        text += " in 32x32 screenblocks";
    // The text breaks into a second line here, which must bring its own "// " or the header would
    // not compile.
    text += ";\n// tiles " + std::string(compressionText(data.compression.tiles, data.tiles));
    text += ", map " + std::string(compressionText(data.compression.map, data.map));
    text += ", palette " + std::string(compressionText(data.compression.palette, data.palette));
    return text;
}

// bytes as little-endian numbers of width bytes in hexadecimal, perLine to a line: each line
// starts with indent, numbers within a line are followed by separator, the last by lineEnd.
std::string numberLines(const std::vector<uint8_t> &bytes, int width, int perLine,
                        const char *indent, const char *separator, const char *lineEnd)
{
    std::string out;
    // Whole numbers only: 10 bytes at width 4 give 2 numbers, and the 2 bytes left over are not
    // written. An empty vector gives an empty string.
    const size_t count = bytes.size() / size_t(width);
    // An estimate that saves reallocations: "0x", two digits a byte and one character after them,
    // plus 8 for each full line. The string still grows if the separators or indents need more.
    out.reserve(count * (3 + 2 * size_t(width)) + count / size_t(perLine) * 8);
    char number[16];
    for (size_t i = 0; i < count; ++i) {
        uint32_t value = 0;
        // From the highest byte down, so that the first byte ends up lowest: the bytes 34 12 at
        // width 2 become 0x1234.
        for (int k = width - 1; k >= 0; --k)
            value = value << 8 | bytes[i * size_t(width) + size_t(k)];
        const bool first = i % size_t(perLine) == 0;
        // The final number ends its line even when the line is not full: of 10 numbers at 8 to a
        // line, those at i = 7 and i = 9 get lineEnd.
        const bool last = i + 1 == count || (i + 1) % size_t(perLine) == 0;
        if (first)
            out += indent;
        // Eight digits for width 4 and four for any other, so the format fits widths 2 and 4 only.
        std::snprintf(number, sizeof number, width == 4 ? "0x%08X" : "0x%04X", value);
        out += number;
        out += last ? lineEnd : separator;
    }
    return out;
}

// One row of the table that the header, the C source and the assembler source all loop over, which
// keeps their names, types and sizes in step.
struct Array
{
    const char *suffix; // after the name: Tiles, Map, Pal
    const char *cType;
    int width; // bytes an element
    // Not owned: points into the GbaExportData given to arraysOf, which must outlive the row.
    const std::vector<uint8_t> *bytes;
};

std::vector<Array> arraysOf(const GbaExportData &data)
{
    return {{"Tiles", "unsigned int", 4, &data.tiles},
            {"Map", "unsigned short", 2, &data.map},
            {"Pal", "unsigned short", 2, &data.palette}};
}

// "#define MACRO VALUE // COMMENT", the value from column valueAt on, the comment from
// commentAt on (each at least one space after what comes before).
std::string define(const std::string &macro, const std::string &value, const char *comment,
                   size_t valueAt, size_t commentAt)
{
    std::string line = "#define " + macro;
    // Pads with spaces up to valueAt; a macro that already reaches that column still gets one
    // space, so that name and value never run together.
    line.resize(std::max(line.size() + 1, valueAt), ' ');
    line += value;
    if (*comment) {
        line.resize(std::max(line.size() + 1, commentAt), ' ');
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
        if (gbaIsSymbolChar(c)) {
            name += char(c);
            continue;
        }
        name += '_';
        // The continuation bytes of a UTF-8 sequence belong to the character just replaced.
        while (i + 1 < baseName.size() &&
               (static_cast<unsigned char>(baseName[i + 1]) & 0xC0) == 0x80)
            ++i;
    }
    // Looked at after the replacing, since an identifier may not start with a digit. An empty name
    // stays empty.
    if (!name.empty() && name[0] >= '0' && name[0] <= '9')
        name.insert(name.begin(), '_');
    return name;
}

std::string gbaConstantPrefix(const std::string &name)
{
    std::string prefix = name;
    for (char &c : prefix) {
        // Only a to z are changed, by arithmetic and not by toupper, so the result does not depend
        // on the locale.
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
    }
    return prefix + "_";
}

std::string gbaHeaderText(const std::string &name, const GbaExportData &data)
{
    // The name goes unchecked into the guard, the macros and the array names, so it must already
    // be fit for an identifier, as gbaSymbolName makes it.
    const std::string guard = "BKW_EXPORT_" + name + "_H";
    const auto n = [](uint64_t v) { return std::to_string(v); };
    std::string h;
    h += "// " + name + ": a Game Boy Advance background written by Brickweave.\n";
    h += "// " + describe(data) + ".\n";
    h += "// Plain data is copied as it is. A compressed stream starts with the BIOS header (type\n"
         "// byte, then the decoded size in 24 bits) and decodes straight to VRAM or palette RAM\n"
         "// with SWI 0x12 (LZ77), 0x15 (RLE) or 0x13 (Huffman).\n";
    h += "#ifndef " + guard + "\n#define " + guard + "\n\n";
    // Keeps the array names unmangled for C++ programs, so that they link with the arrays built
    // from C or assembler.
    h += "#ifdef __cplusplus\nextern \"C\" {\n#endif\n\n";
    // "#define " takes 8 characters and the longest suffix, TilesLen, another 8 of the 14, which
    // leaves 6 spaces before its value.
    const size_t lengthValueAt = 8 + name.size() + 14;
    for (const Array &a : arraysOf(data)) {
        // The length macro counts bytes and comes before the declaration that divides it by the
        // element width: 64 bytes of tiles make an array of 16 unsigned ints.
        h += define(name + a.suffix + "Len", n(a.bytes->size()), "bytes as stored", lengthValueAt,
                    lengthValueAt + 8);
        h += "extern const " + std::string(a.cType) + " " + name + a.suffix + "[" + name +
             a.suffix + "Len / " + n(uint64_t(a.width)) + "];\n";
    }
    h += "\n";
    const std::string c = gbaConstantPrefix(name);
    // The longest suffix, TILES_COMPRESSION, has 17 characters, so 18 leaves one space before its
    // value. A longer one would push its own value out of the column.
    const size_t valueAt = 8 + c.size() + 18;
    const auto constant = [&](const char *suffix, const std::string &value, const char *comment) {
        h += define(c + suffix, value, comment, valueAt, valueAt + 6);
    };
    constant("WIDTH", n(uint64_t(data.widthPixels)), "pixels");
    constant("HEIGHT", n(uint64_t(data.heightPixels)), "pixels");
    constant("MAP_WIDTH", n(uint64_t(data.mapShape.width)), "entries");
    constant("MAP_HEIGHT", n(uint64_t(data.mapShape.height)), "entries");
    constant("TILE_COUNT", n(data.tileCount), "tiles in the tile data");
    constant("TILE_OFFSET", n(data.tileOffset), "added to every tile number in the map");
    constant("BPP", n(uint64_t(data.bpp)), "bits a pixel of the tiles");
    constant("AFFINE", data.affine ? "1" : "0", "1: one-byte affine map entries");
    constant("MAP_FLAT", data.flat ? "1" : "0", "1: width x height entries row by row");
    // Not through n, whose unsigned parameter would turn -1 into 18446744073709551615.
    constant("SCREEN_SIZE", std::to_string(data.mapShape.screenSize),
             "BGxCNT bits 14-15; -1: no screen holds the map");
    const char *types = GbaStreamTypesComment;
    constant("TILES_COMPRESSION", gbaStreamTypeText(data.compression.tiles, data.tiles), types);
    constant("MAP_COMPRESSION", gbaStreamTypeText(data.compression.map, data.map), types);
    constant("PAL_COMPRESSION", gbaStreamTypeText(data.compression.palette, data.palette), types);
    // Defined for 4-bit tiles only, so a program that uses it with an 8-bit export fails to
    // compile.
    if (data.bpp == 4)
        constant("PAL_BANK", n(data.paletteBank),
                 "the bank that the palette is copied to in palette RAM");
    h += "\n#ifdef __cplusplus\n}\n#endif\n\n#endif\n";
    return h;
}

std::string gbaCSourceText(const std::string &name, const std::string &headerName,
                           const GbaExportData &data)
{
    std::string c = "// " + name + ": a Game Boy Advance background written by Brickweave.\n";
    // The definitions below need the header for the Len macros in their bounds, and for C linkage
    // when the file is compiled as C++.
    c += "#include \"" + headerName + "\"\n";
    for (const Array &a : arraysOf(data)) {
        // An unsigned short array would otherwise be sure of 2-byte alignment only, too little for
        // copying it in 32-bit units.
        c += "\nconst " + std::string(a.cType) + " " + name + a.suffix + "[" + name + a.suffix +
             "Len / " + std::to_string(a.width) + "] __attribute__((aligned(4))) = {\n";
        // 8 words or 12 halfwords to a line. The comma after the last number is allowed in a C
        // initializer.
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
        // Nothing is included here, so .size gets the length as a plain number, in bytes and not
        // in elements.
        s += "\n    .balign 4\n    .global " + symbol + "\n    .type " + symbol +
             ", %object\n    .size " + symbol + ", " + std::to_string(a.bytes->size()) + "\n";
        s += symbol + ":\n";
        // Each line is a directive of its own, so its last number is followed by a bare line
        // break, without the comma that the C form has.
        s += numberLines(*a.bytes, a.width, a.width == 4 ? 8 : 12,
                         a.width == 4 ? "    .word " : "    .hword ", ", ", "\n");
    }
    return s;
}

std::string gbaCArrayText(const std::string &symbol, const char *cType, int width,
                          const std::vector<uint8_t> &bytes)
{
    // The bound names the macro SYMBOLLen, which the caller must have defined, in bytes, ahead of
    // this text.
    std::string c = "\nconst " + std::string(cType) + " " + symbol + "[" + symbol + "Len / " +
                    std::to_string(width) + "] __attribute__((aligned(4))) = {\n";
    c += numberLines(bytes, width, width == 4 ? 8 : 12, "    ", ", ", ",\n");
    return c + "};\n";
}

std::string gbaAssemblerArrayText(const std::string &symbol, int width,
                                  const std::vector<uint8_t> &bytes)
{
    // Writes no .section line: the caller must have chosen .rodata before, as gbaAssemblerText
    // does, or the array lands in whatever section is current.
    std::string s = "\n    .balign 4\n    .global " + symbol + "\n    .type " + symbol +
                    ", %object\n    .size " + symbol + ", " + std::to_string(bytes.size()) + "\n" +
                    symbol + ":\n";
    return s + numberLines(bytes, width, width == 4 ? 8 : 12,
                           width == 4 ? "    .word " : "    .hword ", ", ", "\n");
}

std::string gbaStreamTypeText(GbaCompression compression, const std::vector<uint8_t> &stream)
{
    return hexByte(gbaStreamType(compression, stream));
}

std::string gbaDefineText(const std::string &name, const std::string &value, const char *comment)
{
    // Values in column 41 and comments in column 49 while the names leave room.
    std::string line = "#define " + name;
    // LEVEL_MAP_SKY_WIDTH makes a line of 27 characters, padded to 40. A name of 40 characters
    // makes 48, and its value follows after a single space.
    line.resize(std::max<size_t>(line.size() + 1, 40), ' ');
    line += value;
    // An empty comment leaves the line to end at the value, without trailing spaces; the pointer
    // itself must not be null.
    if (*comment) {
        line.resize(std::max<size_t>(line.size() + 1, 48), ' ');
        line += std::string("// ") + comment;
    }
    return line + "\n";
}
