// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers

#include "platform/tgaforqt.h"

#include "platform/picturekind.h"

#include <algorithm>

namespace {

constexpr size_t HeaderBytes = 18;
constexpr size_t ImageTypeAt = 2;
// The footer of version 2: the offsets of the extension and developer areas (none), then the
// signature with its terminating zero.
constexpr std::string_view Footer("\0\0\0\0\0\0\0\0TRUEVISION-XFILE.\0", 26);

enum ImageType : unsigned char {
    ColorMapped = 1,
    TrueColor = 2,
    Grey = 3,
    RunLengthColorMapped = 9,
    RunLengthTrueColor = 10,
    RunLengthGrey = 11,
};

unsigned byteAt(std::string_view file, size_t offset)
{
    return static_cast<unsigned char>(file[offset]);
}

unsigned little16(std::string_view file, size_t offset)
{
    return byteAt(file, offset) | byteAt(file, offset + 1) << 8;
}

// The pixels of a run-length encoded picture, count of them of pixelBytes each, from data: each
// packet a count byte (bit 7: one pixel repeated, else that many pixels as they are; bits 0-6:
// the count less one). Packets may run over rows; what a packet holds past the last pixel is
// dropped. False where the data ends first.
bool expandRuns(std::string_view data, size_t count, size_t pixelBytes, std::string &pixels)
{
    size_t at = 0;
    const size_t total = count * pixelBytes;
    while (pixels.size() < total) {
        if (at >= data.size())
            return false;
        const unsigned packet = byteAt(data, at++);
        const size_t pixelsInPacket = (packet & 0x7F) + 1;
        const size_t bytes = std::min(pixelsInPacket * pixelBytes, total - pixels.size());
        if (packet & 0x80) {
            if (data.size() - at < pixelBytes)
                return false;
            const std::string_view pixel = data.substr(at, pixelBytes);
            at += pixelBytes;
            for (size_t done = 0; done < bytes; done += pixelBytes)
                pixels.append(pixel);
        } else {
            if (data.size() - at < bytes)
                return false;
            pixels.append(data.substr(at, bytes));
            at += pixelsInPacket * pixelBytes;
        }
    }
    return true;
}

} // namespace

TgaForQt tgaForQt(std::string_view file)
{
    TgaForQt out;
    if (file.size() < HeaderBytes)
        return out;
    const unsigned type = byteAt(file, ImageTypeAt);
    const unsigned bits = byteAt(file, 16);
    const bool hasFooter = file.size() >= HeaderBytes + Footer.size() &&
                           file.substr(file.size() - 18) == Footer.substr(8);
    // Judged by the header alone: a file of another kind under a .tga name rarely has one so
    // plausible.
    if ((type == ColorMapped || type == Grey || type == RunLengthColorMapped ||
         type == RunLengthGrey) &&
        (bits == 8 || bits == 15 || bits == 16) && little16(file, 12) > 0 &&
        little16(file, 14) > 0) {
        out.result = TgaForQt::Result::NotRead;
        return out;
    }
    if ((type == TrueColor && hasFooter) || (type != TrueColor && type != RunLengthTrueColor) ||
        (bits != 16 && bits != 24 && bits != 32))
        return out;
    out.width = little16(file, 12);
    out.height = little16(file, 14);
    if (!isAcceptedPictureSize(out.width, out.height)) {
        out.result = TgaForQt::Result::TooLarge;
        return out;
    }

    // The identification field and the colour map (which true-colour pictures may carry) stay
    // as they are, before the pixels.
    const size_t colorMapEntries = byteAt(file, 1) == 1 ? little16(file, 5) : 0;
    const size_t dataAt =
        HeaderBytes + byteAt(file, 0) + colorMapEntries * ((byteAt(file, 7) + 7) / 8);
    const size_t pixelBytes = bits / 8;
    const size_t count = size_t(out.width) * size_t(out.height);
    out.result = TgaForQt::Result::Damaged;
    if (dataAt > file.size())
        return out;
    // A version-2 file's pixels end before its extension area, wherever that is; the
    // uncompressed pixels of a version-1 file end with it.
    const std::string_view data = file.substr(dataAt);
    std::string pixels;
    pixels.reserve(count * pixelBytes);
    if (type == RunLengthTrueColor) {
        if (!expandRuns(data, count, pixelBytes, pixels))
            return out;
    } else {
        if (data.size() < count * pixelBytes)
            return out;
        pixels.assign(data.substr(0, count * pixelBytes));
    }
    out.bytes.reserve(dataAt + pixels.size() + Footer.size());
    out.bytes.assign(file.substr(0, dataAt));
    out.bytes[ImageTypeAt] = char(TrueColor);
    out.bytes += pixels;
    out.bytes += Footer;
    out.result = TgaForQt::Result::Rewritten;
    return out;
}
