// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers
//
// Times the BIOS LZ77 and RLE encoders on the tiles and map of a 512 x 512 picture converted
// with 1,024 tiles, beside the conversion itself, and prints the stream sizes. The picture is a
// generated photo-like one (smooth shapes, fine noise: few repeated tiles, the hard case for
// the match search) unless --picture names a file.
//
//   bkw_gbacompress_bench [--picture FILE] [--tiles N] [--repeat N]

#include "engine/job.h"
#include "engine/vectorquant.h"
#include "output/gbacompress.h"
#include "output/gbaformat.h"

#ifdef BKW_BENCH_WITH_PLATFORM
#include "platform/pictureloader.h"
#endif

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>

namespace {

// Takes one raster through a single conversion, exports its tiles and map as plain bytes, and
// feeds both to each encoder in turn. The conversion comes first because the exported bytes are
// read from the quantizer it fills, and its time is the base of the printed percentages. The
// generated picture uses a fixed seed, so repeated runs of one build measure the same data.
Raster15 photoLike(int width, int height, uint32_t seed)
{
    std::mt19937 rng(seed);
    Raster15 r(width, height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const double u = x / double(width), v = y / double(height);
            const auto channel = [&](double base) {
                // The noise term runs from -4/64 to 4/64, about two of the 31 steps of a channel
                // either way.
                const double value = base + 0.3 * std::sin(9 * u + 4 * v + base * 7) +
                                     0.2 * std::cos(13 * v - 5 * u) + (int(rng() % 9) - 4) / 64.0;
                // Rounds to the nearest of 32 levels and clamps, as the waves can leave 0 to 1:
                // 0.5 gives int(15.5 + 0.5) = 16, and 1.2 is held at 31.
                return uint16_t(std::clamp(int(value * 31 + 0.5), 0, 31));
            };
            r.row(y)[x] = uint16_t(channel(0.5) << 10 | channel(0.4) << 5 | channel(0.6));
        }
    }
    return r;
}

// Keeps the shortest run, the one least disturbed by other load. With repeat below 1 nothing runs
// and 1e30 comes back, so main holds the option to at least 1.
double bestSeconds(int repeat, const std::function<void()> &run)
{
    double best = 1e30;
    for (int i = 0; i < repeat; ++i) {
        const auto start = std::chrono::steady_clock::now();
        run();
        best = std::min(
            best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
}

} // namespace

int main(int argc, char **argv)
{
    std::string picture;
    uint32_t tiles = 1024;
    int repeat = 5;
    for (int i = 1; i < argc; ++i) {
        // An option given last, without its value, fails this test and ends in the usage message.
        if (!std::strcmp(argv[i], "--picture") && i + 1 < argc) {
            picture = argv[++i];
        } else if (!std::strcmp(argv[i], "--tiles") && i + 1 < argc) {
            tiles = uint32_t(std::atoi(argv[++i]));
        } else if (!std::strcmp(argv[i], "--repeat") && i + 1 < argc) {
            repeat = std::max(1, std::atoi(argv[++i]));
        } else {
            std::fprintf(stderr, "usage: %s [--picture FILE] [--tiles N] [--repeat N]\n", argv[0]);
            return 2;
        }
    }

    Raster15 raster;
    if (picture.empty()) {
        raster = photoLike(512, 512, 1);
        picture = "generated 512x512";
    } else {
#ifdef BKW_BENCH_WITH_PLATFORM
        raster = loadPictureRaster(QString::fromStdString(picture));
#else
        std::fprintf(stderr, "built without picture loading\n");
        return 2;
#endif
    }

    VectorQuant vq;
    JobSettings settings;
    settings.numTiles = tiles;
    JobObserver observer;
    // Timed once, unlike the encoders; vq lives outside the lambda because the export below needs
    // its result.
    const double convertSeconds = bestSeconds(1, [&] {
        vq.LoadTiles(raster);
        RunConversionJob(vq, settings, observer);
    });

    GbaFormat format;
    // A side of 512 pixels is 64 tiles and still takes Screenblock; 520 pixels make 65 and take
    // Flat.
    format.layout = raster.width / 8 <= 64 && raster.height / 8 <= 64 ? GbaMapLayout::Screenblock
                                                                      : GbaMapLayout::Flat;
    const GbaExportData plain = gbaExportData(vq, format);
    std::printf("%s, %u tiles used; conversion %.1f ms (all cores)\n", picture.c_str(),
                vq.VQSettings.NumTiles, convertSeconds * 1e3);

    const struct
    {
        const char *name;
        std::vector<uint8_t> (*encode)(const std::vector<uint8_t> &);
    } encoders[] = {{"LZ77", biosLz77Compress}, {"RLE", biosRleCompress}};
    for (const auto &e : encoders) {
        size_t tilesSize = 0, mapSize = 0;
        // One timed run encodes tiles and map together, so the time covers both; the sizes are
        // simply overwritten on each round.
        const double seconds = bestSeconds(repeat, [&] {
            tilesSize = e.encode(plain.tiles).size();
            mapSize = e.encode(plain.map).size();
        });
        std::printf("%-5s tiles %zu -> %zu bytes, map %zu -> %zu bytes: %.2f ms, %.1f%% of the "
                    "conversion\n",
                    e.name, plain.tiles.size(), tilesSize, plain.map.size(), mapSize, seconds * 1e3,
                    100 * seconds / convertSeconds);
    }
    return 0;
}
