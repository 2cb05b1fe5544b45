// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers

#include "engine/pictureset.h"

#include <algorithm>
#include <stdexcept>
#include <string>

// Joins the cells of several pictures into one job state and later cuts a single picture back out
// of it. The loader numbers the cells consecutively, picture after picture and row by row within
// each, and returns where each picture's run starts. The second function needs those records
// unchanged, as it uses them to slice the per-cell arrays.
std::vector<PictureCells> loadPictureSet(VectorQuant &vq, std::vector<Raster15> &&rasters)
{
    std::vector<PictureCells> pictures;
    size_t cells = 0;
    for (const Raster15 &raster : rasters) {
        // The running total before the addition is the picture's first cell: pictures of 4x2 and
        // 3x3 cells start at 0 and 8, 17 in all.
        PictureCells picture{raster.width / TileSize, raster.height / TileSize, cells};
        cells += picture.cellCount();
        pictures.push_back(picture);
    }
    // Checked before the column is allocated, and before the cell count is narrowed to int for its
    // height.
    if (cells > MaxSetCells)
        throw std::length_error("the pictures hold " + std::to_string(cells) +
                                " cells together, more than the " + std::to_string(MaxSetCells) +
                                " (64 megapixels) that one job holds");
    if (rasters.size() == 1) {
        vq.LoadTiles(std::move(rasters.front()));
        return pictures;
    }
    // One column of cells, 8 pixels wide: LoadTiles then makes the cells in the set's order.
    // The file's low bits come along where any picture has them; a picture without them (made
    // from 15-bit colours) gets those of its words widened, which is what its file holds.
    Raster15 column(TileSize, int(cells) * TileSize, Raster15::Unfilled{});
    // An empty raster has equal sizes, both 0, and must not count as having low bits.
    const bool lowBits = std::any_of(rasters.begin(), rasters.end(), [](const Raster15 &r) {
        return r.lowBits.size() == r.words.size() && !r.words.empty();
    });
    if (lowBits)
        column.lowBits.resize(column.words.size());
    for (size_t p = 0; p < rasters.size(); ++p) {
        const Raster15 &raster = rasters[p];
        const PictureCells &picture = pictures[p];
        const bool ownLowBits = raster.lowBits.size() == raster.words.size();
        for (size_t c = 0; c < picture.cellCount(); ++c) {
            const int x = int(c % size_t(picture.across)) * TileSize;
            const int y = int(c / size_t(picture.across)) * TileSize;
            for (int row = 0; row < TileSize; ++row) {
                // Cell 5 of a picture 4 cells across lies at x = 8, y = 8. With firstCell 8 its
                // top row goes to column row (8 + 5) * 8 = 104.
                const size_t from = size_t(y + row) * size_t(raster.width) + size_t(x);
                const int to = int(picture.firstCell + c) * TileSize + row;
                std::copy_n(raster.words.data() + from, TileSize, column.row(to));
                if (!lowBits)
                    continue;
                uint16_t *low = column.lowBitsRow(to);
                for (int k = 0; k < TileSize; ++k) {
                    const uint16_t w = raster.words[from + size_t(k)];
                    // The low three bits of a widened 5-bit field are its own top three: 20
                    // (10100) gives 5, as in 20 * 8 + 5 = 165.
                    low[k] = ownLowBits ? raster.lowBits[from + size_t(k)]
                                        : uint16_t((((w >> 12) & 7) << 6) | (((w >> 7) & 7) << 3) |
                                                   ((w >> 2) & 7));
                }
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
    // Tileset and palette are copied whole, so the tile and palette numbers in the sliced map keep
    // their meaning.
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
    // Joined pictures were loaded as a single column, so the shape has to come from the picture's
    // record, not from the set.
    o.TilesAcross = picture.across;
    o.TilesDown = picture.down;
    return one;
}
