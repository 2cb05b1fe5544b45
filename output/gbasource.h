// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers
//
// An export as source code for a GBA program: a C header that names the data and says how to
// set the background up, and the data as C or as GNU assembler. For the name "bg" the arrays are
// bgTiles, bgMap and bgPal with their byte lengths bgTilesLen, bgMapLen and bgPalLen, the names
// GBA programs already use for such data; the header's other constants are upper-case macros
// (BG_WIDTH, ...) listed in gbaHeaderText, so that they take none of the names a program gives
// its own variables, members or functions in any scope. Every array is const, 4-byte aligned, in
// read-only data.
#pragma once

#include "output/gbaformat.h"

#include <string>

// The name in front of the array names for a file's base name (UTF-8): every character that is
// not an ASCII letter, digit or underscore becomes an underscore, and a leading digit gets one
// in front ("my level-1" -> "my_level_1", "2nd" -> "_2nd"). Empty for an empty base name.
std::string gbaSymbolName(const std::string &baseName);

// Whether the character may stand in a C identifier (ASCII letters, digits, underscore), and
// whether the text is one: such characters, not starting with a digit. Inline, so that the
// command line's parser checks --symbol without the writers.
constexpr bool gbaIsSymbolChar(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}
inline bool gbaIsSymbolName(const std::string &text)
{
    if (text.empty() || (text[0] >= '0' && text[0] <= '9'))
        return false;
    for (const char c : text) {
        if (!gbaIsSymbolChar(static_cast<unsigned char>(c)))
            return false;
    }
    return true;
}

// The prefix of the header's upper-case constants: the name with its ASCII letters in upper
// case and an underscore after it ("bg" -> "BG_").
std::string gbaConstantPrefix(const std::string &name);

// The header, with include guards: the arrays' lengths and extern declarations, then, for the
// name "bg", BG_WIDTH, BG_HEIGHT (pixels), BG_MAP_WIDTH, BG_MAP_HEIGHT (entries), BG_TILE_COUNT,
// BG_TILE_OFFSET, BG_BPP (8 or 4), BG_AFFINE, BG_MAP_FLAT, BG_SCREEN_SIZE (the BGxCNT size code,
// or -1 when no screen holds a flat map) and BG_TILES_COMPRESSION, BG_MAP_COMPRESSION,
// BG_PAL_COMPRESSION (0, or the BIOS stream type 0x10, 0x30, 0x24 or 0x28).
std::string gbaHeaderText(const std::string &name, const GbaExportData &data);

// The arrays as C, including headerName (the header's file name, without a folder).
std::string gbaCSourceText(const std::string &name, const std::string &headerName,
                           const GbaExportData &data);

// The arrays as GNU assembler source for ARM, global symbols in .rodata.
std::string gbaAssemblerText(const std::string &name, const GbaExportData &data);

// One array as C: the definition "const CTYPE SYMBOL[SYMBOLLen / WIDTH] = {...};" of bytes read
// as little-endian numbers of width bytes (2 or 4), aligned to 4 bytes. For the exports that
// write arrays of their own names (several maps over one tileset).
std::string gbaCArrayText(const std::string &symbol, const char *cType, int width,
                          const std::vector<uint8_t> &bytes);
// The same as GNU assembler: a global symbol of that size in the current section.
std::string gbaAssemblerArrayText(const std::string &symbol, int width,
                                  const std::vector<uint8_t> &bytes);
// The header's value of a compression constant: the BIOS stream type of the stream as stored,
// "0x00" for plain data; and the comment that explains those values.
std::string gbaStreamTypeText(GbaCompression compression, const std::vector<uint8_t> &stream);
constexpr const char *GbaStreamTypesComment = "0 plain, 0x10 LZ77, 0x30 RLE, 0x24/0x28 Huffman";
// A header line "#define NAME VALUE // comment" in the header's columns.
std::string gbaDefineText(const std::string &name, const std::string &value, const char *comment);
