// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers
//
// Any bytes as a loaded picture, its enhancement levels and the user's settings: a whole job,
// then every writer's bytes. The decoders are not in the way here, so the fuzzer steers the
// engine and the writers directly.
//
// Input layout: byte 0 cells across - 1 (mod 12), byte 1 cells down - 1 (mod 12), bytes 2-3 the
// tile budget, byte 4 the colour budget, byte 5 switches, bytes 6-8 the background colour, then
// one byte per cell for its level (mod 8), then two bytes per pixel (a raster word), repeated
// when the input runs short.

#include "engine/job.h"
#include "engine/vectorquant.h"
#include "output/bitmapexport.h"
#include "output/rawfiles.h"

#include <QGuiApplication>
#include <QImage>

#include <cstdio>
#include <cstdlib>

namespace {

[[noreturn]] void finding(const char *what)
{
    std::fprintf(stderr, "fuzz_job: %s\n", what);
    std::abort();
}

class BoundedObserver : public JobObserver
{
public:
    void tilePassFinished(const TilePassReport &) override
    {
        if (++m_passes > 100000)
            finding("the tile passes do not settle");
    }
    void palettePassFinished(const PalettePassReport &) override
    {
        if (++m_passes > 200000)
            finding("the palette passes do not settle");
    }

private:
    int m_passes = 0;
};

void checkBitmap(const std::vector<uint8_t> &bytes, int width, int height, const char *what)
{
    const QImage image = QImage::fromData(bytes.data(), int(bytes.size()), "BMP");
    if (image.isNull() || image.width() != width || image.height() != height) {
        std::fprintf(stderr, "fuzz_job: %s: %d x %d, expected %d x %d\n", what, image.width(),
                     image.height(), width, height);
        finding("a bitmap export does not read back");
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    new QGuiApplication(*argc, *argv); // for QImage's BMP reader; never destroyed
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    constexpr size_t HeaderBytes = 9;
    if (size < HeaderBytes + 2)
        return 0;
    const int across = 1 + data[0] % 12;
    const int down = 1 + data[1] % 12;
    const int cells = across * down;
    const uint8_t *body = data + HeaderBytes;
    const size_t bodySize = size - HeaderBytes;
    const auto byteAt = [&](size_t i) { return body[i % bodySize]; };

    Raster15 raster(across * TileSize, down * TileSize);
    const size_t pixelsStart = size_t(cells);
    for (size_t i = 0; i < raster.words.size(); ++i)
        raster.words[i] =
            uint16_t(byteAt(pixelsStart + 2 * i) | byteAt(pixelsStart + 2 * i + 1) << 8);

    VectorQuant vq;
    vq.setThreadCount(1 + (data[5] >> 6) % 2);
    vq.LoadTiles(raster);
    TVQSettings &s = vq.VQSettings;
    if (s.ImageTileCount != cells || s.TileWeights.size() != size_t(cells))
        finding("LoadTiles gave the wrong cell counts");
    for (int c = 0; c < cells; ++c)
        s.TileWeights[size_t(c)] = byteAt(size_t(c)) % 8;

    JobSettings job;
    job.numTiles = uint32_t(data[2] | data[3] << 8) % uint32_t(cells + 4);
    job.numColors = data[4] == 255 ? 1000u : data[4];
    job.tileMode = data[5] & 3;
    job.reserveBlank = data[5] & 4;
    job.dither = data[5] & 8;
    job.preserveBackground = data[5] & 16;
    job.backgroundColor = TVQPixel{data[6], data[7], data[8], 0};
    if (data[5] & 32)
        job.backgroundColor = TVQPixel{uint8_t((raster.words[0] >> 10 & 31) << 3),
                                       uint8_t((raster.words[0] >> 5 & 31) << 3),
                                       uint8_t((raster.words[0] & 31) << 3), 0};

    BoundedObserver observer;
    const JobResult result = RunConversionJob(vq, job, observer);
    if (result.outcome != JobOutcome::Done)
        finding("a job did not finish");
    const bool sixteen = isSixteenColorMode(job.tileMode);

    if (s.NumTiles < 1 || s.NumTiles > uint32_t(cells) + 1 || s.Tileset.size() < s.NumTiles)
        finding("the tile count is out of range");
    if (s.NumColors < 1 || s.NumColors > PaletteSize)
        finding("the colour count is out of range");
    if (s.TileMap.size() != size_t(cells))
        finding("the map has the wrong number of entries");
    for (uint32_t entry : s.TileMap) {
        if ((entry & MapIndexMask) >= s.NumTiles)
            finding("a map entry names a tile past the tileset");
        if (job.tileMode == TileMode256Affine && (entry & FlipMask))
            finding("a map entry is mirrored in the affine mode");
        if (!sixteen && (entry & MapPaletteMask))
            finding("a map entry of a 256-colour mode names a palette");
        if (sixteen && (entry >> MapPaletteShift) * SubPaletteSize >= s.NumColors)
            finding("a map entry names a palette past the palettes");
        if (sixteen && (entry & MapIndexMask) < s.NumTiles) {
            for (const TVQPixel &p : s.Tileset[entry & MapIndexMask]) {
                if (p.Flag / SubPaletteSize != entry >> MapPaletteShift)
                    finding("a tile pixel is not of its cell's palette");
            }
        }
    }
    if (sixteen && (s.NumColors % SubPaletteSize != 0 || !s.PreserveBackground))
        finding("a 16-colour job's palettes are not whole, or its background is not kept");
    for (uint32_t t = 0; t < s.NumTiles; ++t) {
        for (const TVQPixel &p : s.Tileset[t]) {
            if (p.Flag >= s.NumColors)
                finding("a tile pixel names a colour past the palette");
        }
    }
    // The reserved entry 0 stays the solid tile the job began with: the background colour (the
    // fixed palette entry 0) or black. Only dithering may spread black over several entries.
    if (job.reserveBlank && (s.PreserveBackground || !job.dither)) {
        const uint8_t index = s.PreserveBackground ? 0 : s.Tileset[0][0].Flag;
        for (const TVQPixel &p : s.Tileset[0]) {
            if (p.Flag != index)
                finding("the reserved tile is not solid");
        }
    }

    // Every finished job of a loaded picture has a figure; all channels off by 255 give 0 dB.
    if (!result.psnr || !(*result.psnr >= 0))
        finding("a finished job has no PSNR, or one below 0 dB");

    const size_t tilesetBytes = tilesetFileBytes(vq).size();
    const size_t mapBytes = mapFileBytes(vq).size();
    const size_t paletteBytes = paletteFileBytes(vq).size();
    if (tilesetBytes != 4 + (sixteen ? 32 : 64) * size_t(s.NumTiles) ||
        mapBytes != 8 + 4 * size_t(cells) ||
        paletteBytes != 4 + ((2 * size_t(s.NumColors) + 3) & ~size_t(3)))
        finding("a raw file has the wrong size");
    checkBitmap(imageBitmapBytes(vq), across * TileSize, down * TileSize, "image");
    checkBitmap(tilesetBitmapBytes(vq), TilesetBitmapColumns * TileSize,
                int((s.NumTiles + TilesetBitmapColumns - 1) / TilesetBitmapColumns) * TileSize,
                "tileset");
    return 0;
}
