// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers
//
// The PSNR of a converted picture against the picture file it came from, worked out from the two
// pictures alone (not from the engine's state), for the tests of the windows and the tool.
#pragma once

#include <QImage>
#include <QString>

#include <cmath>
#include <cstdint>
#include <limits>

namespace testpsnr {

// PSNR in dB over red, green and blue of every pixel of converted against the top-left part of
// picture that it covers, both as their files hold them (8-bit channels). Infinity when they are
// equal. For opaque pictures (the loader makes transparency black).
inline double picturePsnr(const QImage &picture, const QImage &converted)
{
    uint64_t squares = 0;
    for (int y = 0; y < converted.height(); ++y) {
        for (int x = 0; x < converted.width(); ++x) {
            const QRgb a = picture.pixel(x, y);
            const QRgb b = converted.pixel(x, y);
            const int d[3] = {qRed(a) - qRed(b), qGreen(a) - qGreen(b), qBlue(a) - qBlue(b)};
            for (int v : d)
                squares += uint64_t(v * v);
        }
    }
    if (squares == 0)
        return std::numeric_limits<double>::infinity();
    const double mse = double(squares) / (3.0 * converted.width() * converted.height());
    return 10 * std::log10(255.0 * 255.0 / mse);
}

// The line both programs show for a figure, formatted here with Qt rather than by the program.
inline QString psnrLine(double psnr)
{
    if (std::isinf(psnr))
        return QStringLiteral("PSNR: inf dB");
    return QStringLiteral("PSNR: %1 dB").arg(psnr, 0, 'f', 2);
}

} // namespace testpsnr
