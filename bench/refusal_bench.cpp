// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers
//
// Times how long the loader takes to refuse large pictures whose data ends early (cut by 100
// bytes, and in half) and a PNG whose text chunk claims 2 GiB, beside loading the whole
// pictures: the share of the structure checks in a load, and whether every refusal comes within
// a tenth of a second. The pictures are made in a temporary folder first (a few seconds).
//
//   bkw_refusal_bench [--repeat N] [--megapixels M]

#include "platform/pictureloader.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

namespace {

QByteArray encode(const QImage &image, const char *format, bool progressive = false)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setProgressiveScanWrite(progressive);
    if (!writer.write(image)) {
        std::fprintf(stderr, "bkw_refusal_bench: cannot encode %s\n", format);
        std::exit(1);
    }
    return bytes;
}

// Noise compresses badly, so the files are as large as photographs of the size.
QImage noise(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    std::mt19937 random(7);
    for (int y = 0; y < height; ++y) {
        auto *row = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < width; ++x)
            row[x] = 0xFF000000u | (random() & 0xFFFFFF);
    }
    return image;
}

// The median time in milliseconds of loading fileName, and whether it loaded.
double medianMs(const QString &fileName, int repeat, bool &loaded)
{
    std::vector<double> times;
    for (int i = 0; i < repeat; ++i) {
        const auto start = std::chrono::steady_clock::now();
        try {
            loadPictureRaster(fileName);
            loaded = true;
        } catch (const PictureError &) {
            loaded = false;
        }
        times.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

} // namespace

int main(int argc, char *argv[])
{
    int repeat = 5;
    int megapixels = 12;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--repeat") == 0)
            repeat = std::max(1, std::atoi(argv[i + 1]));
        else if (std::strcmp(argv[i], "--megapixels") == 0)
            megapixels = std::clamp(std::atoi(argv[i + 1]), 1, 64);
    }
    QTemporaryDir dir;
    const int width = int(std::sqrt(megapixels * 1048576.0 * 4 / 3)) & ~7;
    const int height = width * 3 / 4;
    const QImage picture = noise(width, height);
    const QByteArray png = encode(picture, "png");
    const QByteArray textChunk = png.left(33) + QByteArray("\x7F\xFF\xFF\x00tEXt", 8) +
                                 QByteArray("Comment\0", 8) + QByteArray(500, 'x');
    const struct
    {
        const char *name;
        const char *suffix;
        QByteArray bytes;
    } pictures[] = {
        {"JPEG", "jpg", encode(picture, "jpeg")},
        {"progressive JPEG", "jpg", encode(picture, "jpeg", true)},
        {"BMP", "bmp", encode(picture, "bmp")},
        {"PNG", "png", png},
    };

    std::printf("%d x %d pixels, median of %d loads, in ms\n", width, height, repeat);
    std::printf("%-18s %12s %10s %14s %12s\n", "picture", "bytes", "whole", "cut by 100 B",
                "cut in half");
    const auto save = [&dir](const QString &name, const QByteArray &bytes) {
        QFile file(dir.filePath(name));
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
            std::fprintf(stderr, "bkw_refusal_bench: cannot write %s\n", qPrintable(name));
            std::exit(1);
        }
        return file.fileName();
    };
    for (const auto &p : pictures) {
        const QString suffix = QString::fromLatin1(p.suffix);
        bool wholeLoaded = false, nearlyLoaded = true, halfLoaded = true;
        const double whole =
            medianMs(save(QStringLiteral("whole.") + suffix, p.bytes), repeat, wholeLoaded);
        const double nearly = medianMs(
            save(QStringLiteral("nearly.") + suffix, p.bytes.chopped(100)), repeat, nearlyLoaded);
        const double half =
            medianMs(save(QStringLiteral("half.") + suffix, p.bytes.left(p.bytes.size() / 2)),
                     repeat, halfLoaded);
        std::printf("%-18s %12lld %10.1f %14.1f %12.1f%s\n", p.name, (long long)p.bytes.size(),
                    whole, nearly, half,
                    wholeLoaded && !nearlyLoaded && !halfLoaded ? "" : "  (unexpected result)");
    }
    bool loaded = true;
    const double text = medianMs(save(QStringLiteral("text.png"), textChunk), repeat, loaded);
    std::printf("%-18s %12lld %10s %14.1f%s\n", "PNG text 2 GiB", (long long)textChunk.size(), "",
                text, loaded ? "  (unexpected result)" : "");
    return 0;
}
