// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers

#include "cli/run.h"

#include "cli/options.h"
#include "cli/paths.h"
#include "cli/progress.h"
#include "output/weights.h"
#include "support/displayname.h"
#include "engine/job.h"
#include "engine/vectorquant.h"
#include "output/gbaexport.h"
#include "output/outputs.h"
#include "output/savefile.h"
#include "platform/picturemodule.h"

#include <algorithm>
#include <cerrno>
#include <climits>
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
    std::optional<OutputKind> kind; // empty: written after them (a GBA export, the depfile)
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
    if (!options.depFile.empty())
        planned.push_back({"--depfile", options.depFile, std::nullopt});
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

// What a file name leads to, as the system resolves it: the file itself where it exists, else
// the folder that would hold it and the name in it. "o/a", "olink/a" and "dl/../a" with dl a link
// to o/deeper are one file; names are compared by this, never by their letters.
struct FileIdentity
{
    bool known = false;  // the file or its folder exists
    bool isFile = false; // device and inode of the file itself, else of its folder
    dev_t device = 0;
    ino_t inode = 0;
    std::string name; // the name in the folder, when !isFile
    std::string path; // compared when the identity is not known

    bool operator==(const FileIdentity &other) const
    {
        if (!known || !other.known)
            return !known && !other.known && path == other.path;
        return isFile == other.isFile && device == other.device && inode == other.inode &&
               name == other.name;
    }
};

// The identity of an existing file (an input), or of what a save under fileName replaces.
FileIdentity identityOf(const std::string &fileName)
{
    FileIdentity identity;
    identity.path = saveTarget(fileName);
    struct stat info;
    if (stat(identity.path.c_str(), &info) == 0) {
        identity.isFile = true;
    } else if (stat(folderPart(identity.path).c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
        identity.name = namePart(identity.path);
    } else {
        return identity;
    }
    identity.known = true;
    identity.device = info.st_dev;
    identity.inode = info.st_ino;
    return identity;
}

// Two outputs under one name would leave only the last; refused before any work is done.
std::string duplicateOutputError(const std::vector<PlannedOutput> &outputs)
{
    std::vector<FileIdentity> seen;
    for (size_t k = 0; k < outputs.size(); ++k) {
        seen.push_back(identityOf(outputs[k].fileName));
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
        const FileIdentity of = identityOf(input);
        return of.known && of.isFile && of == identityOf(output);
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
    const std::string target = saveTarget(fileName);
    // Through a link, the messages name the file it leads to.
    const std::string through =
        target != fileName ? "it links to " + shownName(target) + ", and " : std::string();
    struct stat info;
    const bool present = stat(target.c_str(), &info) == 0;
    if (present && S_ISDIR(info.st_mode))
        throw SaveError(fileName, through + "a folder of that name exists");
    // Written as an ordinary file, a device, a pipe or a socket would be gone.
    if (present && !S_ISREG(info.st_mode))
        throw SaveError(fileName, through + "it is not an ordinary file (a device, a pipe or a "
                                             "socket); give the name of a file");
    // The folder as the system finds it: relative names stay relative (the current folder may
    // be deeper than an absolute name can be), and ".." after a link is the link's parent.
    const std::string folder = folderPart(target);
    if (stat(folder.c_str(), &info) != 0) {
        const int error = errno;
        if (error == ENOENT)
            throw SaveError(fileName, through + "the folder " + shownName(folder) + " does not exist");
        if (error == ENOTDIR)
            throw SaveError(fileName, through + shownName(folder) + " is not a folder");
        throw SaveError(fileName, through + "the folder " + shownName(folder) + ": " +
                                      systemErrorText(error));
    }
    if (!S_ISDIR(info.st_mode))
        throw SaveError(fileName, through + shownName(folder) + " is not a folder");
    const long nameMax = pathconf(folder.c_str(), _PC_NAME_MAX);
    if (namePart(target).size() > size_t(nameMax > 0 ? nameMax : NAME_MAX) ||
        target.size() >= PATH_MAX)
        throw SaveError(fileName, through + systemErrorText(ENAMETOOLONG));
    if (faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
        const int error = errno;
        throw SaveError(fileName, through + "the folder " + shownName(folder) +
                                      " is not writable (" + strerror(error) + ")");
    }
    // The save would replace a read-only file (the rename is allowed), but a file made read-only
    // is one its owner meant to keep.
    if (present && access(target.c_str(), W_OK) != 0)
        throw SaveError(fileName, through + "the file is read-only");
}

// Set by AddressSanitizer's and UndefinedBehaviorSanitizer's runtimes: where their reports go.
// Null in a build without them.
extern "C" void __sanitizer_set_report_fd(void *fd) __attribute__((weak));

// Some decoders print complaints of their own on standard error (libpng's "libpng error: ..."),
// beside the one line that this tool prints about the picture; they are kept out while a
// picture is decoded. A sanitizer's report of a fault in a decoder still reaches the real
// standard error: it is what a build with sanitizers is for.
class QuietStandardError
{
public:
    QuietStandardError()
    {
        std::fflush(stderr);
        m_saved = dup(STDERR_FILENO);
        const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (m_saved >= 0 && null >= 0) {
            if (__sanitizer_set_report_fd)
                __sanitizer_set_report_fd(reinterpret_cast<void *>(intptr_t(m_saved)));
            dup2(null, STDERR_FILENO);
        }
        if (null >= 0)
            close(null);
    }
    ~QuietStandardError()
    {
        std::fflush(stderr);
        if (m_saved >= 0) {
            dup2(m_saved, STDERR_FILENO);
            if (__sanitizer_set_report_fd)
                __sanitizer_set_report_fd(reinterpret_cast<void *>(intptr_t(STDERR_FILENO)));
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

// The names joined as "a, b and c".
std::string listOfNames(const std::vector<std::string> &names)
{
    std::string list;
    for (size_t i = 0; i < names.size(); ++i) {
        if (i > 0)
            list += i + 1 == names.size() ? " and " : ", ";
        list += shownName(names[i]);
    }
    return list;
}

// After a second Ctrl-C: what was written, and what was not.
int abandoned(const CliOptions &options, const std::vector<std::string> &written,
              const std::vector<PlannedOutput> &outputs)
{
    if (options.quiet)
        return ExitAbandoned;
    if (written.empty()) {
        std::fprintf(stderr, "%s: abandoned; nothing was written\n", Program);
        return ExitAbandoned;
    }
    std::vector<std::string> notWritten;
    for (const PlannedOutput &output : outputs) {
        if (std::find(written.begin(), written.end(), output.fileName) == written.end())
            notWritten.push_back(output.fileName);
    }
    std::fprintf(stderr, "%s: abandoned after writing %s; %s %s not written\n", Program,
                 listOfNames(written).c_str(), listOfNames(notWritten).c_str(),
                 notWritten.size() == 1 ? "was" : "were");
    return ExitAbandoned;
}

// Writes the GBA exports after the other outputs, adding their files to written. A result that
// the map cannot hold is refused with a message, and the run goes on; status 1 at the end.
int writeExports(const VectorQuant &vq, const CliOptions &options,
                 const std::vector<PlannedOutput> &outputs, std::vector<std::string> &written)
{
    int status = ExitDone;
    bool warned = false;
    for (const PlannedExport &e : plannedExports(options)) {
        if (interruptCount() >= 2)
            return abandoned(options, written, outputs);
        try {
            const GbaExportResult result = exportForGba(vq, e.form, options.gbaFormat, e.fileName);
            if (!result.warning.empty() && !warned) {
                std::fprintf(stderr, "%s: warning: %s\n", Program, result.warning.c_str());
                warned = true;
            }
            for (const std::string &name : result.written) {
                written.push_back(name);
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

// A file name as a make rule reads it, escaped as compilers escape their -MD files: a space
// (and the backslashes before it), '#' and '$' would otherwise end or change the name.
std::string makeRuleName(const std::string &fileName)
{
    std::string escaped;
    size_t backslashes = 0;
    for (const char c : fileName) {
        if (c == ' ' || c == '\t') {
            escaped.append(backslashes + 1, '\\');
        } else if (c == '#') {
            escaped += '\\';
        } else if (c == '$') {
            escaped += '$';
        }
        backslashes = c == '\\' ? backslashes + 1 : 0;
        escaped += c;
    }
    return escaped;
}

// --depfile: one make rule saying that every file written depends on the picture and the
// weights file, so that make and Ninja convert again only when one of them has changed.
int writeDepFile(const CliOptions &options, const std::vector<std::string> &written)
{
    std::string rule;
    for (const std::string &name : written) {
        if (!rule.empty())
            rule += ' ';
        rule += makeRuleName(name);
    }
    rule += ": ";
    rule += makeRuleName(options.picture);
    if (!options.weightsFile.empty()) {
        rule += ' ';
        rule += makeRuleName(options.weightsFile);
    }
    rule += '\n';
    try {
        saveBytes(options.depFile, std::vector<uint8_t>(rule.begin(), rule.end()));
    } catch (const SaveError &e) {
        printError(e.what());
        return ExitFailure;
    }
    if (!options.quiet)
        std::printf("Wrote %s\n", shownName(options.depFile).c_str());
    return ExitDone;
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
    std::vector<std::string> written;
    if (result.outcome == JobOutcome::Abandoned || interruptCount() >= 2)
        return abandoned(options, written, outputs);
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
    std::vector<SideBySideSave> files;
    for (const PlannedOutput &output : outputs) {
        if (output.kind)
            files.push_back(outputSave(vq, *output.kind, output.fileName));
    }
    try {
        const size_t placed = saveSideBySide(
            files, options.threads, [] { return interruptCount() < 2; },
            [&](size_t i) {
                written.push_back(files[i].fileName);
                if (!options.quiet) {
                    std::printf("Wrote %s\n", shownName(files[i].fileName).c_str());
                    std::fflush(stdout);
                }
            });
        if (placed < files.size())
            return abandoned(options, written, outputs);
    } catch (const SaveError &e) {
        printError(e.what());
        return ExitFailure;
    }
    const int status = writeExports(vq, options, outputs, written);
    // Written last, and only after a whole run: a rule naming outputs that are missing or old
    // would tell make that they are up to date.
    if (status != ExitDone || options.depFile.empty())
        return status;
    return writeDepFile(options, written);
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
