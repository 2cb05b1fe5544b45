// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers

#include "engine/tilemerge.h"

#include <algorithm>
#include <array>
#include <string>
#include <unordered_map>

namespace {

constexpr uint8_t Nibble = 0x0F;

// The mirror bits of a map entry for a pixel index XOR mask of flipXor.
uint32_t flipBits(int mask)
{
    return ((mask & 7) ? FlipH : 0) | ((mask & 56) ? FlipV : 0);
}

} // namespace

TileMerge findTilesDrawnAlike(const std::vector<TVQTile> &tileset, uint32_t count, bool fourBit,
                              bool mirrors)
{
    count = uint32_t(std::min<size_t>(count, tileset.size()));
    TileMerge merge;
    merge.target.resize(count);
    merge.flip.resize(count);

    // Each tile's key is the smallest of its orientations' index strings, and mask the XOR that
    // makes it: key[k] = tile[k ^ mask]. Tile t = kept tile r drawn with mask(t) ^ mask(r).
    struct Kind
    {
        uint32_t number;
        int mask;
    };
    std::unordered_map<std::string, Kind> kinds;
    kinds.reserve(count);
    const int masks[] = {0, 7, 56, 63};
    const int orientations = mirrors ? 4 : 1;
    std::string key(TilePixels, '\0');
    std::string candidate(TilePixels, '\0');
    for (uint32_t t = 0; t < count; ++t) {
        const TVQTile &tile = tileset[t];
        int mask = 0;
        for (int o = 0; o < orientations; ++o) {
            for (int k = 0; k < TilePixels; ++k) {
                const uint8_t index = tile[size_t(k ^ masks[o])].Flag;
                candidate[size_t(k)] = char(fourBit ? (index & Nibble) : index);
            }
            if (o == 0 || candidate < key) {
                key = candidate;
                mask = masks[o];
            }
        }
        const auto [at, added] = kinds.try_emplace(key, Kind{uint32_t(merge.kept.size()), mask});
        if (added)
            merge.kept.push_back(t);
        merge.target[t] = at->second.number;
        merge.flip[t] = flipBits(mask ^ at->second.mask);
    }
    return merge;
}

uint32_t mergeTilesDrawnAlike(VectorQuant &vq)
{
    TVQSettings &s = vq.VQSettings;
    const TileMerge merge = findTilesDrawnAlike(
        s.Tileset, s.NumTiles, isSixteenColorMode(s.TileMode), s.TileMode != TileMode256Affine);
    const uint32_t before = uint32_t(merge.target.size());
    const uint32_t after = uint32_t(merge.kept.size());
    if (after == before)
        return 0;
    // Kept tiles only move down: tile kept[i] >= i.
    for (uint32_t i = 0; i < after; ++i) {
        if (merge.kept[i] != i) {
            s.Tileset[i] = s.Tileset[merge.kept[i]];
            if (merge.kept[i] < s.TilesetAverages.size() && i < s.TilesetAverages.size())
                s.TilesetAverages[i] = s.TilesetAverages[merge.kept[i]];
        }
    }
    for (uint32_t &entry : s.TileMap)
        entry = mergedEntry(merge, entry);
    s.NumTiles = after;
    vq.LastTile = after > 0 ? after - 1 : 0;
    return before - after;
}
