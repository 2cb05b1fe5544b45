// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers
//
// Pictures that the tests build byte by byte, in formats that Qt writes none of.
#pragma once

#include <QByteArray>
#include <QImage>

#include <cstdint>
#include <cstdlib>

namespace testpictures {

inline QByteArray littleEndian(uint32_t v, int bytes)
{
    QByteArray out;
    for (int i = 0; i < bytes; ++i)
        out.append(char((v >> (8 * i)) & 0xFF));
    return out;
}

// A placeable WMF of 40 x 24 units at 96 units an inch (40 x 24 pixels) with the left 16 columns
// filled red by a rectangle without outline; its header claims a largest record of
// maxRecordWords words (8 is the truth).
inline QByteArray wmfRedLeft(uint32_t maxRecordWords = 8)
{
    const auto w16 = [](int v) { return littleEndian(uint32_t(v) & 0xFFFF, 2); };
    QByteArray placeable = littleEndian(0x9AC6CDD7, 4) + w16(0) + w16(0) + w16(0) + w16(40) +
                           w16(24) + w16(96) + littleEndian(0, 4);
    uint16_t checksum = 0;
    for (int i = 0; i < 20; i += 2)
        checksum ^= uint16_t(uint8_t(placeable[i]) | uint8_t(placeable[i + 1]) << 8);
    placeable += w16(checksum);

    const auto record = [&](int function, const QByteArray &params) {
        return littleEndian(uint32_t(3 + params.size() / 2), 4) + w16(function) + params;
    };
    QByteArray records;
    records += record(0x020B, w16(0) + w16(0));                               // SetWindowOrg
    records += record(0x020C, w16(24) + w16(40));                             // SetWindowExt
    records += record(0x02FC, w16(0) + littleEndian(0x000000FF, 4) + w16(0)); // solid red brush
    records += record(0x012D, w16(0));                                        // select it
    records += record(0x02FA, w16(5) + w16(0) + w16(0) + littleEndian(0, 4)); // null pen
    records += record(0x012D, w16(1));                                        // select it
    records += record(0x041B, w16(24) + w16(16) + w16(0) + w16(0));           // Rectangle
    records += record(0x0000, {});                                            // EOF
    const int words = (18 + records.size()) / 2;
    const QByteArray header = w16(1) + w16(9) + w16(0x0300) + littleEndian(uint32_t(words), 4) +
                              w16(2) + littleEndian(maxRecordWords, 4) + w16(0);
    return placeable + header + records;
}

// An EMF with a frame of 40 x 24 pixels at 96 dpi (in hundredths of a millimetre) and a red
// rectangle without outline over columns 10..25; the bounds, which cover only the drawing, start
// at column 10.
inline QByteArray emfRedMiddle()
{
    const auto i32 = [](int v) { return littleEndian(uint32_t(v), 4); };
    const auto record = [&](int type, const QByteArray &params) {
        return i32(type) + i32(8 + params.size()) + params;
    };
    QByteArray records;
    records += record(39, i32(1) + i32(0) + i32(0x000000FF) + i32(0)); // CreateBrushIndirect
    records += record(37, i32(1));                                     // SelectObject
    records += record(37, i32(int(0x80000008)));                       // stock NULL_PEN
    records += record(43, i32(10) + i32(0) + i32(26) + i32(24));       // Rectangle
    records += record(14, i32(0) + i32(16) + i32(20));                 // EOF
    const int frameWidth = 40 * 2540 / 96;
    const int frameHeight = 24 * 2540 / 96;
    QByteArray header = i32(10) + i32(0) + i32(25) + i32(23) + i32(0) + i32(0) + i32(frameWidth) +
                        i32(frameHeight) + i32(0x464D4520) + i32(0x10000);
    const int total = 8 + 80 + records.size();
    header +=
        i32(total) + i32(6) + littleEndian(2, 2) + littleEndian(0, 2) + i32(0) + i32(0) + i32(0);
    header += i32(1920) + i32(1080) + i32(508) + i32(286);
    return record(1, header) + records;
}

struct TgaForm
{
    bool runLength = false; // image type 10, else 2
    bool footer = true;     // the footer of version 2, which Qt's reader wants
    bool topFirst = false;  // rows top first (descriptor bit 5), else bottom first
    int bits = 24;          // 24, or 32 with alpha
};

// image as a true-colour TGA. The run-length packets run over rows, as the format allows.
inline QByteArray tga(const QImage &image, TgaForm form = {})
{
    QByteArray out(18, '\0');
    out[2] = char(form.runLength ? 10 : 2);
    out[12] = char(image.width() & 0xFF);
    out[13] = char(image.width() >> 8);
    out[14] = char(image.height() & 0xFF);
    out[15] = char(image.height() >> 8);
    out[16] = char(form.bits);
    out[17] = char((form.bits == 32 ? 8 : 0) | (form.topFirst ? 0x20 : 0));
    QList<QByteArray> pixels;
    for (int row = 0; row < image.height(); ++row) {
        const int y = form.topFirst ? row : image.height() - 1 - row;
        for (int x = 0; x < image.width(); ++x) {
            const QRgb c = image.pixel(x, y);
            QByteArray pixel;
            pixel.append(char(qBlue(c))).append(char(qGreen(c))).append(char(qRed(c)));
            if (form.bits == 32)
                pixel.append(char(qAlpha(c)));
            pixels.append(pixel);
        }
    }
    for (qsizetype i = 0; i < pixels.size();) {
        if (!form.runLength) {
            out += pixels[i++];
            continue;
        }
        qsizetype same = 1;
        while (i + same < pixels.size() && same < 128 && pixels[i + same] == pixels[i])
            ++same;
        if (same > 1) {
            out.append(char(0x80 | (same - 1))).append(pixels[i]);
            i += same;
            continue;
        }
        qsizetype raw = 1;
        while (i + raw < pixels.size() && raw < 128 && pixels[i + raw] != pixels[i + raw - 1])
            ++raw;
        out.append(char(raw - 1));
        for (qsizetype k = 0; k < raw; ++k)
            out += pixels[i + k];
        i += raw;
    }
    if (form.footer)
        out += QByteArray(8, '\0') + QByteArray("TRUEVISION-XFILE.", 18);
    return out;
}

// image, of at most 8 colours, as a GIF (Qt writes none). The picture data clears the LZW
// dictionary every four codes, so every code is a pixel's colour index in 4 bits.
inline QByteArray gif(const QImage &image)
{
    QList<QRgb> colors;
    QByteArray indices;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb c = image.pixel(x, y) | 0xFF000000;
            if (!colors.contains(c))
                colors.append(c);
            indices.append(char(colors.indexOf(c)));
        }
    }
    colors.resize(8, qRgb(0, 0, 0));
    QByteArray out = "GIF89a" + littleEndian(uint32_t(image.width()), 2) +
                     littleEndian(uint32_t(image.height()), 2) + char(0xF2) + '\0' + '\0';
    for (const QRgb c : colors)
        out.append(char(qRed(c))).append(char(qGreen(c))).append(char(qBlue(c)));
    out += ',' + littleEndian(0, 4) + littleEndian(uint32_t(image.width()), 2) +
           littleEndian(uint32_t(image.height()), 2) + '\0';
    constexpr unsigned Clear = 8, End = 9;
    QByteArray data;
    uint32_t bits = 0;
    int count = 0;
    const auto put = [&](unsigned code) {
        bits |= code << count;
        for (count += 4; count >= 8; count -= 8, bits >>= 8)
            data.append(char(bits & 0xFF));
    };
    for (qsizetype i = 0; i < indices.size(); ++i) {
        if (i % 4 == 0)
            put(Clear);
        put(unsigned(indices[i]));
    }
    put(End);
    if (count > 0)
        data.append(char(bits & 0xFF));
    out += char(3); // the LZW minimum code size
    for (qsizetype at = 0; at < data.size(); at += 255) {
        const QByteArray block = data.mid(at, 255);
        out += char(block.size()) + block;
    }
    return out + '\0' + ';';
}

// Of a 40 x 24 picture that should be red over the columns redLeft..redRight-1 and black
// elsewhere, the pixels two or more away from the edges (which may blend) for which
// isExact(x, y, red) is false.
template <typename Check> int redBandMismatches(int redLeft, int redRight, Check isExact)
{
    int mismatches = 0;
    for (int y = 0; y < 24; ++y) {
        for (int x = 0; x < 40; ++x) {
            if (std::abs(x - redLeft) < 2 || std::abs(x - redRight) < 2)
                continue;
            mismatches += !isExact(x, y, x >= redLeft && x < redRight);
        }
    }
    return mismatches;
}

} // namespace testpictures
