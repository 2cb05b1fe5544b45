// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers

#include "engine/pictureset.h"

#include <stdexcept>
#include <string>

std::vector<PictureCells> loadPictureSet(VectorQuant &vq, std::vector<Raster15> &&rasters)
{
    std::vector<PictureCells> pictures;
    size_t cells = 0;
    for (const Raster15 &raster : rasters) {
        PictureCells picture{raster.width / TileSize, raster.height / TileSize, cells};
        cells += picture.cellCount();
        pictures.push_back(picture);
    }
    if (cells > MaxSetCells)
        throw std::length_error("the pictures hold " + std::to_string(cells) +
                                " cells together, more than the " + std::to_string(MaxSetCells) +
                                " (64 megapixels) that one job holds");
    if (rasters.size() == 1) {
        vq.LoadTiles(std::move(rasters.front()));
        return pictures;
    }
    // One column of cells, 8 pixels wide: LoadTiles then makes the cells in the set's order.
    Raster15 column(TileSize, int(cells) * TileSize, Raster15::Unfilled{});
    for (size_t p = 0; p < rasters.size(); ++p) {
        const Raster15 &raster = rasters[p];
        const PictureCells &picture = pictures[p];
        for (size_t c = 0; c < picture.cellCount(); ++c) {
            const int x = int(c % size_t(picture.across)) * TileSize;
            const int y = int(c / size_t(picture.across)) * TileSize;
            for (int row = 0; row < TileSize; ++row) {
                const uint16_t *from = raster.row(y + row) + x;
                std::copy(from, from + TileSize,
                          column.row(int(picture.firstCell + c) * TileSize + row));
            }
        }
        rasters[p] = Raster15{}; // copied: its memory is given back as the column fills
    }
    vq.LoadTiles(std::move(column));
    return pictures;
}

VectorQuant pictureOfSet(const VectorQuant &set, const PictureCells &picture)
{
    const TVQSettings &s = set.VQSettings;
    VectorQuant one;
    one.setThreadCount(set.threadCount());
    one.LastTile = set.LastTile;
    one.LastColor = set.LastColor;
    TVQSettings &o = one.VQSettings;
    o.NumTiles = s.NumTiles;
    o.ReserveBlank = s.ReserveBlank;
    o.TileMode = s.TileMode;
    o.NumColors = s.NumColors;
    o.Dither = s.Dither;
    o.PreserveBackground = s.PreserveBackground;
    o.BackgroundColor = s.BackgroundColor;
    o.Tileset = s.Tileset;
    o.TilesetAverages = s.TilesetAverages;
    o.Palette = s.Palette;
    const auto slice = [&picture](const auto &all) {
        using Vector = std::decay_t<decltype(all)>;
        const auto from = all.begin() + ptrdiff_t(picture.firstCell);
        return Vector(from, from + ptrdiff_t(picture.cellCount()));
    };
    o.ImageTiles = slice(s.ImageTiles);
    o.ImageAverages = slice(s.ImageAverages);
    o.TileWeights = slice(s.TileWeights);
    o.TileMap = slice(s.TileMap);
    o.ImageTileCount = int32_t(picture.cellCount());
    o.TilesAcross = picture.across;
    o.TilesDown = picture.down;
    return one;
}
