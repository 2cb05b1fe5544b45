// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers
//
// EMF to SVG through libemf2svg. No Qt header here either (see metafilesvg.h).

#include "platform/metafilesvg.h"

#include <emf2svg.h>
#ifdef BKW_HAVE_UEMF_CHECKS
#include <uemf_safe.h>
#endif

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

void writeInt32(char *p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = char((v >> (8 * i)) & 0xFF);
}

// libemf2svg draws what the records say without checking it against the data it was given, so a
// damaged file makes it read past its buffer. Every record must lie inside the file and, where
// the build has libUEMF's checks, hold what its type says it holds; the header's optional parts
// that point outside the header are dropped (they only describe the file).
bool recordsAreSound(std::vector<char> &file)
{
    constexpr uint32_t EmrEof = 14;
    constexpr size_t RecordHeaderBytes = 8;
    // Where the header holds the length and the offset of its optional parts: the description
    // (UTF-16 units) and, in headers of 100 bytes and more, the pixel format (bytes).
    constexpr size_t DescriptionLengthAt = 60;
    constexpr size_t DescriptionOffsetAt = 64;
    constexpr size_t PixelFormatLengthAt = 88;
    constexpr size_t PixelFormatOffsetAt = 92;
    const auto *bytes = reinterpret_cast<const unsigned char *>(file.data());
    const auto field = [bytes](size_t at) { return uint32_t(readInt32(bytes + at)); };

    const uint32_t headerSize = field(4);
    if (headerSize < EmfHeaderMinBytes || headerSize % 4 != 0 || headerSize > file.size())
        return false;
    const auto dropPart = [&](size_t lengthAt, size_t offsetAt, uint64_t unitBytes) {
        if (offsetAt + 4 > headerSize)
            return;
        const uint64_t length = field(lengthAt);
        const uint64_t offset = field(offsetAt);
        // A length of 0 would make libemf2svg read up to a terminator, wherever that is.
        if ((length == 0 && offset == 0) || (length > 0 && offset >= EmfHeaderMinBytes &&
                                             offset + length * unitBytes <= headerSize))
            return;
        writeInt32(file.data() + lengthAt, 0);
        writeInt32(file.data() + offsetAt, 0);
    };
    dropPart(DescriptionLengthAt, DescriptionOffsetAt, 2);
    dropPart(PixelFormatLengthAt, PixelFormatOffsetAt, 1);

    size_t at = 0;
    while (file.size() - at >= RecordHeaderBytes) {
        const uint32_t type = field(at);
        const uint32_t recordSize = field(at + 4);
        if (recordSize < RecordHeaderBytes || recordSize % 4 != 0 || recordSize > file.size() - at)
            return false;
#ifdef BKW_HAVE_UEMF_CHECKS
        if (!U_emf_record_safe(file.data() + at))
            return false;
#endif
        if (type == EmrEof)
            return true;
        at += recordSize;
    }
    return at == file.size();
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
    if (!recordsAreSound(buffer)) {
        error = "its contents are damaged or incomplete and cannot be decoded";
        return false;
    }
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
