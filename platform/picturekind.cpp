// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers

#include "platform/picturekind.h"

#include <QFile>
#include <QFileInfo>
#include <QtEndian>

PictureError::PictureError(const QString &message) : std::runtime_error(message.toStdString()) {}

namespace {

uint32_t readUInt32(const QByteArray &bytes, int offset)
{
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.constData()) + offset;
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint16_t readUInt16(const QByteArray &bytes, int offset)
{
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.constData()) + offset;
    return uint16_t(p[0] | p[1] << 8);
}

} // namespace

Metafile metafileKind(const QByteArray &head)
{
    constexpr uint32_t PlaceableKey = 0x9AC6CDD7;
    constexpr uint32_t EmrHeader = 1;
    constexpr uint32_t EmfSignature = 0x464D4520; // " EMF"
    if (head.size() >= 4 && readUInt32(head, 0) == PlaceableKey)
        return Metafile::Wmf;
    // A plain WMF header: memory or disk metafile, a header of 9 words, Windows 2 or 3.
    if (head.size() >= 6) {
        const uint16_t type = readUInt16(head, 0);
        const uint16_t version = readUInt16(head, 4);
        if ((type == 1 || type == 2) && readUInt16(head, 2) == 9 &&
            (version == 0x0100 || version == 0x0300))
            return Metafile::Wmf;
    }
    if (head.size() >= 44 && readUInt32(head, 0) == EmrHeader &&
        readUInt32(head, 40) == EmfSignature)
        return Metafile::Emf;
    return Metafile::None;
}

DeclaredSize declaredSize(const QByteArray &head)
{
    const auto signed32 = [&head](int offset) { return qint64(int32_t(readUInt32(head, offset))); };
    if (head.size() >= 26 && head.startsWith("BM")) {
        const uint32_t infoSize = readUInt32(head, 14);
        if (infoSize == 12) // the OS/2 header: 16-bit sizes
            return {readUInt16(head, 18), readUInt16(head, 20)};
        if (infoSize >= 40) // a negative height means rows top first
            return {qAbs(signed32(18)), qAbs(signed32(22))};
    }
    if (head.size() >= 10 && (head.startsWith("GIF87a") || head.startsWith("GIF89a")))
        return {readUInt16(head, 6), readUInt16(head, 8)};
    const auto big32 = [&head](int offset) {
        return qFromBigEndian<quint32>(head.constData() + offset);
    };
    if (head.size() >= 24 && head.startsWith("\x89PNG\r\n\x1a\n") && head.mid(12, 4) == "IHDR")
        return {big32(16), big32(20)};
    return {};
}

PictureNeeds pictureNeeds(const QString &fileName)
{
    QFile file(fileName);
    if (!QFileInfo(fileName).isFile() || !file.open(QIODevice::ReadOnly))
        return PictureNeeds::ImagePlugins;
    // Qt tries the reader of the name's suffix first, and its SVG reader takes any gzip stream
    // or any file with "<svg" in its first 64 bytes, whatever comes before.
    const QString suffix = QFileInfo(fileName).suffix().toLower();
    if (suffix.startsWith(QLatin1String("svg")))
        return PictureNeeds::GuiApplication;
    const QByteArray head = file.read(64);
    if (metafileKind(head) != Metafile::None || head.startsWith("\x1f\x8b") ||
        head.contains("<svg"))
        return PictureNeeds::GuiApplication;
    // No image plugin takes these signatures, so Qt's own decoders read them under any name.
    if (head.startsWith(QByteArray("\x89PNG\r\n\x1a\n", 8)) || head.startsWith("BM"))
        return PictureNeeds::BuiltInDecoder;
    static const QByteArray pluginSignatures[] = {QByteArray("\xFF\xD8\xFF", 3),
                                                  QByteArray("GIF87a"), QByteArray("GIF89a"),
                                                  QByteArray("II*\0", 4), QByteArray("MM\0*", 4)};
    for (const QByteArray &signature : pluginSignatures) {
        if (head.startsWith(signature))
            return PictureNeeds::ImagePlugins;
    }
    if (head.startsWith("RIFF") && head.mid(8, 4) == "WEBP")
        return PictureNeeds::ImagePlugins;
    return PictureNeeds::GuiApplication;
}
