// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers
//
// Several pictures converted in one job: their cells one after another (each picture's row by
// row, the pictures in the order given) as the cells of one picture, so that the tile and palette
// phases see one set and make one tileset and one palette for all of them. One picture loads
// exactly as LoadTiles loads it alone.
#pragma once

#include "engine/vectorquant.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// Where one picture's cells are in the set.
struct PictureCells
{
    int32_t across = 0;
    int32_t down = 0;
    size_t firstCell = 0;
    size_t cellCount() const { return size_t(across) * size_t(down); }
};

// The cells of all pictures together, which loadPictureSet refuses beyond: as many as the largest
// single picture holds (64 megapixels).
constexpr size_t MaxSetCells = size_t(67108864) / TilePixels;

// Loads the rasters (sides multiples of 8) into vq as one set of cells: TilesAcross 1 and
// TilesDown the cells of all. Throws std::length_error beyond MaxSetCells, std::bad_alloc when
// memory runs short (vq is then left as it was).
std::vector<PictureCells> loadPictureSet(VectorQuant &vq, std::vector<Raster15> &&rasters);

// One picture of a finished set as a state of its own, for the writers: the set's tileset and
// palette, and that picture's cells, map and weights with its own width and height.
VectorQuant pictureOfSet(const VectorQuant &set, const PictureCells &picture);
