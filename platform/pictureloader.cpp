// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers

#include "platform/pictureloader.h"

#include "platform/picturecheckdevice.h"
#include "platform/rasterwords_p.h"
#include "platform/tgaforqt.h"
#include "support/displayname.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QSet>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <optional>

#include <fcntl.h>
#include <unistd.h>

#ifdef BKW_HAVE_METAFILES
#include "platform/metafilesvg.h"
#include <QPainter>
#include <QSvgRenderer>
#endif

namespace {

// fileName: the name as the user gave it, in the system's bytes.
[[noreturn]] void fail(const std::string &fileName, const QString &reason)
{
    throw PictureError(QStringLiteral("Cannot load %1: %2.")
                           .arg(QString::fromStdString(quotedFileName(fileName)), reason)
                           .toStdString());
}

[[noreturn]] void failAsDamaged(const std::string &fileName)
{
    fail(fileName, QStringLiteral("the picture is damaged or incomplete and cannot be decoded"));
}

[[noreturn]] void failForMemory(const std::string &fileName, qint64 width, qint64 height)
{
    throw PictureError(notEnoughMemoryMessage(fileName, width, height));
}

// Whether a decoder that failed on a picture of this size may have failed for want of memory:
// whether the picture in the decoder's format, and as much again for the decoder's own work (a
// progressive JPEG keeps all its coefficients), can be had now. The memory is asked for, not
// touched, so the answer is no only where the request itself fails: under an address-space
// limit (ulimit -v, a container's limit of that kind) or for a size beyond the machine's.
bool memoryIsShort(QSize size, QImage::Format format)
{
    const int bitsPerPixel =
        format == QImage::Format_Invalid ? 32 : QImage::toPixelFormat(format).bitsPerPixel();
    const qint64 bytes = 2 * qint64(size.width()) * size.height() * std::max(bitsPerPixel, 32) / 8;
    if (bytes <= 0 || size_t(bytes) != quint64(bytes))
        return false;
    const std::unique_ptr<char[]> probe(new (std::nothrow) char[size_t(bytes)]);
    return !probe;
}

// Drawings (SVG, metafiles) may hold text, and Qt ends the whole program when text is laid out
// without a QGuiApplication; refuse them instead.
void requireGuiApplication(const std::string &fileName)
{
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        fail(fileName, QStringLiteral("drawings (SVG and metafiles) can only be loaded once the "
                                      "program's graphics system has started"));
}

void refuseIfTooLarge(const std::string &fileName, qint64 width, qint64 height)
{
    if (width > MaxPictureSide || height > MaxPictureSide || width * height > MaxPicturePixels)
        fail(fileName, QStringLiteral("the picture is %1 x %2 pixels; Brickweave accepts pictures "
                                      "of at most %3 megapixels (%4 pixels a side)")
                           .arg(width)
                           .arg(height)
                           .arg(MaxPicturePixels / (1024 * 1024))
                           .arg(MaxPictureSide));
}

// Refuses sizes outside what a job can use, before the picture is decoded.
void checkSize(const std::string &fileName, qint64 width, qint64 height)
{
    refuseIfTooLarge(fileName, width, height);
    if (width < TileSize || height < TileSize)
        fail(fileName,
             QStringLiteral("the picture is %1 x %2 pixels, smaller than one %3 x %3 cell")
                 .arg(width)
                 .arg(height)
                 .arg(TileSize));
}

// The top-left part with sides rounded down to multiples of 8, each channel's top five bits and
// their low bits.
// Transparency has already been composed over black by the premultiplied format. Throws
// std::bad_alloc when memory runs short.
Raster15 toRaster(QImage image)
{
    image.convertTo(QImage::Format_ARGB32_Premultiplied); // in place where Qt can
    if (image.isNull()) // Qt's way of saying that the converted copy could not be had
        throw std::bad_alloc();
    Raster15 raster(image.width() & ~7, image.height() & ~7);
    raster.lowBits.resize(raster.words.size());
    for (int y = 0; y < raster.height; ++y) {
        const auto *src = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        uint16_t *dst = raster.row(y);
        uint16_t *low = raster.lowBits.data() + size_t(y) * size_t(raster.width);
        for (int x = 0; x < raster.width; ++x) {
            const QRgb p = src[x];
            const unsigned r = unsigned(qRed(p)), g = unsigned(qGreen(p)), b = unsigned(qBlue(p));
            dst[x] = rasterWord(r, g, b);
            low[x] = rasterLowBits(r, g, b);
        }
    }
    return raster;
}

#ifdef BKW_HAVE_METAFILES
QImage renderMetafile(const std::string &fileName, QFile &file, Metafile kind)
{
    const QByteArray data = file.readAll();
    if (file.error() != QFileDevice::NoError)
        fail(fileName, QStringLiteral("the file cannot be read (%1)").arg(file.errorString()));
    const auto *bytes = reinterpret_cast<const unsigned char *>(data.constData());
    MetafileSvg svg;
    std::string error;
    const bool converted = kind == Metafile::Wmf ? wmfToSvg(bytes, size_t(data.size()), svg, error)
                                                 : emfToSvg(bytes, size_t(data.size()), svg, error);
    if (!converted)
        fail(fileName, QString::fromStdString(error));
    checkSize(fileName, svg.width, svg.height);
    requireGuiApplication(fileName);

    QSvgRenderer renderer(QByteArray::fromStdString(svg.svg));
    if (!renderer.isValid())
        fail(fileName, QStringLiteral("its drawing cannot be rendered"));
    // What the drawing leaves uncovered is black, as transparent parts of other pictures are.
    QImage image(svg.width, svg.height, QImage::Format_ARGB32_Premultiplied);
    if (image.isNull())
        failForMemory(fileName, svg.width, svg.height);
    image.fill(Qt::black);
    QPainter painter(&image);
    renderer.render(&painter, QRectF(QPointF(svg.x, svg.y), renderer.viewBoxF().size()));
    painter.end();
    return image;
}
#endif

// Whether file, whose first bytes are head, is an uncompressed true-colour TGA with the footer
// of version 2: the one form of TGA that Qt's reader takes as it is.
bool isQtsTga(QFile &file, const QByteArray &head)
{
    constexpr qint64 SignatureBytes = 18;
    if (head.size() < 3 || head.at(2) != 2 || file.size() < SignatureBytes)
        return false;
    const qint64 at = file.pos();
    file.seek(file.size() - SignatureBytes);
    const QByteArray signature = file.read(SignatureBytes);
    file.seek(at);
    return signature == QByteArray("TRUEVISION-XFILE.", SignatureBytes);
}

// The picture at path, which Qt opens; fileName is the name the messages give, suffix the
// name's suffix in lower case.
QImage readPicture(const QString &path, const std::string &fileName, const QString &suffix)
{
    const QFileInfo info(path);
    if (!info.exists()) {
        // Names reach Qt as UTF-8; bytes that are not (a Latin-1 name from an old archive) come
        // back as U+FFFD, and the name no longer matches the file on disk.
        if (path.contains(QChar::ReplacementCharacter))
            fail(fileName, QStringLiteral("its name is not valid UTF-8 text, so the file cannot be "
                                          "found under it; rename the file"));
        fail(fileName, QStringLiteral("the file does not exist"));
    }
    if (info.isDir())
        fail(fileName, QStringLiteral("it is a folder, not a picture file"));
    // Opening a named pipe waits for a writer, and devices have no end.
    if (!info.isFile())
        fail(fileName, QStringLiteral("it is not an ordinary file"));

    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        fail(fileName, QStringLiteral("the file cannot be read (%1)").arg(file.errorString()));
    if (file.size() == 0)
        fail(fileName, QStringLiteral("the file is empty"));

    const QByteArray head = file.peek(64);
    const std::string_view headBytes(head.constData(), size_t(head.size()));
    const Metafile kind = metafileKind(headBytes);
    if (kind != Metafile::None) {
#ifdef BKW_HAVE_METAFILES
        return renderMetafile(fileName, file, kind);
#else
        fail(fileName, QStringLiteral("this build of Brickweave cannot read Windows metafiles"));
#endif
    }

    // The contents choose the decoder. Formats without a signature (TGA) are then tried by the
    // name's suffix.
    // Qt reads a file named .dib as a bitmap without its file header, as the clipboard holds
    // one; on disk such files are ordinary BMP files.
    std::optional<QImageReader> reader;
    if (suffix == QLatin1String("dib") && head.startsWith("BM"))
        reader.emplace(&file, "bmp");
    else
        reader.emplace(&file);
    // What Qt's reader decodes: the file, or the TGA picture in the form that reader takes. Qt's
    // ICO reader takes the header of a TGA without the version-2 footer for a cursor's.
    QIODevice *device = &file;
    QBuffer rewritten;
    TgaForQt tga;
    const QByteArray contentFormat = reader->canRead() ? reader->format() : QByteArray();
    const bool otherReader = !contentFormat.isEmpty() && contentFormat != "tga";
    if (suffix == QLatin1String("tga") && (!otherReader || contentFormat == "ico") &&
        isQtsTga(file, head)) {
        file.seek(0);
        reader.emplace(&file, "tga");
    } else if (suffix == QLatin1String("tga") && (!otherReader || contentFormat == "ico")) {
        file.seek(0);
        {
            const QByteArray bytes = file.readAll();
            if (file.error() != QFileDevice::NoError)
                fail(fileName,
                     QStringLiteral("the file cannot be read (%1)").arg(file.errorString()));
            tga = tgaForQt(std::string_view(bytes.constData(), size_t(bytes.size())));
        }
        file.seek(0);
        if (tga.result == TgaForQt::Result::Rewritten) {
            rewritten.setData(
                QByteArray::fromRawData(tga.bytes.data(), qsizetype(tga.bytes.size())));
            rewritten.open(QIODevice::ReadOnly);
            device = &rewritten;
            reader.emplace(device, "tga");
        } else if (otherReader) {
            reader.emplace(&file); // an icon or a cursor after all
        } else {
            switch (tga.result) {
            case TgaForQt::Result::AsItIs:
            case TgaForQt::Result::Rewritten:
                reader.emplace(&file, "tga");
                break;
            case TgaForQt::Result::Damaged:
                failAsDamaged(fileName);
            case TgaForQt::Result::TooLarge:
                checkSize(fileName, tga.width, tga.height);
                break;
            case TgaForQt::Result::NotRead:
                fail(fileName,
                     QStringLiteral("it is a TGA picture with a colour map or in shades of grey, "
                                    "which Brickweave does not read; save it in true colour"));
            }
        }
    }
    if (!reader->canRead() && !suffix.isEmpty()) {
        device->seek(0);
        reader.emplace(device, suffix.toLatin1());
    }
    reader->setAutoTransform(false);
    // The limit is Qt's, for the whole program; no picture we accept needs more.
    QImageReader::setAllocationLimit(PictureAllocationLimitMiB);
    if (!reader->canRead()) {
        if (supportedPictureSuffixes().contains(suffix))
            fail(fileName,
                 QStringLiteral("its contents are not a valid %1 picture").arg(suffix.toUpper()));
        fail(fileName, QStringLiteral("it is not a picture in a format Brickweave can read"));
    }
    const QByteArray format = reader->format();
    if (format.startsWith("svg"))
        requireGuiApplication(fileName);
    if (format == "bmp" || format == "gif" || format == "png") {
        const DeclaredSize declared = declaredSize(headBytes);
        refuseIfTooLarge(fileName, declared.width, declared.height);
    }
    // Before the reader looks for the size: for a PNG that already reads (and allocates) every
    // chunk before the picture data.
    if (pictureDataEndsEarly(*device, format))
        failAsDamaged(fileName);
    const QSize headerSize = reader->size();
    if (headerSize.isValid())
        checkSize(fileName, headerSize.width(), headerSize.height());

    QImage image = reader->read();
    if (image.isNull()) {
        if (file.error() != QFileDevice::NoError)
            fail(fileName, QStringLiteral("the file cannot be read (%1)").arg(file.errorString()));
        // Qt's decoders say no more than that they failed.
        if (headerSize.isValid() && memoryIsShort(headerSize, reader->imageFormat()))
            failForMemory(fileName, headerSize.width(), headerSize.height());
        failAsDamaged(fileName);
    }
    // Some decoders give no size before decoding; the allocation limit kept those bounded.
    checkSize(fileName, image.width(), image.height());
    return image;
}

struct FormatGroup
{
    const char *name;
    QStringList suffixes;
};

// loadPictureRaster() of the picture at path, named fileName in messages.
Raster15 loadPicture(const QString &path, const std::string &fileName, const QString &suffix)
{
    QSize size;
    try {
        QImage image = readPicture(path, fileName, suffix);
        size = image.size();
        return toRaster(std::move(image));
    } catch (const std::bad_alloc &) {
        failForMemory(fileName, size.width(), size.height());
    }
}

} // namespace

Raster15 loadPictureRaster(const QString &fileName)
{
    return loadPicture(fileName, fileName.toStdString(), QFileInfo(fileName).suffix().toLower());
}

Raster15 loadPictureRaster(const std::string &fileName)
{
    const QString name = QFile::decodeName(QByteArray::fromStdString(fileName));
    if (QFile::encodeName(name).toStdString() == fileName)
        return loadPictureRaster(name);
    // Qt cannot name the file: it opens it through a descriptor of the name's own bytes, which
    // the system opens as it opens every other name (O_PATH: a pipe is not opened for reading).
    const int fd = open(fileName.c_str(), O_PATH | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        fail(fileName, error == ENOENT ? QStringLiteral("the file does not exist")
                                       : QStringLiteral("the file cannot be read (%1)")
                                             .arg(QString::fromLocal8Bit(std::strerror(error))));
    }
    const struct Closer
    {
        int fd;
        ~Closer() { close(fd); }
    } closer{fd};
    const size_t slash = fileName.rfind('/');
    const size_t dot = fileName.rfind('.');
    const std::string suffix =
        dot != std::string::npos && (slash == std::string::npos || dot > slash)
            ? fileName.substr(dot + 1)
            : std::string();
    return loadPicture(QStringLiteral("/proc/self/fd/%1").arg(fd), fileName,
                       QString::fromUtf8(suffix).toLower());
}

bool hasMetafileSupport()
{
#ifdef BKW_HAVE_METAFILES
    return true;
#else
    return false;
#endif
}

QStringList supportedPictureSuffixes()
{
    QStringList suffixes;
    for (const QByteArray &format : QImageReader::supportedImageFormats())
        suffixes << QString::fromLatin1(format).toLower();
    if (hasMetafileSupport())
        suffixes << QStringLiteral("wmf") << QStringLiteral("emf");
    suffixes.sort();
    suffixes.removeDuplicates();
    return suffixes;
}

QString pictureFileFilter()
{
    static const FormatGroup groups[] = {
        {"Bitmaps", {"bmp", "dib"}},
        {"JPEG pictures", {"jpg", "jpeg"}},
        {"PNG pictures", {"png"}},
        {"GIF pictures", {"gif"}},
        {"Icons and cursors", {"ico", "cur", "icns"}},
        {"Metafiles", {"wmf", "emf"}},
        {"TIFF pictures", {"tif", "tiff"}},
        {"Targa pictures", {"tga"}},
        {"WebP pictures", {"webp"}},
        {"SVG drawings", {"svg", "svgz"}},
        {"Portable anymaps", {"pbm", "pgm", "ppm"}},
        {"X bitmaps and pixmaps", {"xbm", "xpm"}},
    };
    const QStringList available = supportedPictureSuffixes();
    const auto patterns = [](const QStringList &suffixes) {
        QStringList list;
        for (const QString &suffix : suffixes)
            list << QStringLiteral("*.") + suffix;
        return list.join(QLatin1Char(' '));
    };

    QStringList entries;
    QSet<QString> grouped;
    for (const FormatGroup &group : groups) {
        QStringList present;
        for (const QString &suffix : group.suffixes) {
            if (available.contains(suffix))
                present << suffix;
        }
        if (present.isEmpty())
            continue;
        entries << QStringLiteral("%1 (%2)").arg(QLatin1String(group.name), patterns(present));
        for (const QString &suffix : present)
            grouped.insert(suffix);
    }
    for (const QString &suffix : available) {
        if (!grouped.contains(suffix))
            entries << QStringLiteral("%1 pictures (*.%2)").arg(suffix.toUpper(), suffix);
    }
    entries.prepend(QStringLiteral("All pictures (%1)").arg(patterns(available)));
    entries << QStringLiteral("All files (*)");
    return entries.join(QStringLiteral(";;"));
}
