// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers
//
// What the picture loader tests share: a folder of fixture files and the loader's message.
#pragma once

#include "platform/pictureloader.h"
#include "tests/testpictures.h"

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

using testpictures::littleEndian;
using testpictures::wmfRedLeft;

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
