// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers
//
// Saving one output of a finished job: the single entry point of the windows' Save menu and of
// the command line.
#pragma once

#include "engine/vectorquant.h"
#include "output/savefile.h"

#include <cstdint>
#include <string>

enum class OutputKind { Tileset, Map, Palette, Image, TilesetBitmap };

// Bits of the saved-outputs mask.
constexpr uint32_t SavedTileset = 1;
constexpr uint32_t SavedMap = 2;
constexpr uint32_t SavedPalette = 4;

// Builds the bytes of the output and saves them atomically under savedFileName(kind, fileName).
// Throws SaveError (see output/savefile.h), also when the state holds no complete result.
void saveOutput(const VectorQuant &vq, OutputKind kind, const std::string &fileName);

// The output as saveSideBySide() takes it (several outputs written at once): the name
// saveOutput() writes and what builds its bytes. vq must outlive it.
SideBySideSave outputSave(const VectorQuant &vq, OutputKind kind, const std::string &fileName);

// The suffix that the command line's -o PREFIX gives the output: ".tiles.bin", ".map.bin",
// ".pal.bin", ".bmp", ".tiles.bmp". Inline, for the command line's parser, which links no writer.
constexpr const char *outputSuffix(OutputKind kind)
{
    switch (kind) {
    case OutputKind::Tileset:
        return ".tiles.bin";
    case OutputKind::Map:
        return ".map.bin";
    case OutputKind::Palette:
        return ".pal.bin";
    case OutputKind::Image:
        return ".bmp";
    case OutputKind::TilesetBitmap:
        return ".tiles.bmp";
    }
    return "";
}

// The name saveOutput writes: the bitmaps get ".bmp" when the name has no extension (see
// withBitmapExtension); the raw files are written under the name as given.
std::string savedFileName(OutputKind kind, const std::string &fileName);

// The mask after a successful save: each raw file sets its bit; the image export counts all
// three raw outputs as saved (7, whatever was set before); the tileset bitmap sets tileset and
// palette and leaves the map bit as it was.
uint32_t updatedSavedMask(OutputKind kind, uint32_t savedMask);
