// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers
//
// What the picture loader tests share: a folder of fixture files and the loader's message.
#pragma once

#include "platform/pictureloader.h"

#include <QByteArray>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdint>

namespace picturetest {

// The CRC-32 of PNG chunks (and zip), bit by bit.
inline uint32_t crc32(const QByteArray &data)
{
    uint32_t crc = 0xFFFFFFFF;
    for (char ch : data) {
        crc ^= uint8_t(ch);
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320 & (0 - (crc & 1)));
    }
    return ~crc;
}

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

// The graphics system that drawings (SVG, metafiles) are rendered through, offscreen, for the
// length of one test.
class DrawingApplication
{
    // Chosen before the application below is made, without touching a platform already chosen.
    struct OffscreenUnlessChosen
    {
        OffscreenUnlessChosen()
        {
            if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
                qputenv("QT_QPA_PLATFORM", "offscreen");
        }
    } m_platform;
    int m_argc = 1;
    char m_name[16] = "platform_tests";
    char *m_argv[2] = {m_name, nullptr};
    QGuiApplication m_app{m_argc, m_argv};
};

class PictureFilesTest : public ::testing::Test
{
protected:
    QString path(const QString &name) const { return m_dir.filePath(name); }

    QString write(const QString &name, const QByteArray &bytes) const
    {
        QFile file(path(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly)) << name.toStdString();
        file.write(bytes);
        return file.fileName();
    }

    QString save(const QString &name, const QImage &image, const char *format,
                 int quality = -1) const
    {
        EXPECT_TRUE(image.save(path(name), format, quality)) << name.toStdString();
        return path(name);
    }

    // The message of the PictureError that loading gives, or a failure.
    static QString errorOf(const QString &fileName)
    {
        try {
            loadPictureRaster(fileName);
        } catch (const PictureError &error) {
            return QString::fromStdString(error.message());
        }
        ADD_FAILURE() << "loaded without error";
        return {};
    }

    QTemporaryDir m_dir;
};

} // namespace picturetest
