// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers
//
// The command line's short way from PNG files to the raster against the general loader: which
// files take it, whether both give the same raster, and the best of several times of each.
// Not a test.
//
//   bkw_pngbench [--repeat N] [--threads N] [--quiet] FILE...
//
// --quiet prints only the files that differ and the totals (for thousands of files).

#include "platform/pictureloader.h"
#include "platform/pngraster.h"

#include <QCoreApplication>
#include <QFile>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

namespace {

// Gives each file to both decoders, compares size and pixel words, and times the two only once
// they agree. A file the short way declines counts as handed over, which is no failure; a
// differing raster, or one the loader refuses, makes the exit status 1. The summed times therefore
// cover just the files that were compared equal and timed.
double bestOf(int repeat, const std::function<void()> &work)
{
    double best = 1e300;
    for (int i = 0; i < repeat; ++i) {
        const auto start = std::chrono::steady_clock::now();
        work();
        best = std::min(best, std::chrono::duration<double, std::milli>(
                                  std::chrono::steady_clock::now() - start)
                                  .count());
    }
    return best;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    int repeat = 5;
    int threads = 2;
    bool quiet = false;
    // taken includes the different and refused files: ten decoded with one mismatch print as 10
    // taken, 1 different.
    int taken = 0, handedOver = 0, different = 0, refusedByLoader = 0;
    double shortTotal = 0, generalTotal = 0;
    // Options and files are handled in one pass, so an option affects only the files named after
    // it.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--repeat") == 0 && i + 1 < argc) {
            repeat = std::max(1, std::atoi(argv[++i]));
            continue;
        }
        if (std::strcmp(argv[i], "--threads") == 0 && i + 1 < argc) {
            threads = std::max(1, std::atoi(argv[++i]));
            continue;
        }
        if (std::strcmp(argv[i], "--quiet") == 0) {
            quiet = true;
            continue;
        }
        const QString name = QString::fromLocal8Bit(argv[i]);
        QFile file(name);
        // A file that cannot be opened is skipped without a message and enters none of the counts.
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QByteArray bytes = file.readAll();
        Raster15 fast;
        const bool took = readPngRaster(reinterpret_cast<const uint8_t *>(bytes.constData()),
                                        size_t(bytes.size()), threads, fast);
        Raster15 general;
        bool loaded = true;
        try {
            general = loadPictureRaster(name);
        } catch (const PictureError &) {
            // A refusal is a result to compare here, so the exception must not end the run.
            loaded = false;
        }
        if (!took) {
            ++handedOver;
            if (!quiet)
                std::printf("%s: handed over%s\n", argv[i], loaded ? "" : " (refused)");
            continue;
        }
        ++taken;
        if (!loaded) {
            ++refusedByLoader;
            std::printf("%s: DECODED, BUT THE LOADER REFUSES IT\n", argv[i]);
            continue;
        }
        if (fast.width != general.width || fast.height != general.height ||
            fast.words != general.words) {
            ++different;
            std::printf("%s: DIFFERENT RASTERS\n", argv[i]);
            continue;
        }
        // Skipping the timing leaves both totals at zero, which is why the last line omits them in
        // quiet mode.
        if (quiet)
            continue;
        // The raster is new in each round, so its allocation is part of the time. The bytes are
        // already in memory, whereas the loader below opens the file by name each time.
        const double shortTime = bestOf(repeat, [&] {
            Raster15 r;
            readPngRaster(reinterpret_cast<const uint8_t *>(bytes.constData()),
                          size_t(bytes.size()), threads, r);
        });
        const double generalTime = bestOf(repeat, [&] { loadPictureRaster(name); });
        shortTotal += shortTime;
        generalTotal += generalTime;
        std::printf("%s: %d x %d, short way %.2f ms (file in memory), loader %.2f ms (from the "
                    "file)\n",
                    argv[i], general.width, general.height, shortTime, generalTime);
    }
    std::printf("%d taken, %d handed over, %d different, %d refused by the loader", taken,
                handedOver, different, refusedByLoader);
    if (!quiet)
        std::printf("; best times summed: short way %.1f ms, loader %.1f ms", shortTotal,
                    generalTotal);
    std::printf("\n");
    // The sum is taken before the comparison, so both counts must be zero for status 0.
    return different + refusedByLoader == 0 ? 0 : 1;
}
