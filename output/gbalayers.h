// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers
//
// The GBA export of several pictures converted in one job: one tileset and one palette, and a
// map for each picture. For the name "level" and the pictures sky and hills the arrays are
// levelTiles and levelPal with their lengths levelTilesLen and levelPalLen, and levelMap_sky,
// levelMap_hills with levelMap_skyLen, levelMap_hillsLen; the other constants are upper-case
// macros (LEVEL_TILE_COUNT, LEVEL_MAP_SKY_WIDTH, ...); the binary form writes
// PREFIX-tiles.bin, PREFIX-pal.bin and PREFIX-NAME-map.bin for each picture.
#pragma once

#include "engine/vectorquant.h"
#include "output/gbaexport.h"

#include <string>
#include <vector>

// One picture of the set: its name (its file's, without folder and extension) and its state
// (engine/pictureset.h, pictureOfSet), which shares the tileset and palette of the others.
struct GbaLayer
{
    std::string baseName;
    const VectorQuant *picture = nullptr;
};

// The files that exportLayersForGba writes, in the order it writes them.
std::vector<std::string> gbaLayersFileNames(GbaExportForm form, const std::string &fileName,
                                            const std::vector<std::string> &baseNames);

// Why the names cannot be exported under, or empty: those of gbaExportNameError, and two
// pictures whose names give the same array name ("a-b" and "a_b" both give levelMap_a_b).
std::string gbaLayersNameError(GbaExportForm form, const std::string &fileName,
                               const std::vector<std::string> &baseNames);

// The tileset once (with the blank tile that a padded map needs, when one does), the palette
// once, and every picture's map in the format asked for; saved together as exportForGba saves.
// Throws as exportForGba does. The arrays' prefix is format.symbol, or when it is empty
// gbaExportSymbol's.
GbaExportResult exportLayersForGba(const std::vector<GbaLayer> &layers, GbaExportForm form,
                                   const GbaFormat &format, const std::string &fileName);

// The source texts, public for their tests: the header, and the arrays as C or assembler.
struct GbaLayersData
{
    GbaExportData shared;              // tiles and palette of all, and the common figures
    std::vector<GbaExportData> maps;   // per picture: its map and shape
    std::vector<std::string> mapNames; // per picture: NAMEMap_BASE
};
std::string gbaLayersHeaderText(const std::string &name, const GbaLayersData &data);
std::string gbaLayersSourceText(const std::string &name, const std::string &headerName,
                                const GbaLayersData &data, GbaExportForm form);
