// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers

#include "cli/run.h"

#include "cli/options.h"
#include "cli/progress.h"
#include "cli/weights.h"
#include "engine/job.h"
#include "engine/vectorquant.h"
#include "output/outputs.h"
#include "output/savefile.h"
#include "platform/pictureloader.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdio>
#include <exception>
#include <new>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr const char *Program = "brickweave-cli";

void printError(const QString &message)
{
    std::fprintf(stderr, "%s: %s\n", Program, message.toLocal8Bit().constData());
}

int usageError(const QString &message)
{
    printError(message);
    std::fprintf(stderr, "Try '%s --help' for more information.\n", Program);
    return ExitUsage;
}

OutputKind outputKind(int index)
{
    return OutputKind(index); // CliOutput and OutputKind list the outputs in the same order
}

const char *outputOption(int index)
{
    static const char *const names[CliOutputCount] = {"--tileset", "--map", "--palette", "--image",
                                                      "--tileset-bitmap"};
    return names[index];
}

// Two outputs under one name would leave only the last; refused before any work is done.
QString duplicateOutputError(const CliOptions &options)
{
    QString seen[CliOutputCount];
    for (int k = 0; k < CliOutputCount; ++k) {
        const QString &given = options.outputs[size_t(k)];
        if (given.isEmpty())
            continue;
        seen[k] = QFileInfo(savedFileName(outputKind(k), given)).absoluteFilePath();
        for (int j = 0; j < k; ++j) {
            if (!seen[j].isEmpty() && seen[j] == seen[k]) {
                return QStringLiteral("%1 and %2 both write %3")
                    .arg(QLatin1String(outputOption(j)), QLatin1String(outputOption(k)),
                         savedFileName(outputKind(k), given));
            }
        }
    }
    return QString();
}

// An output under the name of an input would replace it: "brickweave-cli art.bmp -o art" would
// write the converted picture over art.bmp itself. Only existing files can be the same file.
QString overwrittenInputError(const CliOptions &options)
{
    const auto sameFile = [](const QString &a, const QString &b) {
        const QString canonicalA = QFileInfo(a).canonicalFilePath();
        return !canonicalA.isEmpty() && canonicalA == QFileInfo(b).canonicalFilePath();
    };
    for (int k = 0; k < CliOutputCount; ++k) {
        const QString &given = options.outputs[size_t(k)];
        if (given.isEmpty())
            continue;
        const QString name = savedFileName(outputKind(k), given);
        if (sameFile(name, options.picture))
            return QStringLiteral("%1 (%2) is the picture being converted; give the output another "
                                  "name")
                .arg(name, QLatin1String(outputOption(k)));
        if (!options.weightsFile.isEmpty() && sameFile(name, options.weightsFile))
            return QStringLiteral("%1 (%2) is the weights file; give the output another name")
                .arg(name, QLatin1String(outputOption(k)));
    }
    return QString();
}

// The writers find these faults too, but only after the whole conversion; checking the folders
// first saves the user a long wait for nothing. Throws SaveError.
void checkOutputPlace(const QString &fileName)
{
    const QFileInfo target(fileName);
    if (target.isDir())
        throw SaveError(fileName, QStringLiteral("a folder of that name exists"));
    const QString folder = target.absolutePath();
    const QFileInfo place(folder);
    if (!place.exists()) {
        throw SaveError(
            fileName,
            QStringLiteral("the folder %1 does not exist").arg(QDir::toNativeSeparators(folder)));
    }
    if (!place.isDir()) {
        throw SaveError(fileName,
                        QStringLiteral("%1 is not a folder").arg(QDir::toNativeSeparators(folder)));
    }
}

// Some decoders print complaints of their own on standard error (libpng's "libpng error: ..."),
// beside the one line that this tool prints about the picture; they are kept out while a
// picture is decoded.
class QuietStandardError
{
public:
    QuietStandardError()
    {
        std::fflush(stderr);
        m_saved = dup(STDERR_FILENO);
        const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (m_saved >= 0 && null >= 0)
            dup2(null, STDERR_FILENO);
        if (null >= 0)
            close(null);
    }
    ~QuietStandardError()
    {
        std::fflush(stderr);
        if (m_saved >= 0) {
            dup2(m_saved, STDERR_FILENO);
            close(m_saved);
        }
    }
    QuietStandardError(const QuietStandardError &) = delete;
    QuietStandardError &operator=(const QuietStandardError &) = delete;

private:
    int m_saved = -1;
};

Raster15 loadQuietly(const QString &fileName)
{
    const QuietStandardError quiet;
    return loadPictureRaster(fileName);
}

// A weights file holds one digit a cell: even the largest picture needs about a megabyte. A
// larger file is the wrong file (a picture, a video), read whole for nothing.
constexpr qint64 MaxWeightsFileBytes = 64 * 1024 * 1024;

bool readWeights(const QString &fileName, VectorQuant &vq, QString &error)
{
    // A pipe would block the open until someone writes to it, and a device may never end.
    const QFileInfo info(fileName);
    if (info.exists() && !info.isDir() && !info.isFile()) {
        error = QStringLiteral("%1: cannot read the weights file: it is not an ordinary file")
                    .arg(fileName);
        return false;
    }
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("%1: cannot read the weights file: %2")
                    .arg(fileName, file.errorString());
        return false;
    }
    if (file.size() > MaxWeightsFileBytes) {
        error = QStringLiteral("%1: the file is larger than 64 MiB; a weights file holds one digit "
                               "per cell")
                    .arg(fileName);
        return false;
    }
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        error = QStringLiteral("%1: cannot read the weights file: %2")
                    .arg(fileName, file.errorString());
        return false;
    }
    TVQSettings &s = vq.VQSettings;
    const WeightsResult weights = parseWeights(
        std::string_view(bytes.constData(), size_t(bytes.size())), s.TilesAcross, s.TilesDown);
    if (!weights.ok()) {
        error = QStringLiteral("%1: %2").arg(fileName, QString::fromStdString(weights.error));
        return false;
    }
    s.TileWeights = weights.levels;
    return true;
}

// The DONE! text with its tab and line breaks made plain, then the PSNR on a line of its own.
QString summaryText(const JobResult &result)
{
    QString text = QString::fromStdString(result.doneText);
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(QLatin1Char('\t'), QLatin1Char(' '));
    if (result.psnr)
        text += QLatin1Char('\n') + QString::fromStdString(jobrules::psnrText(*result.psnr));
    return text;
}

int convert(const CliOptions &options)
{
    VectorQuant vq;
    try {
        vq.LoadTiles(loadQuietly(options.picture));
    } catch (const PictureError &e) {
        printError(e.message());
        return ExitFailure;
    }

    if (options.recommend) {
        std::printf("%u\n", vq.RecommendTileCount());
        return ExitDone;
    }

    if (!options.weightsFile.isEmpty()) {
        QString error;
        if (!readWeights(options.weightsFile, vq, error))
            return usageError(error);
    }

    try {
        for (int k = 0; k < CliOutputCount; ++k) {
            if (!options.outputs[size_t(k)].isEmpty())
                checkOutputPlace(savedFileName(outputKind(k), options.outputs[size_t(k)]));
        }
    } catch (const SaveError &e) {
        printError(e.message());
        return ExitFailure;
    }

    const CliProgress::Style style = options.quiet           ? CliProgress::Style::Quiet
                                     : isatty(STDERR_FILENO) ? CliProgress::Style::Terminal
                                                             : CliProgress::Style::Lines;
    CliProgress progress(vq, style, stderr);
    vq.setThreadCount(options.threads);
    installInterruptHandler();
    const JobResult result = RunConversionJob(vq, options.job, progress);

    // A second Ctrl-C during the palette phases cannot stop them, but still means that
    // nothing is to be written.
    if (result.outcome == JobOutcome::Abandoned || interruptCount() >= 2) {
        if (!options.quiet)
            std::fprintf(stderr, "%s: abandoned; nothing was written\n", Program);
        return ExitAbandoned;
    }
    if (result.outcome != JobOutcome::Done) {
        printError(QString::fromLatin1(RefusedModeText));
        return ExitUsage;
    }

    if (!options.quiet) {
        std::printf("%s\n", summaryText(result).toLocal8Bit().constData());
        std::fflush(stdout);
    }
    for (int k = 0; k < CliOutputCount; ++k) {
        const QString &given = options.outputs[size_t(k)];
        if (given.isEmpty())
            continue;
        try {
            saveOutput(vq, outputKind(k), given);
        } catch (const SaveError &e) {
            printError(e.message());
            return ExitFailure;
        }
        if (!options.quiet) {
            std::printf("Wrote %s\n", QDir::toNativeSeparators(savedFileName(outputKind(k), given))
                                          .toLocal8Bit()
                                          .constData());
            std::fflush(stdout);
        }
    }
    return ExitDone;
}

} // namespace

int runCli(const QStringList &arguments)
{
    const CliParseResult parsed = parseCommandLine(arguments);
    switch (parsed.request) {
    case CliRequest::Help:
        std::fputs(cliUsageText().toLocal8Bit().constData(), stdout);
        return ExitDone;
    case CliRequest::Version:
        std::printf("%s\n", cliVersionText().toLocal8Bit().constData());
        return ExitDone;
    case CliRequest::UsageError:
        return usageError(parsed.error);
    case CliRequest::Run:
        break;
    }

    const QString duplicate = duplicateOutputError(parsed.options);
    if (!duplicate.isEmpty())
        return usageError(duplicate);
    const QString overwritten = overwrittenInputError(parsed.options);
    if (!overwritten.isEmpty())
        return usageError(overwritten);

    try {
        return convert(parsed.options);
    } catch (const std::bad_alloc &) {
        printError(QStringLiteral("Cannot convert \"%1\": there is not enough memory for this "
                                  "picture and these budgets.")
                       .arg(parsed.options.picture));
    } catch (const std::exception &e) {
        printError(QString::fromLocal8Bit(e.what()));
    }
    return ExitFailure;
}
