// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers

#include "output/outputs.h"

#include "output/bitmapexport.h"
#include "output/rawfiles.h"
#include "output/savefile.h"

#include <stdexcept>

namespace {

// Picks the builder for one kind. A value outside the enum throws the same exception type as an
// incomplete result, so outputSave reports both as a SaveError.
std::vector<uint8_t> outputBytes(const VectorQuant &vq, OutputKind kind)
{
    switch (kind) {
    case OutputKind::Tileset:
        return tilesetFileBytes(vq);
    case OutputKind::Map:
        return mapFileBytes(vq);
    case OutputKind::Palette:
        return paletteFileBytes(vq);
    case OutputKind::Image:
        return imageBitmapBytes(vq);
    case OutputKind::TilesetBitmap:
        return tilesetBitmapBytes(vq);
    }
    throw std::invalid_argument("unknown output kind");
}

} // namespace

void saveOutput(const VectorQuant &vq, OutputKind kind, const std::string &fileName)
{
    const SideBySideSave file = outputSave(vq, kind, fileName);
    // The bytes are complete before saveBytes is called, so a result that cannot be built throws
    // before any writing starts.
    const std::vector<uint8_t> bytes = file.bytes();
    saveBytes(file.fileName, bytes);
}

SideBySideSave outputSave(const VectorQuant &vq, OutputKind kind, const std::string &fileName)
{
    std::string name = savedFileName(kind, fileName);
    // Nothing is built yet: the work happens when bytes() is called and uses the state vq has
    // then. vq is held by reference, while the name is copied and so outlives this call.
    return {name, [&vq, kind, name] {
                // Only std::invalid_argument is translated; other exceptions, such as a failed
                // allocation, pass through unchanged.
                try {
                    return outputBytes(vq, kind);
                } catch (const std::invalid_argument &e) {
                    // Only a state without a finished job gets here; the windows and the command
                    // line save after a job, so this guards against reading past the arrays
                    // rather than a user error.
                    throw SaveError(name,
                                    std::string("the result is incomplete (") + e.what() + ")");
                }
            }};
}

std::string savedFileName(OutputKind kind, const std::string &fileName)
{
    if (kind == OutputKind::Image || kind == OutputKind::TilesetBitmap)
        return withBitmapExtension(fileName);
    return fileName;
}

// Starting from 2 (map saved), the tileset bitmap gives 2 | 1 | 4 = 7; starting from 0 it gives 5,
// with the map still unsaved. An unknown kind leaves the mask as it is.
uint32_t updatedSavedMask(OutputKind kind, uint32_t savedMask)
{
    switch (kind) {
    case OutputKind::Tileset:
        return savedMask | SavedTileset;
    case OutputKind::Map:
        return savedMask | SavedMap;
    case OutputKind::Palette:
        return savedMask | SavedPalette;
    case OutputKind::Image:
        // The old mask can be left out because these three bits are all there are.
        return SavedTileset | SavedMap | SavedPalette;
    case OutputKind::TilesetBitmap:
        return savedMask | SavedTileset | SavedPalette;
    }
    return savedMask;
}
