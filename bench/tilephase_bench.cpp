// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers
//
// Times the tile phase of a job (preparation, passes until the job's own stop rule, map
// finalization) with the plain single-threaded code and with the program's fast code at several
// thread counts, on the same pictures in one run, and prints the ratios. Every fast result is
// also checked against the plain one. --portable runs the fast code on the kernels that CPUs
// without AVX2 get.
//
// --quick leaves out the 1024x1024 picture, --small the 512x512 one as well. --background
// RRGGBB keeps that colour as the background (as the command line's -b does), so that the cells
// holding it carry background pixels.
//
//   bkw_bench [--quick] [--small] [--fast-only] [--portable] [--repeat N] [--threads 1,2,15]
//             [--picture FILE --tiles N] [--background RRGGBB] [--write-pictures DIR]

#include "engine/job.h"
#include "engine/reference/tilephase_reference.h"
#include "engine/tilesearch.h"
#include "engine/vectorquant.h"
#include "support/workerpool.h"

#ifdef BKW_BENCH_WITH_PLATFORM
#include "platform/pictureloader.h"
#endif

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Measures how long the tile phase takes for each picture and thread count, and turns a mismatch
// with the plain code into a failing exit status. main collects Subjects, drawn by gameScreen or
// loaded from a file, and loads the tiles of each once into a VectorQuant. runPhase works on its
// own copy of that object and hands back times, pass count and final state in a PhaseResult. The
// plain result comes first and is the yardstick: sameResult compares the fast states with it, and
// the ratios divide its times by theirs. With --write-pictures the generated pictures go to
// writeBitmap instead and nothing is timed.
uint16_t word(int r, int g, int b)
{
    // Clamping comes before the shift, so a colour pushed out of range by a random spread
    // saturates instead of spilling into the neighbouring field. Five bits remain per channel,
    // with red on top: word(255, 128, 0) is 31 << 10 | 16 << 5 | 0, that is 0x7E00.
    const auto c = [](int v) { return uint16_t(std::clamp(v, 0, 255) >> 3); };
    return uint16_t(c(r) << 10 | c(g) << 5 | c(b));
}

// A side-scroller screen: a sky gradient, hills of repeated soil and grass cells, brick
// platforms, and sprites of 2x2 cells scattered plain and mirrored, with a little dither noise
// on some of them, so that many cells are equal, mirrored or almost equal, as in game art.
Raster15 gameScreen(int width, int height, uint32_t seed)
{
    // All randomness below comes from this one generator, so adding, removing or reordering a draw
    // changes everything drawn after it.
    std::mt19937 rng(seed);
    Raster15 r(width, height);
    const int across = width / 8, down = height / 8;

    struct Motif
    {
        // One cell, row by row: pixel i lies in row i / 8 and column i % 8. The mirroring in put
        // depends on this layout.
        uint16_t px[64];
    };
    const auto randomMotif = [&](int baseR, int baseG, int baseB, int spread) {
        Motif m;
        // Three to six colours, so the palette of eight is never overrun.
        const int colours = 3 + int(rng() % 4);
        uint16_t palette[8];
        // The channels move around their base by an offset centred on zero: a spread of 60 gives
        // -30 to 29.
        for (int i = 0; i < colours; ++i)
            palette[i] = word(baseR + int(rng() % spread) - spread / 2,
                              baseG + int(rng() % spread) - spread / 2,
                              baseB + int(rng() % spread) - spread / 2);
        for (uint16_t &p : m.px)
            p = palette[rng() % colours];
        return m;
    };
    std::vector<Motif> soil, grass, brick, sprite;
    for (int i = 0; i < 6; ++i)
        soil.push_back(randomMotif(120, 80, 40, 60));
    for (int i = 0; i < 4; ++i)
        grass.push_back(randomMotif(60, 170, 60, 80));
    for (int i = 0; i < 5; ++i)
        brick.push_back(randomMotif(170, 90, 70, 70));
    // Read below in groups of four, so the 48 motifs make twelve sprites of 2x2 cells. The count
    // has to stay a multiple of four.
    for (int i = 0; i < 48; ++i)
        sprite.push_back(randomMotif(int(rng() % 256), int(rng() % 256), int(rng() % 256), 160));

    std::vector<int> ground(static_cast<size_t>(across));
    // The ground line is a random walk in cell rows, moving by -0.7, 0 or 0.7 per column. With 32
    // rows it starts at 19.2 and stays within 9.6 to 28.8, so each column has sky above the line
    // and a grass cell on it.
    double h = down * 0.6;
    for (int x = 0; x < across; ++x) {
        h += (int(rng() % 3) - 1) * 0.7;
        h = std::clamp(h, down * 0.3, down * 0.9);
        ground[size_t(x)] = int(h);
    }

    // Draws a motif into cell (cx, cy), which must lie inside the picture. Bit 0 of flip mirrors
    // left to right and bit 1 top to bottom; noise is the percentage of pixels that get one bit
    // changed.
    const auto put = [&](int cx, int cy, const Motif &m, int flip, int noise) {
        // XOR with 7 reverses the column bits of i and XOR with 56 the row bits. With flip 3, i =
        // 0 reads pixel 63, the opposite corner.
        const int x = flip & 1 ? 7 : 0, y = flip & 2 ? 56 : 0;
        for (int i = 0; i < 64; ++i) {
            uint16_t w = m.px[(i ^ x) ^ y];
            // Without noise the test stops before the generator is asked, so plain cells use up no
            // random numbers. Only bits 0 to 14 can change, which keeps the word a 15-bit colour.
            if (noise > 0 && int(rng() % 100) < noise)
                w = uint16_t(w ^ (1u << (rng() % 15)));
            r.row(cy * 8 + i / 8)[cx * 8 + i % 8] = w;
        }
    };

    for (int cy = 0; cy < down; ++cy) {
        for (int cx = 0; cx < across; ++cx) {
            const int g = ground[size_t(cx)];
            if (cy < g) {
                // Sky: a vertical gradient with a slow horizontal drift, dithered in places.
                for (int i = 0; i < 64; ++i) {
                    const int y = cy * 8 + i / 8, x = cx * 8 + i % 8;
                    // Runs from 0 at the top to 159 at the bottom whatever the height, so the
                    // gradient covers the same colours in all sizes.
                    const int band = (y * 160) / height;
                    // A checkerboard in the first 16 of every 48 cell columns. Adding 8 is exactly
                    // one step of a five-bit channel, the smallest difference that survives word.
                    const int dither = ((x + y) & 1) && (cx / 16) % 3 == 0 ? 8 : 0;
                    r.row(y)[x] = word(40 + band / 2, 90 + band / 2 + dither, 230 - band / 3);
                }
            } else if (cy == g) {
                // The same grass motif serves three neighbouring columns, then the next one takes
                // over; only the mirroring is random.
                put(cx, cy, grass[size_t((cx / 3) % grass.size())], int(rng() % 2), 0);
            } else {
                // Eight of every 32 columns get soil with 3 percent noise; elsewhere the soil
                // cells are exact or mirrored copies of six motifs.
                put(cx, cy, soil[rng() % soil.size()], int(rng() % 4), (cx / 8) % 4 == 0 ? 3 : 0);
            }
        }
    }
    // Brick platforms in the sky.
    for (int p = 0; p < across * down / 200; ++p) {
        const int cy = int(rng() % uint32_t(std::max(1, down / 2)));
        const int cx = int(rng() % uint32_t(across));
        const int len = 3 + int(rng() % 8);
        const Motif &m = brick[rng() % brick.size()];
        // A platform of 3 to 10 cells is cut off at the right edge. Its last cell is the mirrored
        // motif, unless the cut removes it.
        for (int i = 0; i < len && cx + i < across; ++i)
            put(cx + i, cy, m, i == len - 1 ? 1 : 0, 0);
    }
    // Sprites of 2x2 cells, mirrored at random, some with noise.
    for (int p = 0; p < across * down / 40; ++p) {
        // One column and one row short of the full range, so that the second cell of the sprite
        // still fits.
        const int cx = int(rng() % uint32_t(std::max(1, across - 1)));
        const int cy = int(rng() % uint32_t(std::max(1, down - 1)));
        const size_t base = (rng() % (sprite.size() / 4)) * 4;
        const int flip = int(rng() % 4);
        const int noise = rng() % 5 == 0 ? 2 : 0;
        for (int q = 0; q < 4; ++q) {
            // Mirroring a sprite means swapping its cells as well as the pixels in them. With flip
            // 1 the top left cell, q = 0, lands at qx = 1 and is itself drawn mirrored.
            const int qx = (q & 1) ^ (flip & 1), qy = (q >> 1) ^ (flip >> 1 & 1);
            put(cx + qx, cy + qy, sprite[base + size_t(q)], flip, noise);
        }
    }
    return r;
}

struct Subject
{
    // Also decides what --write-pictures does: only names starting with "generated " are written,
    // and the rest of the name becomes the file name.
    std::string name;
    Raster15 raster;
    uint32_t numTiles;
};

struct PhaseResult
{
    double seconds = 0;
    double mapSeconds = 0; // of which map finalization
    int passes = 0;
    VectorQuant state;
};

// A 24-bit bitmap of a raster, for running the generated pictures through the programs.
bool writeBitmap(const std::string &path, const Raster15 &r)
{
    // BMP rows are padded to a multiple of four bytes: a width of 5 needs 15 bytes and takes 16.
    // The padding stays zero from the vector's initial fill.
    const uint32_t stride = (uint32_t(r.width) * 3 + 3) & ~3u;
    const uint32_t size = 54 + stride * uint32_t(r.height);
    std::vector<uint8_t> b(size, 0);
    const auto le32 = [&b](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            b[at + size_t(i)] = uint8_t(v >> (8 * i));
    };
    b[0] = 'B';
    b[1] = 'M';
    le32(2, size);
    // The pixels start after the 14-byte file header and the 40-byte info header.
    le32(10, 54);
    le32(14, 40);
    le32(18, uint32_t(r.width));
    le32(22, uint32_t(r.height));
    b[26] = 1;
    b[28] = 24;
    le32(34, stride * uint32_t(r.height));
    for (int y = 0; y < r.height; ++y) {
        // A positive height in the header means that the bottom row comes first, so picture row 0
        // goes to the end of the buffer.
        uint8_t *row = b.data() + 54 + size_t(stride) * size_t(r.height - 1 - y);
        for (int x = 0; x < r.width; ++x) {
            const uint16_t w = r.row(y)[x];
            // The file wants blue, green, red, which is the word read from its low bits upwards.
            // Shifting by 3 leaves the low bits zero, so full intensity 31 becomes 248.
            row[3 * x] = uint8_t((w & 0x1F) << 3);
            row[3 * x + 1] = uint8_t(((w >> 5) & 0x1F) << 3);
            row[3 * x + 2] = uint8_t(((w >> 10) & 0x1F) << 3);
        }
    }
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    const bool ok = std::fwrite(b.data(), 1, b.size(), f) == b.size();
    // fclose stands first so that the file is closed even after a short write, and its own result
    // counts because buffered bytes may fail only then.
    return std::fclose(f) == 0 && ok;
}

constexpr int Plain = -1; // the thread count that names the plain code

// The background colour a phase keeps, as 24-bit RRGGBB; none when negative.
long keptBackground = -1;

// The tile phase of a job with its stop rule: InitQuantizer, passes, FinalizeMap.
PhaseResult runPhase(const VectorQuant &loaded, uint32_t numTiles, int threads)
{
    PhaseResult res;
    VectorQuant &vq = res.state;
    vq = loaded;
    vq.setThreadCount(std::max(threads, 0));
    TVQSettings &s = vq.VQSettings;
    const auto t0 = std::chrono::steady_clock::now();
    s.NumTiles = std::max<uint32_t>(2, std::min<uint32_t>(numTiles, uint32_t(s.ImageTileCount)));
    s.TileMode = TileMode256;
    s.NumColors = 256;
    s.PreserveBackground = keptBackground >= 0;
    if (s.PreserveBackground) {
        const auto channel = [&](int shift) {
            return vq.loadedChannel(uint8_t(keptBackground >> shift));
        };
        s.BackgroundColor = TVQPixel{channel(16), channel(8), channel(0), 0};
    }
    vq.InitQuantizer();
    uint32_t score = 0;
    for (;;) {
        if (threads == Plain)
            referenceQuantizeTilesPass(vq);
        else
            vq.QuantizeTilesPass();
        ++res.passes;
        score = jobrules::tileScore(score, vq.Reallocated, vq.MapChanges, vq.TotalWeight);
        if (vq.Reallocated == 0 && score >= 5000)
            break;
    }
    const auto t1 = std::chrono::steady_clock::now();
    if (threads == Plain)
        referenceFinalizeMap(vq);
    else
        vq.FinalizeMap();
    const auto t2 = std::chrono::steady_clock::now();
    res.seconds = std::chrono::duration<double>(t2 - t0).count();
    res.mapSeconds = std::chrono::duration<double>(t2 - t1).count();
    return res;
}

bool sameResult(const VectorQuant &a, const VectorQuant &b)
{
    return a.VQSettings.Tileset == b.VQSettings.Tileset &&
           a.VQSettings.TileMap == b.VQSettings.TileMap &&
           a.VQSettings.NumTiles == b.VQSettings.NumTiles && a.ColorHistogram == b.ColorHistogram;
}

std::vector<int> parseList(const char *text)
{
    std::vector<int> out;
    std::stringstream in(text);
    std::string item;
    while (std::getline(in, item, ','))
        out.push_back(std::atoi(item.c_str()));
    return out;
}

} // namespace

int main(int argc, char **argv)
{
    bool quick = false;
    bool fastOnly = false; // for profiling: no plain runs, no ratios
    std::string writeDir;  // writes the generated pictures there as bitmaps and exits
    bool small = false; // the two small pictures only
    int repeat = 1;
    const int cores = workerpool::resolveThreadCount(0);
    std::vector<int> threadCounts{1, 2, cores};
    std::string picture;
    uint32_t pictureTiles = 512;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--quick"))
            quick = true;
        else if (!std::strcmp(argv[i], "--small"))
            small = true;
        else if (!std::strcmp(argv[i], "--portable"))
            tilesearch::setKernels(&tilesearch::portableKernels());
        else if (!std::strcmp(argv[i], "--fast-only"))
            fastOnly = true;
        else if (!std::strcmp(argv[i], "--write-pictures") && i + 1 < argc)
            writeDir = argv[++i];
        else if (!std::strcmp(argv[i], "--repeat") && i + 1 < argc)
            repeat = std::max(1, std::atoi(argv[++i]));
        else if (!std::strcmp(argv[i], "--threads") && i + 1 < argc)
            threadCounts = parseList(argv[++i]);
        else if (!std::strcmp(argv[i], "--picture") && i + 1 < argc)
            picture = argv[++i];
        else if (!std::strcmp(argv[i], "--tiles") && i + 1 < argc)
            pictureTiles = uint32_t(std::atoi(argv[++i]));
        else if (!std::strcmp(argv[i], "--background") && i + 1 < argc)
            keptBackground = std::strtol(argv[++i], nullptr, 16) & 0xFFFFFF;
        else {
            std::fprintf(
                stderr,
                "usage: %s [--quick] [--small] [--fast-only] [--portable] [--repeat N] "
                "[--threads 1,2,N] [--picture FILE --tiles N] [--background RRGGBB] "
                "[--write-pictures DIR]\n",
                argv[0]);
            return 2;
        }
    }
    threadCounts.erase(std::unique(threadCounts.begin(), threadCounts.end()), threadCounts.end());

    std::vector<Subject> subjects;
#ifdef BKW_BENCH_WITH_PLATFORM
    const std::string file = picture.empty() ? std::string(BKW_SAMPLE_PICTURE) : picture;
    try {
        subjects.push_back({file.substr(file.find_last_of('/') + 1),
                            loadPictureRaster(QString::fromStdString(file)), pictureTiles});
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s (skipped)\n", e.what());
    }
#else
    if (!picture.empty())
        std::fprintf(stderr, "built without picture loading: %s skipped\n", picture.c_str());
#endif
    subjects.push_back({"generated 256x256", gameScreen(256, 256, 1), 256});
    if (!small)
        subjects.push_back({"generated 512x512", gameScreen(512, 512, 2), 512});
    if (!quick && !small)
        subjects.push_back({"generated 1024x1024", gameScreen(1024, 1024, 3), 1024});

    if (!writeDir.empty()) {
        for (const Subject &sub : subjects) {
            if (sub.name.rfind("generated ", 0) != 0)
                continue;
            const std::string path = writeDir + "/" + sub.name.substr(10) + ".bmp";
            if (!writeBitmap(path, sub.raster)) {
                std::fprintf(stderr, "cannot write %s\n", path.c_str());
                return 1;
            }
            std::printf("%s\n", path.c_str());
        }
        return 0;
    }
    std::printf("tile phase (prepare, passes, map), best of %d; %d cores\n", repeat, cores);
    bool allSame = true;
    for (const Subject &sub : subjects) {
        VectorQuant loaded;
        loaded.LoadTiles(sub.raster);
        std::printf("\n%s, %d cells, %u tiles\n", sub.name.c_str(),
                    loaded.VQSettings.ImageTileCount, sub.numTiles);
        const auto best = [&](int threads) {
            PhaseResult r = runPhase(loaded, sub.numTiles, threads);
            for (int i = 1; i < repeat; ++i) {
                PhaseResult again = runPhase(loaded, sub.numTiles, threads);
                if (again.seconds < r.seconds)
                    r = std::move(again);
            }
            return r;
        };
        if (fastOnly) {
            for (int threads : threadCounts) {
                const PhaseResult fast = best(threads);
                std::printf("  fast, %2d threads  %9.2f ms  (%d passes; map %.2f ms)\n", threads,
                            1e3 * fast.seconds, fast.passes, 1e3 * fast.mapSeconds);
            }
            continue;
        }
        const PhaseResult ref = best(Plain);
        std::printf("  plain             %9.2f ms  (%d passes, %u tiles used; map %.2f ms)\n",
                    1e3 * ref.seconds, ref.passes, ref.state.VQSettings.NumTiles,
                    1e3 * ref.mapSeconds);
        for (int threads : threadCounts) {
            const PhaseResult fast = best(threads);
            const bool same = sameResult(ref.state, fast.state) && fast.passes == ref.passes;
            allSame = allSame && same;
            std::printf("  fast, %2d threads  %9.2f ms %6.2fx  (map %.2f ms, %.2fx)%s\n", threads,
                        1e3 * fast.seconds, ref.seconds / fast.seconds, 1e3 * fast.mapSeconds,
                        ref.mapSeconds / fast.mapSeconds, same ? "" : "  RESULTS DIFFER");
            std::fflush(stdout);
        }
    }
    return allSame ? 0 : 1;
}
