// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers
//
// EMF to SVG through libemf2svg. No Qt header here either (see metafilesvg.h).

#include "platform/metafilesvg.h"

#include <emf2svg.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

constexpr double ScreenDpi = 96.0;
constexpr uint32_t EmrHeader = 1;
constexpr uint32_t EmfSignature = 0x464D4520; // " EMF"
constexpr std::size_t EmfHeaderMinBytes = 88;

int32_t readInt32(const unsigned char *p)
{
    return int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 |
                   uint32_t(p[3]) << 24);
}

} // namespace

bool emfToSvg(const unsigned char *data, std::size_t size, MetafileSvg &out, std::string &error)
{
    if (size < EmfHeaderMinBytes || uint32_t(readInt32(data)) != EmrHeader ||
        uint32_t(readInt32(data + 40)) != EmfSignature) {
        error = "its contents are not a valid enhanced metafile";
        return false;
    }
    // The picture's own size: the frame rectangle, in hundredths of a millimetre, at screen
    // resolution; the device-unit bounds when the frame is empty. libemf2svg draws the bounds
    // (the drawing's extent in device pixels) at their own size, so the drawing is placed at
    // the bounds' offset from the frame.
    const int32_t boundsLeft = readInt32(data + 8);
    const int32_t boundsTop = readInt32(data + 12);
    const double frameLeft = double(readInt32(data + 24)) * ScreenDpi / 2540.0;
    const double frameTop = double(readInt32(data + 28)) * ScreenDpi / 2540.0;
    long long width = std::llround(double(readInt32(data + 32)) * ScreenDpi / 2540.0 - frameLeft);
    long long height = std::llround(double(readInt32(data + 36)) * ScreenDpi / 2540.0 - frameTop);
    out.x = double(boundsLeft) - std::round(frameLeft);
    out.y = double(boundsTop) - std::round(frameTop);
    if (width <= 0 || height <= 0) {
        width = (long long)readInt32(data + 16) - boundsLeft + 1;
        height = (long long)readInt32(data + 20) - boundsTop + 1;
        out.x = 0;
        out.y = 0;
    }
    if (width <= 0 || height <= 0) {
        error = "it has no drawing area";
        return false;
    }

    std::vector<char> buffer(data, data + size);
    generatorOptions options{};
    options.nameSpace = nullptr; // plain element names, which QtSvg reads
    options.verbose = false;
    options.emfplus = true;
    options.svgDelimiter = true;
    options.imgWidth = 0; // natural size: one SVG unit a device pixel
    options.imgHeight = 0;
    char *text = nullptr;
    size_t length = 0;
    const int ok = emf2svg(buffer.data(), buffer.size(), &text, &length, &options);
    if (!ok || !text || length == 0) {
        std::free(text);
        error = "its contents are damaged or incomplete and cannot be decoded";
        return false;
    }
    out.svg.assign(text, length);
    std::free(text);
    out.width = int(std::min<long long>(width, 1LL << 30));
    out.height = int(std::min<long long>(height, 1LL << 30));
    return true;
}
