// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers
//
// The fast tile passes and map finalization against the plain ones (engine/reference): any
// picture, levels and settings; every pass and the map must come out the same with one thread
// and with several. Pictures drawn from a few colours and from mirrored copies of a few cells
// are where the fast code's shortcuts are tested, so the input is read that way.
//
// Input layout: byte 0 cells across - 1 (mod 16), byte 1 cells down - 1 (mod 12), bytes 2-3 the
// tile budget, byte 4 switches (bit 0 affine mode, 1 reserve blank, 2 preserve background,
// 3 levels, 4-5 helper threads), bytes 5-20 eight colours as raster words, then per cell a
// byte: below 192 a copy of an earlier cell (byte % the cells so far) in orientation byte >> 6,
// else a cell of its own whose pixels come next, a byte each (a colour, or with the top bit a
// colour plus a small change), repeated when the input runs short.

#include "engine/job.h"
#include "engine/reference/tilephase_reference.h"
#include "engine/vectorquant.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

[[noreturn]] void finding(const char *what, int pass, int threads)
{
    std::fprintf(stderr, "fuzz_tilephase: %s (pass %d, %d threads)\n", what, pass, threads);
    std::abort();
}

bool sameMap(const VectorQuant &a, const VectorQuant &b)
{
    return a.VQSettings.NumTiles == b.VQSettings.NumTiles &&
           a.VQSettings.TileMap == b.VQSettings.TileMap &&
           a.VQSettings.Tileset == b.VQSettings.Tileset && a.ColorHistogram == b.ColorHistogram;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    constexpr size_t HeaderBytes = 21;
    if (size < HeaderBytes + 1)
        return 0;
    const int across = 1 + data[0] % 16;
    const int down = 1 + data[1] % 12;
    const int cells = across * down;
    uint16_t colours[8];
    for (int c = 0; c < 8; ++c)
        colours[c] = uint16_t(data[5 + 2 * c] | data[6 + 2 * c] << 8);
    const uint8_t *body = data + HeaderBytes;
    const size_t bodySize = size - HeaderBytes;
    size_t at = 0;
    const auto next = [&] { return body[at++ % bodySize]; };

    Raster15 raster(across * TileSize, down * TileSize);
    std::vector<std::array<uint16_t, TilePixels>> drawn(static_cast<size_t>(cells));
    for (int j = 0; j < cells; ++j) {
        const uint8_t kind = next();
        auto &cell = drawn[size_t(j)];
        if (kind < 192 && j > 0) {
            const auto &from = drawn[size_t(kind % j)];
            const int m = (kind >> 6 & 1 ? 7 : 0) | (kind >> 7 & 1 ? 56 : 0);
            for (int i = 0; i < TilePixels; ++i)
                cell[size_t(i)] = from[size_t(i ^ m)];
        } else {
            for (uint16_t &w : cell) {
                const uint8_t b = next();
                w = colours[b & 7];
                if (b & 0x80)
                    w = uint16_t(w ^ (1u << (b >> 3 & 15)));
            }
        }
        for (int i = 0; i < TilePixels; ++i)
            raster.row((j / across) * TileSize + i / TileSize)[(j % across) * TileSize +
                                                             i % TileSize] = cell[size_t(i)];
    }

    VectorQuant ref;
    ref.LoadTiles(raster);
    TVQSettings &s = ref.VQSettings;
    const uint8_t switches = data[4];
    if (switches & 8) {
        for (int j = 0; j < cells; ++j)
            s.TileWeights[size_t(j)] = next() % 8;
    }
    s.NumTiles = std::max<uint32_t>(
        2, std::min<uint32_t>(uint32_t(data[2] | data[3] << 8), uint32_t(cells)));
    s.TileMode = switches & 1 ? TileMode256Affine : TileMode256;
    s.NumColors = 256;
    s.ReserveBlank = switches & 2;
    s.PreserveBackground = switches & 4;
    s.BackgroundColor = s.ImageTiles[0][0];
    ref.InitQuantizer();

    // The plain passes first, then each fast quantizer's passes one after the other, as in a
    // job: a pass may use what the quantizer's own last pass searched.
    struct PassState
    {
        uint32_t lastTile, mapChanges, reallocated;
        std::vector<uint32_t> map;
        std::vector<TVQTile> tileset;
        std::vector<TVQPixel> averages;
        explicit PassState(const VectorQuant &vq)
            : lastTile(vq.LastTile), mapChanges(vq.MapChanges), reallocated(vq.Reallocated),
              map(vq.VQSettings.TileMap), tileset(vq.VQSettings.Tileset),
              averages(vq.VQSettings.TilesetAverages)
        {
        }
        bool operator==(const PassState &) const = default;
    };
    const VectorQuant start = ref;
    std::vector<PassState> passes;
    uint32_t score = 0;
    for (int pass = 1; pass <= 300; ++pass) {
        referenceQuantizeTilesPass(ref);
        passes.emplace_back(ref);
        score = jobrules::tileScore(score, ref.Reallocated, ref.MapChanges, ref.TotalWeight);
        if (ref.Reallocated == 0 && score >= 5000)
            break;
    }
    referenceFinalizeMap(ref);
    for (const int threads : {1, 2 + (switches >> 4 & 3)}) {
        VectorQuant fast = start;
        fast.setThreadCount(threads);
        for (size_t pass = 0; pass < passes.size(); ++pass) {
            fast.QuantizeTilesPass();
            if (!(PassState(fast) == passes[pass]))
                finding("a pass differs from the plain one", int(pass) + 1, threads);
        }
        fast.FinalizeMap();
        if (!sameMap(ref, fast))
            finding("the map differs from the plain one", 0, threads);
    }
    return 0;
}
