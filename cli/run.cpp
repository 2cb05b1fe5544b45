// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers

#include "cli/run.h"

#include "cli/options.h"
#include "cli/progress.h"
#include "cli/weights.h"
#include "engine/displayname.h"
#include "engine/job.h"
#include "engine/vectorquant.h"
#include "output/gbaexport.h"
#include "output/outputs.h"
#include "output/savefile.h"
#include "platform/picturemodule.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <optional>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr const char *Program = "brickweave-cli";

void printError(const QString &message)
{
    std::fprintf(stderr, "%s: %s\n", Program, message.toLocal8Bit().constData());
}

void printError(const std::string &message)
{
    std::fprintf(stderr, "%s: %s\n", Program, message.c_str());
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

// One file that the run writes: the option that asks for it and the name it is saved under.
struct PlannedOutput
{
    QLatin1String option;
    QString fileName;
    std::optional<OutputKind> kind; // empty: a file of a GBA export
};

// A GBA export: one option that writes two or three files together.
struct PlannedExport
{
    QLatin1String option;
    GbaExportForm form;
    QString fileName;
};

std::vector<PlannedExport> plannedExports(const CliOptions &options)
{
    std::vector<PlannedExport> planned;
    if (!options.exportFile.isEmpty()) {
        // The parser admits only names that end in .c or .s.
        planned.push_back({QLatin1String("--export"),
                           gbaSourceFormOf(QFile::encodeName(options.exportFile).toStdString())
                               .value_or(GbaExportForm::CSource),
                           options.exportFile});
    }
    if (!options.exportBinPrefix.isEmpty())
        planned.push_back(
            {QLatin1String("--export-bin"), GbaExportForm::Binary, options.exportBinPrefix});
    return planned;
}

// Every file of the run, the exports' files included, for the checks made before the job.
std::vector<PlannedOutput> plannedOutputs(const CliOptions &options)
{
    std::vector<PlannedOutput> planned;
    for (int k = 0; k < CliOutputCount; ++k) {
        const QString &given = options.outputs[size_t(k)];
        if (!given.isEmpty())
            planned.push_back(
                {QLatin1String(outputOption(k)),
                 QFile::decodeName(
                     savedFileName(outputKind(k), QFile::encodeName(given).toStdString()).c_str()),
                 outputKind(k)});
    }
    for (const PlannedExport &e : plannedExports(options)) {
        for (const std::string &name :
             gbaExportFileNames(e.form, QFile::encodeName(e.fileName).toStdString()))
            planned.push_back({e.option, QFile::decodeName(name.c_str()), std::nullopt});
    }
    return planned;
}

// A name that gives no array names ("--export .c").
QString exportNameError(const CliOptions &options)
{
    for (const PlannedExport &e : plannedExports(options)) {
        const QString why = QString::fromStdString(
            gbaExportNameError(e.form, QFile::encodeName(e.fileName).toStdString()));
        if (!why.isEmpty())
            return QStringLiteral("%1 %2: %3").arg(e.option, shownName(e.fileName), why);
    }
    return QString();
}

// The file that a save under fileName creates or replaces: symbolic links are followed, as the
// save follows them, and the folder is made canonical, so that "o/a" and "olink/a" (olink a
// link to o) come out the same. The folder need not exist.
QFileInfo resolvedTarget(const QString &fileName)
{
    QFileInfo info(fileName);
    for (int links = 0; info.isSymLink() && links < 40; ++links)
        info.setFile(info.symLinkTarget());
    return info;
}

QString resolvedPath(const QString &fileName)
{
    const QFileInfo target = resolvedTarget(fileName);
    const QString folder = QFileInfo(target.absolutePath()).canonicalFilePath();
    if (folder.isEmpty())
        return target.absoluteFilePath();
    return folder + QLatin1Char('/') + target.fileName();
}

// Two outputs under one name would leave only the last; refused before any work is done.
QString duplicateOutputError(const std::vector<PlannedOutput> &outputs)
{
    std::vector<QString> seen;
    for (size_t k = 0; k < outputs.size(); ++k) {
        seen.push_back(resolvedPath(outputs[k].fileName));
        for (size_t j = 0; j < k; ++j) {
            if (seen[j] == seen[k]) {
                if (outputs[j].fileName == outputs[k].fileName)
                    return QStringLiteral("%1 and %2 both write %3")
                        .arg(outputs[j].option, outputs[k].option, shownName(outputs[k].fileName));
                return QStringLiteral("%1 %2 and %3 %4 name the same file")
                    .arg(outputs[j].option, shownName(outputs[j].fileName), outputs[k].option,
                         shownName(outputs[k].fileName));
            }
        }
    }
    return QString();
}

// An output under the name of an input would replace it: "brickweave-cli art.bmp -o art" would
// write the converted picture over art.bmp itself. Only existing files can be the same file.
QString overwrittenInputError(const CliOptions &options, const std::vector<PlannedOutput> &outputs)
{
    const auto replaces = [](const QString &output, const QString &input) {
        const QString canonicalInput = QFileInfo(input).canonicalFilePath();
        return !canonicalInput.isEmpty() && canonicalInput == resolvedPath(output);
    };
    for (const PlannedOutput &output : outputs) {
        if (replaces(output.fileName, options.picture))
            return QStringLiteral("%1 (%2) is the picture being converted; give the output another "
                                  "name")
                .arg(shownName(output.fileName), output.option);
        if (!options.weightsFile.isEmpty() && replaces(output.fileName, options.weightsFile))
            return QStringLiteral("%1 (%2) is the weights file; give the output another name")
                .arg(shownName(output.fileName), output.option);
    }
    return QString();
}

// "-o out/" would write out/.tiles.bin and four more hidden files, "-o out" with out a folder
// out.tiles.bin beside it; neither is what the user meant.
QString outputPrefixError(const QString &prefix, const QString &what = QStringLiteral("output"))
{
    if (!prefix.isEmpty() && QFileInfo(prefix).isDir())
        return QStringLiteral("the %1 prefix %2 is a folder; give the start of the file names, "
                              "such as %3")
            .arg(what, shownName(prefix), shownName(prefix + QStringLiteral("/art")));
    return QString();
}

// The writers find these faults too, but only after the whole conversion; checking each output
// before the picture is even loaded saves the user a long wait for nothing. Nothing is created.
// Throws SaveError.
void checkOutputPlace(const QString &fileName)
{
    const QFileInfo given(fileName);
    const QFileInfo target = resolvedTarget(fileName);
    // Through a link, the messages name the file it leads to.
    const QString through = given.isSymLink()
                                ? QStringLiteral("it links to %1, and ").arg(shownName(target.filePath()))
                                : QString();
    if (target.isDir())
        throw SaveError(
            QFile::encodeName(fileName).toStdString(),
            (through + QStringLiteral("a folder of that name exists")).toLocal8Bit().toStdString());
    const QString folder = target.path();
    const QFileInfo place(target.absolutePath());
    if (!place.exists()) {
        throw SaveError(
            QFile::encodeName(fileName).toStdString(),
            (through + QStringLiteral("the folder %1 does not exist").arg(shownName(folder)))
                .toLocal8Bit()
                .toStdString());
    }
    if (!place.isDir())
        throw SaveError(QFile::encodeName(fileName).toStdString(),
                        (through + QStringLiteral("%1 is not a folder").arg(shownName(folder)))
                            .toLocal8Bit()
                            .toStdString());
    const QByteArray placePath = QFile::encodeName(place.absoluteFilePath());
    if (faccessat(AT_FDCWD, placePath.constData(), W_OK | X_OK, AT_EACCESS) != 0) {
        const int error = errno;
        throw SaveError(
            QFile::encodeName(fileName).toStdString(),
            (through + QStringLiteral("the folder %1 is not writable (%2)")
                           .arg(shownName(folder), QString::fromLocal8Bit(strerror(error))))
                .toLocal8Bit()
                .toStdString());
    }
    // The save would replace a read-only file (the rename is allowed), but a file made read-only
    // is one its owner meant to keep.
    if (target.exists() && !target.isWritable())
        throw SaveError(
            QFile::encodeName(fileName).toStdString(),
            (through + QStringLiteral("the file is read-only")).toLocal8Bit().toStdString());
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

Raster15 loadQuietly(const QString &fileName, int threads)
{
    const QuietStandardError quiet;
    return loadPictureRasterLean(QFile::encodeName(fileName).toStdString(), threads);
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
                    .arg(shownName(fileName));
        return false;
    }
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("%1: cannot read the weights file: %2")
                    .arg(shownName(fileName), file.errorString());
        return false;
    }
    if (file.size() > MaxWeightsFileBytes) {
        error = QStringLiteral("%1: the file is larger than 64 MiB; a weights file holds one digit "
                               "per cell")
                    .arg(shownName(fileName));
        return false;
    }
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        error = QStringLiteral("%1: cannot read the weights file: %2")
                    .arg(shownName(fileName), file.errorString());
        return false;
    }
    TVQSettings &s = vq.VQSettings;
    const WeightsResult weights = parseWeights(
        std::string_view(bytes.constData(), size_t(bytes.size())), s.TilesAcross, s.TilesDown);
    if (!weights.ok()) {
        error = QStringLiteral("%1: %2").arg(shownName(fileName), QString::fromStdString(weights.error));
        return false;
    }
    s.TileWeights = weights.levels;
    return true;
}

// The DONE! text and its PSNR line, with the tab and the line breaks made plain.
QString summaryText(const JobResult &result)
{
    QString text = QString::fromStdString(jobrules::doneStatusText(result));
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(QLatin1Char('\t'), QLatin1Char(' '));
    return text;
}

// Writes the GBA exports after the other outputs. A result that the map cannot hold is
// refused with a message, and the run goes on; status 1 at the end.
int writeExports(const VectorQuant &vq, const CliOptions &options)
{
    int status = ExitDone;
    bool warned = false;
    for (const PlannedExport &e : plannedExports(options)) {
        if (interruptCount() >= 2) {
            if (!options.quiet)
                std::fprintf(stderr, "%s: abandoned; nothing more was written\n", Program);
            return ExitAbandoned;
        }
        try {
            const GbaExportResult result = exportForGba(
                vq, e.form, options.gbaFormat, QFile::encodeName(e.fileName).toStdString());
            if (!result.warning.empty() && !warned) {
                std::fprintf(stderr, "%s: warning: %s\n", Program, result.warning.c_str());
                warned = true;
            }
            for (const std::string &name : result.written) {
                if (!options.quiet)
                    std::printf(
                        "Wrote %s\n",
                        shownName(QFile::decodeName(name.c_str())).toLocal8Bit().constData());
            }
            std::fflush(stdout);
        } catch (const GbaLimitError &refusal) {
            printError(QStringLiteral("%1 %2 not written: %3")
                           .arg(e.option, shownName(e.fileName),
                                QString::fromStdString(refusal.message(GbaAdvice::CommandLine))));
            status = ExitFailure;
        } catch (const SaveError &error) {
            printError(error.message());
            return ExitFailure;
        }
    }
    return status;
}

int convert(const CliOptions &options, const std::vector<PlannedOutput> &outputs)
{
    // The places of the outputs first: a mistyped folder should not cost the loading of a large
    // picture. --recommend writes nothing.
    if (!options.recommend) {
        try {
            for (const PlannedOutput &output : outputs)
                checkOutputPlace(output.fileName);
        } catch (const SaveError &e) {
            printError(e.message());
            return ExitFailure;
        }
    }

    VectorQuant vq;
    vq.setThreadCount(options.threads);
    try {
        vq.LoadTiles(loadQuietly(options.picture, options.threads));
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

    const CliProgress::Style style = options.quiet           ? CliProgress::Style::Quiet
                                     : isatty(STDERR_FILENO) ? CliProgress::Style::Terminal
                                                             : CliProgress::Style::Lines;
    CliProgress progress(vq, style, stderr);
    installInterruptHandler();
    const JobResult result = RunConversionJob(vq, options.job, progress);
    // The job's figure is in its result; the files are written without the loaded picture.
    vq.forgetLoadedPicture();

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
    for (const PlannedOutput &output : outputs) {
        if (!output.kind)
            continue;
        // A second Ctrl-C while the outputs are written: the files written so far stay, no
        // further one is begun.
        if (interruptCount() >= 2) {
            if (!options.quiet)
                std::fprintf(stderr, "%s: abandoned; nothing more was written\n", Program);
            return ExitAbandoned;
        }
        try {
            saveOutput(vq, *output.kind, QFile::encodeName(output.fileName).toStdString());
        } catch (const SaveError &e) {
            printError(e.message());
            return ExitFailure;
        }
        if (!options.quiet) {
            std::printf("Wrote %s\n", shownName(output.fileName).toLocal8Bit().constData());
            std::fflush(stdout);
        }
    }
    return writeExports(vq, options);
}

} // namespace

int runCli(const QStringList &arguments)
{
    installSignalHandlers();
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

    const std::vector<PlannedOutput> outputs = plannedOutputs(parsed.options);
    for (const QString &error :
         {outputPrefixError(parsed.options.outputPrefix),
          outputPrefixError(parsed.options.exportBinPrefix, QStringLiteral("--export-bin")),
          exportNameError(parsed.options), duplicateOutputError(outputs),
          overwrittenInputError(parsed.options, outputs)}) {
        if (!error.isEmpty())
            return usageError(error);
    }

    try {
        return convert(parsed.options, outputs);
    } catch (const std::bad_alloc &) {
        printError(
            QStringLiteral("Cannot convert %1: there is not enough memory for this picture "
                           "and these budgets.")
                .arg(QString::fromStdString(quotedFileName(parsed.options.picture.toStdString()))));
    } catch (const std::exception &e) {
        printError(QString::fromLocal8Bit(e.what()));
    }
    return ExitFailure;
}
