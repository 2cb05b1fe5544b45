// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers
//
// Any bytes as a picture file: the loader must either give a raster or throw PictureError with
// a message, and a loaded picture must go through a short conversion job. The command line's
// own decoders (the short way for PNG, the direct PNG and BMP decoders) must give the loader's
// raster or leave the file to the loader.
//
// Input layout: byte 0 picks the file name's suffix (the decoder hint), bytes 1-3 the job's
// budgets and switches, the rest is the file. The seed corpus (make-corpus.sh) is laid out so.

#include "engine/job.h"
#include "engine/vectorquant.h"
#include "fuzz/picturesuffixes.h"
#include "platform/directraster.h"
#include "platform/pictureloader.h"
#include "platform/pngraster.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace {

// Larger pictures load (that is tested too) but are not converted, to keep runs short.
constexpr int MaxCellsForJob = 1024;

// Made once and never destroyed: Qt's own globals may be gone by the time static objects are.
QTemporaryDir *folder = nullptr;

[[noreturn]] void finding(const char *what)
{
    std::fprintf(stderr, "fuzz_picture: %s\n", what);
    std::abort();
}

// Counts passes so that a job which never settles shows as a finding, not only as a timeout.
class BoundedObserver : public JobObserver
{
public:
    void tilePassFinished(const TilePassReport &) override
    {
        if (++m_tilePasses > 100000)
            finding("the tile passes do not settle");
    }
    void palettePassFinished(const PalettePassReport &) override
    {
        if (++m_palettePasses > 100000)
            finding("the palette passes do not settle");
    }

private:
    int m_tilePasses = 0;
    int m_palettePasses = 0;
};

void checkRaster(const Raster15 &raster)
{
    if (raster.width < TileSize || raster.height < TileSize || raster.width % TileSize != 0 ||
        raster.height % TileSize != 0 || raster.width > MaxPictureSide ||
        raster.height > MaxPictureSide ||
        int64_t(raster.width) * raster.height > MaxPicturePixels ||
        raster.words.size() != size_t(raster.width) * size_t(raster.height))
        finding("the loader returned a raster of an impossible shape");
    for (uint16_t word : raster.words) {
        if (word & 0x8000)
            finding("the loader set bit 15 of a raster word");
    }
}

void runJob(const Raster15 &raster, const uint8_t *options)
{
    VectorQuant vq;
    vq.setThreadCount(1);
    vq.LoadTiles(raster);
    const TVQSettings &s = vq.VQSettings;
    if (s.TilesAcross * TileSize != raster.width || s.TilesDown * TileSize != raster.height ||
        s.ImageTileCount != s.TilesAcross * s.TilesDown)
        finding("LoadTiles gave the wrong cell counts");
    if (s.ImageTileCount > MaxCellsForJob)
        return;

    JobSettings job;
    job.numTiles = 4 + options[0] % 13;  // 4..16
    job.numColors = 2 + options[1] % 15; // 2..16
    job.tileMode = (options[2] & 1) ? TileMode256Affine : TileMode256;
    job.reserveBlank = options[2] & 2;
    job.dither = options[2] & 4;
    job.preserveBackground = options[2] & 8;
    job.backgroundColor =
        (options[2] & 0x10) ? TVQPixel{0xF8, 0xF8, 0xF8, 0} : TVQPixel{0, 0, 0, 0};
    BoundedObserver observer;
    const JobResult result = RunConversionJob(vq, job, observer);
    if (result.outcome != JobOutcome::Done)
        finding("a job in a 256-colour mode did not finish");
    if (s.NumTiles < 1 || s.NumTiles > uint32_t(s.ImageTileCount) + 1 || s.NumColors < 1 ||
        s.NumColors > PaletteSize)
        finding("the job left budgets out of range");
    if (s.TileMap.size() != size_t(s.ImageTileCount))
        finding("the map has the wrong number of entries");
    for (uint32_t entry : s.TileMap) {
        if ((entry & MapIndexMask) >= s.Tileset.size())
            finding("a map entry names a tile outside the tileset");
        if (job.tileMode == TileMode256Affine && (entry & FlipMask))
            finding("a map entry is mirrored in the affine mode");
    }
    for (uint32_t t = 0; t < s.NumTiles && t < s.Tileset.size(); ++t) {
        for (const TVQPixel &p : s.Tileset[t]) {
            if (p.Flag >= s.NumColors)
                finding("a finished tile pixel names a colour outside the palette");
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    // As in the windows, so that drawings (SVG, WMF, EMF) are rendered too; no display needed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_LOGGING_RULES", "qt.gui.imageio*=false");
    new QGuiApplication(*argc, *argv);
    folder = new QTemporaryDir(QDir::tempPath() + QStringLiteral("/bkw-fuzz-XXXXXX"));
    if (!folder->isValid())
        finding("no temporary folder");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 4)
        return 0;
    const char *suffix = PictureSuffixes[data[0] % PictureSuffixCount];
    QString fileName = folder->filePath(QStringLiteral("input"));
    if (*suffix)
        fileName += QLatin1Char('.') + QLatin1String(suffix);
    {
        QFile file(fileName);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            finding("cannot write the input file");
        file.write(reinterpret_cast<const char *>(data + 4), qint64(size - 4));
    }

    // The command line tries its own decoders where Qt would use its PNG or BMP reader: under a
    // name whose suffix no image plugin claims.
    std::optional<Raster15> direct;
    if ((!*suffix || std::strcmp(suffix, "png") == 0 || std::strcmp(suffix, "bmp") == 0) &&
        pictureNeeds(QFile::encodeName(fileName).toStdString()) == PictureNeeds::BuiltInDecoder)
        direct = loadPictureDirectly(QFile::encodeName(fileName).toStdString(),
                                     [](const uint8_t *bytes, size_t length, Raster15 &shortWay) {
                                         return readPngRaster(bytes, length, 2, shortWay);
                                     });

    // BKW_FUZZ_VERBOSE=1 tells what became of each input (to look over a corpus).
    static const bool verbose = qEnvironmentVariableIntValue("BKW_FUZZ_VERBOSE") != 0;
    Raster15 raster;
    try {
        raster = loadPictureRaster(fileName);
    } catch (const PictureError &error) {
        if (direct)
            finding("a direct decoder loads a picture that the loader refuses");
        const QString message = QString::fromStdString(error.message());
        if (verbose)
            std::fprintf(stderr, "fuzz_picture: %s\n", qPrintable(message));
        if (!message.contains(fileName) || !message.endsWith(QLatin1Char('.')))
            finding("a loader message does not name the file in a sentence");
        QFile::remove(fileName);
        return 0;
    }
    QFile::remove(fileName);
    if (verbose)
        std::fprintf(stderr, "fuzz_picture: loaded %s as %d x %d\n", qPrintable(fileName),
                     raster.width, raster.height);
    checkRaster(raster);
    if (direct && (direct->width != raster.width || direct->height != raster.height ||
                   direct->words != raster.words))
        finding("a direct decoder gives another raster than the loader");
    runJob(raster, data + 1);
    return 0;
}
