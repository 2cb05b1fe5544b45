// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers

#include "cli/run.h"

#include "cli/options.h"
#include "cli/paths.h"
#include "cli/progress.h"
#include "cli/weights.h"
#include "engine/displayname.h"
#include "engine/job.h"
#include "engine/vectorquant.h"
#include "output/gbaexport.h"
#include "output/outputs.h"
#include "output/savefile.h"
#include "platform/picturemodule.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <functional>
#include <new>
#include <optional>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char *Program = "brickweave-cli";

void printError(const std::string &message)
{
    std::fprintf(stderr, "%s: %s\n", Program, message.c_str());
}

int usageError(const std::string &message)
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
    std::string option;
    std::string fileName;
    std::optional<OutputKind> kind; // empty: a file of a GBA export
};

// A GBA export: one option that writes two or three files together.
struct PlannedExport
{
    std::string option;
    GbaExportForm form;
    std::string fileName;
};

std::vector<PlannedExport> plannedExports(const CliOptions &options)
{
    std::vector<PlannedExport> planned;
    if (!options.exportFile.empty()) {
        // The parser admits only names that end in .c, .s or .S.
        planned.push_back({"--export",
                           gbaSourceFormOf(options.exportFile).value_or(GbaExportForm::CSource),
                           options.exportFile});
    }
    if (!options.exportBinPrefix.empty())
        planned.push_back({"--export-bin", GbaExportForm::Binary, options.exportBinPrefix});
    return planned;
}

// Every file of the run, the exports' files included, for the checks made before the job.
std::vector<PlannedOutput> plannedOutputs(const CliOptions &options)
{
    std::vector<PlannedOutput> planned;
    for (int k = 0; k < CliOutputCount; ++k) {
        const std::string &given = options.outputs[size_t(k)];
        if (!given.empty())
            planned.push_back(
                {outputOption(k), savedFileName(outputKind(k), given), outputKind(k)});
    }
    for (const PlannedExport &e : plannedExports(options)) {
        for (const std::string &name : gbaExportFileNames(e.form, e.fileName))
            planned.push_back({e.option, name, std::nullopt});
    }
    return planned;
}

// A name that gives no array names ("--export .c").
std::string exportNameError(const CliOptions &options)
{
    for (const PlannedExport &e : plannedExports(options)) {
        const std::string why = gbaExportNameError(e.form, e.fileName, options.gbaFormat.symbol);
        if (!why.empty())
            return e.option + " " + shownName(e.fileName) + ": " + why;
    }
    return std::string();
}

// The file that a save under fileName creates or replaces: symbolic links are followed, as the
// save follows them.
std::string resolvedTarget(const std::string &fileName)
{
    std::string target = fileName;
    for (int links = 0; isSymLink(target) && links < 40; ++links)
        target = symLinkTarget(target);
    return target;
}

// resolvedTarget with its folder made canonical, so that "o/a" and "olink/a" (olink a link to o)
// come out the same. The folder need not exist.
std::string resolvedPath(const std::string &fileName)
{
    const std::string target = resolvedTarget(fileName);
    const std::string folder = canonicalPath(absoluteFolder(target));
    if (folder.empty())
        return absoluteFilePath(target);
    return folder + '/' + namePart(target);
}

// Two outputs under one name would leave only the last; refused before any work is done.
std::string duplicateOutputError(const std::vector<PlannedOutput> &outputs)
{
    std::vector<std::string> seen;
    for (size_t k = 0; k < outputs.size(); ++k) {
        seen.push_back(resolvedPath(outputs[k].fileName));
        for (size_t j = 0; j < k; ++j) {
            if (seen[j] != seen[k])
                continue;
            if (outputs[j].fileName == outputs[k].fileName)
                return outputs[j].option + " and " + outputs[k].option + " both write " +
                       shownName(outputs[k].fileName);
            return outputs[j].option + " " + shownName(outputs[j].fileName) + " and " +
                   outputs[k].option + " " + shownName(outputs[k].fileName) + " name the same file";
        }
    }
    return std::string();
}

// An output under the name of an input would replace it: "brickweave-cli art.bmp -o art" would
// write the converted picture over art.bmp itself. Only existing files can be the same file.
std::string overwrittenInputError(const CliOptions &options,
                                  const std::vector<PlannedOutput> &outputs)
{
    const auto replaces = [](const std::string &output, const std::string &input) {
        const std::string canonicalInput = canonicalPath(input);
        return !canonicalInput.empty() && canonicalInput == resolvedPath(output);
    };
    for (const PlannedOutput &output : outputs) {
        if (replaces(output.fileName, options.picture))
            return shownName(output.fileName) + " (" + output.option +
                   ") is the picture being converted; give the output another name";
        if (!options.weightsFile.empty() && replaces(output.fileName, options.weightsFile))
            return shownName(output.fileName) + " (" + output.option +
                   ") is the weights file; give the output another name";
    }
    return std::string();
}

// "-o out/" would write out/.tiles.bin and four more hidden files, "-o out" with out a folder
// out.tiles.bin beside it; neither is what the user meant.
std::string outputPrefixError(const std::string &prefix, const char *what = "output")
{
    if (!prefix.empty() && isFolder(prefix))
        return std::string("the ") + what + " prefix " + shownName(prefix) +
               " is a folder; give the start of the file names, such as " +
               shownName(prefix + "/art");
    return std::string();
}

// The writers find these faults too, but only after the whole conversion; checking each output
// before the picture is even loaded saves the user a long wait for nothing. Nothing is created.
// Throws SaveError.
void checkOutputPlace(const std::string &fileName)
{
    const std::string target = resolvedTarget(fileName);
    // Through a link, the messages name the file it leads to.
    const std::string through =
        isSymLink(fileName) ? "it links to " + shownName(target) + ", and " : std::string();
    if (isFolder(target))
        throw SaveError(fileName, through + "a folder of that name exists");
    const std::string folder = folderPart(target);
    const std::string place = absoluteFolder(target);
    if (!exists(place))
        throw SaveError(fileName, through + "the folder " + shownName(folder) + " does not exist");
    if (!isFolder(place))
        throw SaveError(fileName, through + shownName(folder) + " is not a folder");
    if (faccessat(AT_FDCWD, place.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
        const int error = errno;
        throw SaveError(fileName, through + "the folder " + shownName(folder) +
                                      " is not writable (" + strerror(error) + ")");
    }
    // The save would replace a read-only file (the rename is allowed), but a file made read-only
    // is one its owner meant to keep.
    if (exists(target) && access(target.c_str(), W_OK) != 0)
        throw SaveError(fileName, through + "the file is read-only");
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

Raster15 loadQuietly(const std::string &fileName, int threads)
{
    const QuietStandardError quiet;
    return loadPictureRasterLean(fileName, threads);
}

// A weights file holds one digit a cell: even the largest picture needs about a megabyte. A
// larger file is the wrong file (a picture, a video), read whole for nothing.
constexpr off_t MaxWeightsFileBytes = 64 * 1024 * 1024;

// The whole of an ordinary file, or false with the reason in error.
bool readWholeFile(int fd, std::string &bytes, std::string &error)
{
    char buffer[65536];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n == 0)
            return true;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            error = systemErrorText(errno);
            return false;
        }
        bytes.append(buffer, size_t(n));
    }
}

bool readWeights(const std::string &fileName, VectorQuant &vq, std::string &error)
{
    const std::string shown = shownName(fileName);
    // A pipe would block the open until someone writes to it, and a device may never end.
    if (exists(fileName) && !isFolder(fileName) && !isOrdinaryFile(fileName)) {
        error = shown + ": cannot read the weights file: it is not an ordinary file";
        return false;
    }
    const int fd = open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = shown + ": cannot read the weights file: " + systemErrorText(errno);
        return false;
    }
    struct stat info = {};
    std::string bytes;
    std::string why;
    if (fstat(fd, &info) == 0 && S_ISDIR(info.st_mode))
        why = "file to open is a directory";
    else if (info.st_size > MaxWeightsFileBytes)
        error = shown + ": the file is larger than 64 MiB; a weights file holds one digit per cell";
    else
        readWholeFile(fd, bytes, why);
    close(fd);
    if (!why.empty())
        error = shown + ": cannot read the weights file: " + why;
    if (!error.empty())
        return false;

    TVQSettings &s = vq.VQSettings;
    const WeightsResult weights = parseWeights(bytes, s.TilesAcross, s.TilesDown);
    if (!weights.ok()) {
        error = shown + ": " + weights.error;
        return false;
    }
    s.TileWeights = weights.levels;
    return true;
}

// The DONE! text and its PSNR line, with the tab and the line breaks made plain.
std::string summaryText(const JobResult &result)
{
    const std::string status = jobrules::doneStatusText(result);
    std::string text;
    for (size_t i = 0; i < status.size(); ++i) {
        if (status[i] == '\r' && i + 1 < status.size() && status[i + 1] == '\n')
            continue;
        text += status[i] == '\t' ? ' ' : status[i];
    }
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
            const GbaExportResult result = exportForGba(vq, e.form, options.gbaFormat, e.fileName);
            if (!result.warning.empty() && !warned) {
                std::fprintf(stderr, "%s: warning: %s\n", Program, result.warning.c_str());
                warned = true;
            }
            for (const std::string &name : result.written) {
                if (!options.quiet)
                    std::printf("Wrote %s\n", shownName(name).c_str());
            }
            std::fflush(stdout);
        } catch (const GbaLimitError &refusal) {
            printError(e.option + " " + shownName(e.fileName) +
                       " not written: " + refusal.message(GbaAdvice::CommandLine));
            status = ExitFailure;
        } catch (const SaveError &error) {
            printError(error.what());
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
            printError(e.what());
            return ExitFailure;
        }
    }

    VectorQuant vq;
    vq.setThreadCount(options.threads);
    try {
        vq.LoadTiles(loadQuietly(options.picture, options.threads));
    } catch (const PictureError &e) {
        printError(e.what());
        return ExitFailure;
    }

    if (options.recommend) {
        std::printf("%u\n", vq.RecommendTileCount());
        return ExitDone;
    }

    if (!options.weightsFile.empty()) {
        std::string error;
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
        printError(RefusedModeText);
        return ExitUsage;
    }

    if (!options.quiet) {
        std::printf("%s\n", summaryText(result).c_str());
        std::fflush(stdout);
    }
    // The files are written side by side, then replace their targets in order. A second Ctrl-C
    // until then: the files in place so far stay, no further one takes its place.
    std::vector<const PlannedOutput *> written;
    std::vector<SideBySideSave> files;
    for (const PlannedOutput &output : outputs) {
        if (output.kind) {
            written.push_back(&output);
            files.push_back(outputSave(vq, *output.kind, output.fileName));
        }
    }
    try {
        const size_t placed = saveSideBySide(
            files, options.threads, [] { return interruptCount() < 2; },
            [&](size_t i) {
                if (!options.quiet) {
                    std::printf("Wrote %s\n", shownName(written[i]->fileName).c_str());
                    std::fflush(stdout);
                }
            });
        if (placed < files.size()) {
            if (!options.quiet)
                std::fprintf(stderr, "%s: abandoned; nothing more was written\n", Program);
            return ExitAbandoned;
        }
    } catch (const SaveError &e) {
        printError(e.what());
        return ExitFailure;
    }
    return writeExports(vq, options);
}

} // namespace

int runCli(const std::vector<std::string> &arguments)
{
    installSignalHandlers();
    const CliParseResult parsed = parseCommandLine(arguments);
    switch (parsed.request) {
    case CliRequest::Help:
        std::fputs(cliUsageText().c_str(), stdout);
        return ExitDone;
    case CliRequest::Version:
        std::printf("%s\n", cliVersionText().c_str());
        return ExitDone;
    case CliRequest::UsageError:
        return usageError(parsed.error);
    case CliRequest::Run:
        break;
    }

    const std::vector<PlannedOutput> outputs = plannedOutputs(parsed.options);
    for (const std::string &error :
         {outputPrefixError(parsed.options.outputPrefix),
          outputPrefixError(parsed.options.exportBinPrefix, "--export-bin"),
          exportNameError(parsed.options), duplicateOutputError(outputs),
          overwrittenInputError(parsed.options, outputs)}) {
        if (!error.empty())
            return usageError(error);
    }

    try {
        return convert(parsed.options, outputs);
    } catch (const std::bad_alloc &) {
        printError("Cannot convert " + quotedFileName(parsed.options.picture) +
                   ": there is not enough memory for this picture and these budgets.");
    } catch (const std::exception &e) {
        printError(e.what());
    }
    return ExitFailure;
}
