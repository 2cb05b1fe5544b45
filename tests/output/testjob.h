// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers
//
// The state of a finished job, built by hand: distinct palette colours, and palette indices in
// the tileset and picture that differ from pixel to pixel and tile to tile, so that a misplaced
// byte shows. Colour channels of the tiles hold noise: the writers must read byte 3 only.
#pragma once

#include "engine/vectorquant.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace TestJob {

// Palette index of pixel i of tileset tile t, never 0 unless there is only one colour. The first
// three pixels spell t in base numColors - 1, so that no two of the first (numColors - 1)^3 tiles
// are alike (the exports store alike tiles once).
inline uint8_t tileIndex(uint32_t t, int i, uint32_t numColors)
{
    if (numColors <= 1)
        return 0;
    const uint32_t digits = numColors - 1;
    if (i < 3)
        return uint8_t(1 + (i == 0 ? t : i == 1 ? t / digits : t / digits / digits) % digits);
    return uint8_t(1 + (t * 13 + uint32_t(i) * 7) % digits);
}

// Palette index of pixel i of picture cell c.
inline uint8_t cellIndex(uint32_t c, int i, uint32_t numColors)
{
    return uint8_t((c * 29 + uint32_t(i) * 3) % numColors);
}

inline TVQPixel paletteColor(uint32_t i)
{
    return TVQPixel{uint8_t(i * 8), uint8_t(255 - i), uint8_t(i * 5 + 3), 1};
}

// tilesAllocated > numTiles leaves tiles past the count, as a job does; they must not be written.
inline void fill(VectorQuant &vq, int across, int down, uint32_t numTiles, uint32_t numColors,
                 uint32_t tilesAllocated = 0)
{
    TVQSettings &s = vq.VQSettings;
    s.TileMode = TileMode256;
    s.TilesAcross = across;
    s.TilesDown = down;
    s.ImageTileCount = across * down;
    s.NumTiles = numTiles;
    s.NumColors = numColors;

    s.Tileset.assign(std::max(numTiles, tilesAllocated), TVQTile{});
    for (uint32_t t = 0; t < s.Tileset.size(); ++t) {
        for (int i = 0; i < TilePixels; ++i)
            s.Tileset[t][i] =
                TVQPixel{uint8_t(t + i), 0xAA, uint8_t(i), tileIndex(t, i, numColors)};
    }
    s.ImageTiles.assign(size_t(across) * size_t(down), TVQTile{});
    s.TileMap.assign(size_t(across) * size_t(down), 0);
    for (uint32_t c = 0; c < s.ImageTiles.size(); ++c) {
        for (int i = 0; i < TilePixels; ++i)
            s.ImageTiles[c][i] = TVQPixel{0x55, uint8_t(c), uint8_t(i), cellIndex(c, i, numColors)};
        s.TileMap[c] = numTiles ? c % numTiles : 0;
    }
    for (uint32_t i = 0; i < PaletteSize; ++i)
        s.Palette[i] = i < numColors ? paletteColor(i) : TVQPixel{0, 0, 0, 0};
}

inline uint32_t u32At(const std::vector<uint8_t> &b, size_t offset)
{
    return uint32_t(b[offset]) | uint32_t(b[offset + 1]) << 8 | uint32_t(b[offset + 2]) << 16 |
           uint32_t(b[offset + 3]) << 24;
}

inline uint16_t u16At(const std::vector<uint8_t> &b, size_t offset)
{
    return uint16_t(b[offset] | b[offset + 1] << 8);
}

inline QByteArray toByteArray(const std::vector<uint8_t> &b)
{
    return QByteArray(reinterpret_cast<const char *>(b.data()), qsizetype(b.size()));
}

inline std::vector<uint8_t> readFile(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QByteArray a = f.readAll();
    return std::vector<uint8_t>(a.begin(), a.end());
}

// The tile mode of a reference result folder: the --mode of its line in the cases.txt beside it.
inline uint8_t referenceTileMode(const QString &folder)
{
    const QFileInfo info(folder);
    QFile cases(info.dir().filePath(QStringLiteral("cases.txt")));
    if (!cases.open(QIODevice::ReadOnly))
        return TileMode256;
    for (const QString &line : QString::fromUtf8(cases.readAll()).split(QLatin1Char('\n'))) {
        const QStringList fields = line.split(QLatin1Char('|'));
        if (fields.size() != 3 || fields[0].trimmed() != info.fileName())
            continue;
        const QStringList words = fields[2].split(QLatin1Char(' '), Qt::SkipEmptyParts);
        const qsizetype at = words.indexOf(QStringLiteral("--mode"));
        const QString mode = at >= 0 && at + 1 < words.size() ? words[at + 1] : QString();
        return mode == QLatin1String("affine")      ? TileMode256Affine
               : mode == QLatin1String("4bit-slow") ? TileMode16Slow
               : mode == QLatin1String("4bit-fast") ? TileMode16Fast
                                                    : TileMode256;
    }
    return TileMode256;
}

// Loads the three raw files of a reference result folder into the state: tile mode, tileset
// indices (in the 16-colour modes each pixel's index within its palette), map, palette colours
// widened by a shift. Gives an empty text on success, else what is wrong.
inline std::string loadReference(const QString &folder, VectorQuant &vq)
{
    const auto tileset = readFile(folder + "/tileset.bin");
    const auto map = readFile(folder + "/map.bin");
    const auto palette = readFile(folder + "/palette.bin");
    if (tileset.size() < 4 || map.size() < 8 || palette.size() < 4)
        return "missing or short files";

    TVQSettings &s = vq.VQSettings;
    s.TileMode = referenceTileMode(folder);
    const bool sixteen = isSixteenColorMode(s.TileMode);
    const size_t tileBytes = sixteen ? TilePixels / 2 : TilePixels;
    s.NumTiles = u32At(tileset, 0);
    if (tileset.size() != 4 + tileBytes * size_t(s.NumTiles))
        return "tileset size does not match its count";
    s.Tileset.assign(s.NumTiles + 3, TVQTile{});
    for (uint32_t t = 0; t < s.NumTiles; ++t) {
        for (int i = 0; i < TilePixels; ++i) {
            const uint8_t byte = tileset[4 + tileBytes * t + size_t(sixteen ? i / 2 : i)];
            s.Tileset[t][i].Flag = sixteen ? uint8_t(byte >> (4 * (i & 1)) & 0x0F) : byte;
        }
    }

    s.TilesAcross = int32_t(u32At(map, 0));
    s.TilesDown = int32_t(u32At(map, 4));
    s.ImageTileCount = s.TilesAcross * s.TilesDown;
    if (map.size() != 8 + 4 * size_t(s.ImageTileCount))
        return "map size does not match its sides";
    s.TileMap.clear();
    for (size_t i = 8; i < map.size(); i += 4)
        s.TileMap.push_back(u32At(map, i));
    s.ImageTiles.assign(size_t(s.ImageTileCount), TVQTile{});

    s.NumColors = u32At(palette, 0);
    if (s.NumColors > 256 || palette.size() != 4 + ((2 * size_t(s.NumColors) + 3) & ~size_t(3)))
        return "palette size does not match its count";
    for (uint32_t i = 0; i < s.NumColors; ++i) {
        const uint16_t w = u16At(palette, 4 + 2 * i);
        s.Palette[i] = TVQPixel{uint8_t((w & 31) << 3), uint8_t(((w >> 5) & 31) << 3),
                                uint8_t(((w >> 10) & 31) << 3), 0};
    }
    return {};
}

} // namespace TestJob
