// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers
//
// A finished job in the layouts that the console's video hardware reads: tiles without a count,
// the map as text or affine background entries (screenblocks or flat), the palette without a
// count, optionally in the BIOS's compressed streams. Tile numbers that do not fit the map's
// entries are refused with GbaLimitError, never wrapped.
#pragma once

#include "engine/vectorquant.h"

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

// Text background map entry, 16 bits.
constexpr uint16_t TextEntryTileMask = 0x03FF;
constexpr uint16_t TextEntryHFlip = 0x0400;
constexpr uint16_t TextEntryVFlip = 0x0800;
constexpr int TextEntryPaletteShift = 12;
constexpr uint32_t TextMapTileLimit = 1024;
// Affine background map entry: one byte, the tile number.
constexpr uint32_t AffineMapTileLimit = 256;

constexpr int ScreenblockSide = 32; // entries; a screenblock is 2 KiB of text entries
constexpr int TextMapMaxSide = 64;  // 2 x 2 screenblocks
constexpr int AffineMapMinSide = 16;
constexpr int AffineMapMaxSide = 128;
constexpr uint32_t BackgroundVramBytes = 65536;

// Screenblock: text maps 32 or 64 entries a side in 32x32 blocks, affine maps a square of
// 16..128 entries a side. Flat: one entry per cell, row-major, for maps that a game streams.
enum class GbaMapLayout { Screenblock, Flat };
// Huffman: the shorter of the 4-bit and 8-bit symbol streams.
enum class GbaCompression { None, Lz77, Rle, Huffman };

// The compression of each stream; a single method (--compress lz77, the windows' choice) sets
// the tiles and the map.
struct GbaStreamCompression
{
    GbaCompression tiles = GbaCompression::None;
    GbaCompression map = GbaCompression::None;
    GbaCompression palette = GbaCompression::None;

    static GbaStreamCompression tilesAndMap(GbaCompression method)
    {
        return {method, method, GbaCompression::None};
    }
    bool operator==(const GbaStreamCompression &) const = default;
};

struct GbaFormat
{
    GbaMapLayout layout = GbaMapLayout::Screenblock;
    GbaStreamCompression compression;
    uint32_t tileOffset = 0; // added to every tile number in the map
    std::string symbol;      // the source forms' array prefix; empty: from the file name
};

// Who reads a refusal: the command line names its options, the windows their controls.
enum class GbaAdvice { CommandLine, Windows };

// A result that the map's entries or layout cannot hold. message() gives what is wrong, with
// the figures, and what to do.
class GbaLimitError : public std::runtime_error
{
public:
    GbaLimitError(const std::string &fact, const std::string &commandLineAdvice,
                  const std::string &windowsAdvice);
    std::string message(GbaAdvice advice) const;

private:
    std::string m_fact;
    std::string m_commandLineAdvice;
    std::string m_windowsAdvice;
};

// The map's size in entries and the size code for bits 14-15 of BGxCNT (text: 0 32x32, 1 64x32,
// 2 32x64, 3 64x64; affine: 0 16, 1 32, 2 64, 3 128 a side). In the flat layout the width and
// height are the picture's cells and the code that of the smallest screen holding them, or -1.
struct GbaMapShape
{
    int width = 0;
    int height = 0;
    int screenSize = -1;
};
// Throw GbaLimitError for a picture larger than the largest screenblock map or affine square.
GbaMapShape gbaTextMapShape(int across, int down, GbaMapLayout layout);
GbaMapShape gbaAffineMapShape(int across, int down, GbaMapLayout layout);

// 64 bytes a tile at 8 bits a pixel, the palette index of each pixel row by row; 32 bytes at 4
// bits, two pixels a byte, the left one in the low nibble, the index modulo 16.
std::vector<uint8_t> gbaTileBytes(const std::vector<TVQTile> &tileset, uint32_t count, int bpp);

// The map of across x down job entries (row-major) as 16-bit text entries in the shape of
// gbaTextMapShape, tileOffset added to each tile number; entries outside the picture name
// blankTile (offset added too), or are 0 without one. The bytes are padded with zeros to a
// multiple of 4. A tile number that does not fit (offset included) throws GbaLimitError.
std::vector<uint8_t> gbaTextMapBytes(const std::vector<uint32_t> &entries, int across, int down,
                                     GbaMapLayout layout, uint32_t tileOffset,
                                     std::optional<uint32_t> blankTile = std::nullopt);
// The same as one-byte affine entries, never mirrored: a mirrored entry is a job fault and
// throws std::invalid_argument.
std::vector<uint8_t> gbaAffineMapBytes(const std::vector<uint32_t> &entries, int across, int down,
                                       GbaMapLayout layout, uint32_t tileOffset,
                                       std::optional<uint32_t> blankTile = std::nullopt);

// numColors BGR555 words, padded with zeros to a multiple of 4 bytes.
std::vector<uint8_t> gbaPaletteBytes(const std::array<TVQPixel, PaletteSize> &palette,
                                     uint32_t numColors);

// Everything an export writes, and what a program needs to know to show it.
struct GbaExportData
{
    std::vector<uint8_t> tiles; // as stored: compressed streams when asked
    std::vector<uint8_t> map;
    std::vector<uint8_t> palette; // in the 4-bit modes from paletteBank on
    uint32_t paletteBank = 0;     // the 4-bit modes: the bank of the first palette
    int widthPixels = 0;
    int heightPixels = 0;
    GbaMapShape mapShape;
    uint32_t tileCount = 0; // the tiles as stored: merged, and the blank one when it was added
    uint32_t tileOffset = 0;
    int bpp = 8;
    bool affine = false;
    bool flat = false;
    GbaStreamCompression compression;
    // Background VRAM the result takes once decoded: the tiles from number 0 to the last one
    // (those below the offset belong to another tileset), and the map, or in the flat layout
    // the screen that shows it (the largest screen when none holds it).
    uint32_t vramBytes = 0;
};

// The tiles are stored once for each kind that the console draws alike (see
// engine/tilemerge.h; the affine map cannot mirror), the map rewritten to match; entries outside
// the picture (screenblock and square maps) name a blank tile: the first tile all of index 0,
// else one added after the others. tileCount counts the tiles as stored.
// Throws GbaLimitError when the tiles (offset included) do not fit the map's entries or the
// picture does not fit the layout, std::invalid_argument for a state without a finished job in
// a mode that runs, std::length_error for a stream too large for the BIOS header.
GbaExportData gbaExportData(const VectorQuant &vq, const GbaFormat &format);

// One line when the result needs more than the 64 KiB of background VRAM, else empty.
std::string gbaVramWarning(const GbaExportData &data);

// The BIOS stream type of a stream stored with the compression (0x10, 0x30, 0x24 or 0x28, its
// first byte), 0 for plain data.
int gbaStreamType(GbaCompression compression, const std::vector<uint8_t> &stream);
