// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers

#include "cli/run.h"

#include "cli/options.h"
#include "cli/palettefile.h"
#include "cli/paths.h"
#include "cli/progress.h"
#include "output/weights.h"
#include "support/displayname.h"
#include "engine/job.h"
#include "engine/pictureset.h"
#include "engine/vectorquant.h"
#include "output/gbaexport.h"
#include "output/gbalayers.h"
#include "output/outputs.h"
#include "output/savefile.h"
#include "platform/picturemodule.h"
#include "support/workerpool.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <exception>
#include <functional>
#include <new>
#include <optional>
#include <stdexcept>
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
    int picture = -1;               // with several pictures, the one whose map or image it is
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
bool severalPictures(const CliOptions &options)
{
    return options.pictures.size() > 1;
}

std::vector<std::string> pictureBaseNames(const CliOptions &options)
{
    std::vector<std::string> names;
    for (const std::string &picture : options.pictures)
        names.push_back(pictureBaseName(picture));
    return names;
}

std::vector<PlannedOutput> plannedOutputs(const CliOptions &options)
{
    std::vector<PlannedOutput> planned;
    const bool several = severalPictures(options);
    for (int k = 0; k < CliOutputCount; ++k) {
        const std::string &given = options.outputs[size_t(k)];
        if (!given.empty())
            planned.push_back(
                {outputOption(k), savedFileName(outputKind(k), given), outputKind(k)});
        const bool perPicture = k == int(CliOutput::Map) || k == int(CliOutput::Image);
        if (!several || !perPicture || options.outputPrefix.empty())
            continue;
        for (size_t p = 0; p < options.pictures.size(); ++p) {
            const std::string name = pictureOutputName(CliOutput(k), options.outputPrefix,
                                                       pictureBaseName(options.pictures[p]));
            planned.push_back(
                {"--output", savedFileName(outputKind(k), name), outputKind(k), int(p)});
        }
    }
    for (const PlannedExport &e : plannedExports(options)) {
        const std::vector<std::string> names =
            several ? gbaLayersFileNames(e.form, e.fileName, pictureBaseNames(options))
                    : gbaExportFileNames(e.form, e.fileName);
        for (const std::string &name : names)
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
        const std::string why =
            severalPictures(options)
                ? gbaLayersNameError(e.form, e.fileName, pictureBaseNames(options))
                : gbaExportNameError(e.form, e.fileName, options.gbaFormat.symbol);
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
    std::vector<std::string> weights = options.pictureWeights;
    weights.push_back(options.weightsFile);
    std::vector<std::string> given{options.paletteFrom};
    if (!options.basePrefix.empty()) {
        given.push_back(options.basePrefix + ".tiles.bin");
        given.push_back(options.basePrefix + ".pal.bin");
    }
    for (const PlannedOutput &output : outputs) {
        for (const std::string &picture : options.pictures) {
            if (replaces(output.fileName, picture))
                return shownName(output.fileName) + " (" + output.option +
                       ") is the picture being converted; give the output another name";
        }
        for (const std::string &file : weights) {
            if (!file.empty() && replaces(output.fileName, file))
                return shownName(output.fileName) + " (" + output.option +
                       ") is the weights file; give the output another name";
        }
        for (const std::string &file : given) {
            if (!file.empty() && replaces(output.fileName, file))
                return shownName(output.fileName) + " (" + output.option +
                       ") is read by the job (--palette-from or --base); give the output "
                       "another name";
        }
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

bool readWholeInput(const std::string &fileName, const char *what, off_t maxBytes,
                    const char *tooLarge, std::string &bytes, std::string &error)
{
    const std::string shown = shownName(fileName);
    // A pipe would block the open until someone writes to it, and a device may never end.
    if (exists(fileName) && !isFolder(fileName) && !isOrdinaryFile(fileName)) {
        error = shown + ": cannot read the " + what + ": it is not an ordinary file";
        return false;
    }
    const int fd = open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = shown + ": cannot read the " + what + ": " + systemErrorText(errno);
        return false;
    }
    struct stat info = {};
    std::string why;
    if (fstat(fd, &info) == 0 && S_ISDIR(info.st_mode))
        why = "file to open is a directory";
    else if (info.st_size > maxBytes)
        error = shown + ": " + tooLarge;
    else
        readWholeFile(fd, bytes, why);
    close(fd);
    if (!why.empty())
        error = shown + ": cannot read the " + what + ": " + why;
    return error.empty();
}

// The levels of a picture of across x down cells from a weights file.
bool readWeights(const std::string &fileName, int across, int down, std::vector<uint8_t> &levels,
                 std::string &error)
{
    std::string bytes;
    if (!readWholeInput(fileName, "weights file", MaxWeightsFileBytes,
                        "the file is larger than 64 MiB; a weights file holds one digit per cell",
                        bytes, error))
        return false;
    const WeightsResult weights = parseWeights(bytes, across, down);
    if (!weights.ok()) {
        error = shownName(fileName) + ": " + weights.error;
        return false;
    }
    levels = weights.levels;
    return true;
}

bool readWeights(const std::string &fileName, VectorQuant &vq, std::string &error)
{
    TVQSettings &s = vq.VQSettings;
    return readWeights(fileName, s.TilesAcross, s.TilesDown, s.TileWeights, error);
}

// A palette file, a picture or a tileset larger than this is the wrong file.
constexpr off_t MaxGivenFileBytes = 16 * 1024 * 1024;

// --palette-from: a palette file of a kind parsePaletteFile reads, else a picture whose colours
// are the palette.
bool readGivenPalette(const std::string &fileName, int threads, GivenPalette &palette,
                      std::string &error)
{
    std::string bytes;
    if (!readWholeInput(fileName, "palette", MaxGivenFileBytes,
                        "the file is larger than 16 MiB, too large for a palette", bytes, error))
        return false;
    std::string why;
    if (parsePaletteFile(bytes, palette, why))
        return true;
    // Not a palette file: a picture, if it loads as one.
    try {
        const Raster15 raster = loadQuietly(fileName, threads);
        std::vector<uint16_t> words(raster.words.begin(), raster.words.end());
        if (paletteOfPicture(words, palette, error)) {
            return true;
        }
        error = shownName(fileName) + ": " + error;
        return false;
    } catch (const PictureError &) {
    }
    error = shownName(fileName) + ": " + why;
    return false;
}

// --base PREFIX: PREFIX.tiles.bin and PREFIX.pal.bin of an earlier result in the mode asked for.
bool readEarlierResult(const std::string &prefix, uint8_t tileMode, EarlierResult &earlier,
                       std::string &error)
{
    const std::string tilesName = prefix + ".tiles.bin";
    const std::string paletteName = prefix + ".pal.bin";
    std::string bytes;
    if (!readWholeInput(tilesName, "earlier tileset", MaxGivenFileBytes,
                        "the file is larger than 16 MiB, too large for a tileset", bytes, error))
        return false;
    std::string why;
    if (!parseTilesetFile(bytes, isSixteenColorMode(tileMode), earlier.tiles, why)) {
        error = shownName(tilesName) + ": " + why;
        return false;
    }
    bytes.clear();
    if (!readWholeInput(paletteName, "earlier palette", MaxGivenFileBytes,
                        "the file is larger than 16 MiB, too large for a palette", bytes, error))
        return false;
    if (bytes.size() >= 4 && (bytes.starts_with("JASC") || bytes.starts_with("GIMP")))
        why = "it is not a palette of this program";
    else
        parsePaletteFile(bytes, earlier.palette, why);
    if (!why.empty()) {
        error = shownName(paletteName) + ": " + why;
        return false;
    }
    // Every index of the earlier tiles must name a colour of its palette.
    const uint32_t limit = isSixteenColorMode(tileMode)
                               ? std::min<uint32_t>(SubPaletteSize, earlier.palette.count)
                               : earlier.palette.count;
    for (const TVQTile &tile : earlier.tiles) {
        for (const TVQPixel &p : tile) {
            if (p.Flag >= limit && !isSixteenColorMode(tileMode)) {
                error = shownName(tilesName) + ": a tile uses colour " + std::to_string(p.Flag) +
                        ", which the palette " + shownName(paletteName) + " of " +
                        std::to_string(earlier.palette.count) + " colours does not hold";
                return false;
            }
        }
    }
    // A finished tile carries its colours: the picture is drawn from them.
    for (TVQTile &tile : earlier.tiles) {
        for (TVQPixel &p : tile) {
            const uint8_t index = p.Flag;
            p = earlier.palette.colors[index];
            p.Flag = index;
        }
    }
    return true;
}

// The map's entries can number this many tiles in the mode, the offset taken away.
uint32_t mapTileLimit(const CliOptions &options)
{
    const uint32_t limit =
        options.job.tileMode == TileMode256Affine ? AffineMapTileLimit : TextMapTileLimit;
    return options.gbaFormat.tileOffset < limit ? limit - options.gbaFormat.tileOffset : 0;
}

// The palette and earlier result of the job, checked against its budgets; false with a usage
// error already printed.
bool prepareGivenInputs(const CliOptions &options, JobSettings &job, int &status)
{
    std::string error;
    const bool sixteen = isSixteenColorMode(job.tileMode);
    const uint32_t budget = sixteen ? std::clamp<uint32_t>(job.numColors, 1, MaxSubPalettes)
                                    : std::clamp<uint32_t>(job.numColors, 2, PaletteSize);
    if (!options.paletteFrom.empty()) {
        auto palette = std::make_shared<GivenPalette>();
        if (!readGivenPalette(options.paletteFrom, options.threads, *palette, error)) {
            status = usageError(error);
            return false;
        }
        const uint32_t size = sixteen ? palette->banks() : palette->count;
        if (size > budget) {
            status = usageError(
                "--palette-from " + shownName(options.paletteFrom) + " holds " +
                std::to_string(palette->count) + " colours" +
                (sixteen ? " (" + std::to_string(size) + " palettes of 16)" : std::string()) +
                ", more than the budget of " + std::to_string(budget) +
                (sixteen ? " palettes" : " colours") + " (--colors)");
            return false;
        }
        if (sixteen && uint64_t(job.paletteBase) + size > MaxSubPalettes) {
            status =
                usageError("--palette-base " + std::to_string(job.paletteBase) + " with the " +
                           std::to_string(size) + " palettes of " + shownName(options.paletteFrom) +
                           " goes past the last bank 15; give a lower base");
            return false;
        }
        job.givenPalette = palette;
    }
    if (!options.basePrefix.empty()) {
        auto earlier = std::make_shared<EarlierResult>();
        if (!readEarlierResult(options.basePrefix, job.tileMode, *earlier, error)) {
            status = usageError(error);
            return false;
        }
        const uint32_t limit = mapTileLimit(options);
        if (earlier->tiles.size() > limit) {
            status = usageError("--base " + shownName(options.basePrefix) +
                                ": the earlier "
                                "tileset holds " +
                                std::to_string(earlier->tiles.size()) + " tiles, more than the " +
                                std::to_string(limit) +
                                " that a map can number in this mode; nothing can be added");
            return false;
        }
        job.earlier = earlier;
    }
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
int writeExports(const VectorQuant &vq, const std::vector<GbaLayer> &layers,
                 const CliOptions &options, const std::vector<PlannedOutput> &outputs,
                 std::vector<std::string> &written)
{
    int status = ExitDone;
    bool warned = false;
    for (const PlannedExport &e : plannedExports(options)) {
        if (interruptCount() >= 2)
            return abandoned(options, written, outputs);
        try {
            // Several pictures: one tileset and palette, and the map of each (layers).
            const GbaExportResult result =
                layers.empty() ? exportForGba(vq, e.form, options.gbaFormat, e.fileName)
                               : exportLayersForGba(layers, e.form, options.gbaFormat, e.fileName);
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
    rule += ":";
    std::vector<std::string> inputs = options.pictures;
    inputs.push_back(options.weightsFile);
    inputs.insert(inputs.end(), options.pictureWeights.begin(), options.pictureWeights.end());
    inputs.push_back(options.paletteFrom);
    if (!options.basePrefix.empty()) {
        inputs.push_back(options.basePrefix + ".tiles.bin");
        inputs.push_back(options.basePrefix + ".pal.bin");
    }
    for (const std::string &input : inputs) {
        if (!input.empty())
            rule += ' ' + makeRuleName(input);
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

// The pictures loaded as one set of cells (one picture as LoadTiles loads it), and where each
// one's cells are; false with the status when one cannot be loaded or they are too many.
bool loadPictures(const CliOptions &options, VectorQuant &vq, std::vector<PictureCells> &cells,
                  int &status)
{
    std::vector<Raster15> rasters;
    try {
        size_t cellCount = 0;
        for (const std::string &picture : options.pictures) {
            rasters.push_back(loadQuietly(picture, options.threads));
            // Refused as soon as the pictures so far are too many, before the next one loads.
            cellCount +=
                size_t(rasters.back().width / TileSize) * size_t(rasters.back().height / TileSize);
            if (cellCount > MaxSetCells && rasters.size() < options.pictures.size())
                break;
        }
    } catch (const PictureError &e) {
        printError(e.what());
        status = ExitFailure;
        return false;
    }
    try {
        cells = loadPictureSet(vq, std::move(rasters));
    } catch (const std::length_error &e) {
        status = usageError(std::string(e.what()) + "; convert fewer or smaller pictures");
        return false;
    }
    return true;
}

// The weights of every picture that has a file, in its cells of the set.
bool readPictureWeights(const CliOptions &options, VectorQuant &vq,
                        const std::vector<PictureCells> &cells, std::string &error)
{
    if (!severalPictures(options))
        return options.weightsFile.empty() || readWeights(options.weightsFile, vq, error);
    for (size_t p = 0; p < cells.size(); ++p) {
        if (options.pictureWeights[p].empty())
            continue;
        std::vector<uint8_t> levels;
        if (!readWeights(options.pictureWeights[p], cells[p].across, cells[p].down, levels, error))
            return false;
        std::copy(levels.begin(), levels.end(),
                  vq.VQSettings.TileWeights.begin() + ptrdiff_t(cells[p].firstCell));
    }
    return true;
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
    JobSettings job = options.job;
    int status = ExitDone;
    if (!prepareGivenInputs(options, job, status))
        return status;

    VectorQuant vq;
    vq.setThreadCount(options.threads);
    vq.setNearestColors(options.job.nearestColors);
    // One job, whose figures are all this needs of the picture as loaded.
    vq.setLeanPicture(true);
    workerpool::sampleMachine(); // for loading; the job samples again
    std::vector<PictureCells> cells;
    if (!loadPictures(options, vq, cells, status))
        return status;

    if (options.recommend) {
        std::printf("%u\n", vq.RecommendTileCount());
        return ExitDone;
    }

    std::string weightsError;
    if (!readPictureWeights(options, vq, cells, weightsError))
        return usageError(weightsError);

    const CliProgress::Style style = options.quiet           ? CliProgress::Style::Quiet
                                     : isatty(STDERR_FILENO) ? CliProgress::Style::Terminal
                                                             : CliProgress::Style::Lines;
    CliProgress progress(vq, style, stderr);
    installInterruptHandler();
    const JobResult result = RunConversionJob(vq, job, progress);
    const bool several = severalPictures(options);
    std::vector<std::optional<double>> picturePsnr;
    for (const PictureCells &picture : cells)
        picturePsnr.push_back(vq.filePicturePsnr(picture.firstCell, picture.cellCount()));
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
        for (size_t p = 0; several && p < cells.size(); ++p) {
            if (picturePsnr[p])
                std::printf("%s %s\n", shownName(options.pictures[p]).c_str(),
                            jobrules::psnrText(*picturePsnr[p]).c_str());
        }
        std::fflush(stdout);
    }
    // Each picture of several as a state of its own, for its map, its image and the exports.
    std::vector<VectorQuant> pictures;
    for (size_t p = 0; several && p < cells.size(); ++p)
        pictures.push_back(pictureOfSet(vq, cells[p]));

    // The files are written side by side, then replace their targets in order. A second Ctrl-C
    // until then: the files in place so far stay, no further one takes its place.
    std::vector<SideBySideSave> files;
    for (const PlannedOutput &output : outputs) {
        if (output.kind)
            files.push_back(outputSave(output.picture >= 0 ? pictures[size_t(output.picture)] : vq,
                                       *output.kind, output.fileName));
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
    std::vector<GbaLayer> layers;
    for (size_t p = 0; p < pictures.size(); ++p)
        layers.push_back({pictureBaseName(options.pictures[p]), &pictures[p]});
    status = writeExports(vq, layers, options, outputs, written);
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
                   (severalPictures(parsed.options)
                        ? " and the other pictures: there is not enough memory for these "
                          "pictures and these budgets."
                        : ": there is not enough memory for this picture and these budgets."));
    } catch (const std::exception &e) {
        printError(e.what());
    }
    return ExitFailure;
}
