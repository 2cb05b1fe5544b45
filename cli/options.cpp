// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers

#include "cli/options.h"

#include "engine/displayname.h"

#include <QDir>

#include <limits>
#include <optional>

#ifndef BKW_VERSION
#error "BKW_VERSION must name the program version"
#endif

namespace {

// Threads beyond this only add start-up cost; the tile search splits its work per tile.
constexpr uint32_t MaxThreads = 256;

enum class Opt {
    Tiles,
    Colors,
    Mode,
    ReserveBlank,
    Dither,
    Background,
    Weights,
    Tileset,
    Map,
    Palette,
    Image,
    TilesetBitmap,
    Output,
    Export,
    ExportBin,
    MapLayout,
    Compress,
    TileOffset,
    Recommend,
    Threads,
    Quiet,
    Help,
    Version
};

struct OptionInfo
{
    Opt id;
    char shortName; // 0: long form only
    const char *longName;
    bool takesValue;
};

// clang-format off
constexpr OptionInfo Options[] = {
    {Opt::Tiles, 't', "tiles", true},
    {Opt::Colors, 'c', "colors", true},
    {Opt::Mode, 'm', "mode", true},
    {Opt::ReserveBlank, 'r', "reserve-blank", false},
    {Opt::Dither, 'd', "dither", false},
    {Opt::Background, 'b', "background", true},
    {Opt::Weights, 'w', "weights", true},
    {Opt::Tileset, 0, "tileset", true},
    {Opt::Map, 0, "map", true},
    {Opt::Palette, 0, "palette", true},
    {Opt::Image, 0, "image", true},
    {Opt::TilesetBitmap, 0, "tileset-bitmap", true},
    {Opt::Output, 'o', "output", true},
    {Opt::Export, 0, "export", true},
    {Opt::ExportBin, 0, "export-bin", true},
    {Opt::MapLayout, 0, "map-layout", true},
    {Opt::Compress, 0, "compress", true},
    {Opt::TileOffset, 0, "tile-offset", true},
    {Opt::Recommend, 0, "recommend", false},
    {Opt::Threads, 0, "threads", true},
    {Opt::Quiet, 'q', "quiet", false},
    {Opt::Help, 'h', "help", false},
    {Opt::Version, 'V', "version", false},
};
// clang-format on

const OptionInfo *findShort(QChar c)
{
    for (const OptionInfo &option : Options) {
        if (option.shortName != 0 && QChar(option.shortName) == c)
            return &option;
    }
    return nullptr;
}

const OptionInfo *findLong(const QString &name)
{
    for (const OptionInfo &option : Options) {
        if (name == QLatin1String(option.longName))
            return &option;
    }
    return nullptr;
}

QString displayName(const OptionInfo &option)
{
    return QStringLiteral("--") + QLatin1String(option.longName);
}

class Parser
{
public:
    CliParseResult run(const QStringList &arguments);

private:
    bool apply(const OptionInfo &option, const QString &value);
    bool fail(const QString &message)
    {
        if (m_error.isEmpty())
            m_error = message;
        return false;
    }

    // A prefix is the start of file names: "-o out/" would name five hidden files in out.
    bool prefixNamesAFile(const QString &prefix, const QString &what, const QString &example)
    {
        if (!prefix.isEmpty() && !prefix.endsWith(QLatin1Char('/')))
            return true;
        return fail(QStringLiteral("the %1 prefix %2 names no file; give the start of the file "
                                   "names, such as %3")
                        .arg(what, shownName(prefix), shownName(prefix + example)));
    }

    CliOptions m_options;
    QString m_outputPrefix;
    bool m_exportFormatGiven = false; // --map-layout, --compress or --tile-offset
    std::array<QString, CliOutputCount> m_explicitOutputs{};
    bool m_help = false;
    bool m_version = false;
    QString m_error;
};

bool Parser::apply(const OptionInfo &option, const QString &value)
{
    QString why;
    uint32_t number = 0;
    const auto count = [&](uint32_t &target) {
        if (!parseCount(value, number, why))
            return fail(displayName(option) + QStringLiteral(": ") + why);
        target = number;
        return true;
    };

    switch (option.id) {
    case Opt::Tiles:
        return count(m_options.job.numTiles);
    case Opt::Colors:
        return count(m_options.job.numColors);
    case Opt::Threads: {
        uint32_t threads = 0;
        if (!count(threads))
            return false;
        m_options.threads = int(std::min(threads, MaxThreads));
        return true;
    }
    case Opt::Mode:
        if (value == QLatin1String("8bit")) {
            m_options.job.tileMode = TileMode256;
        } else if (value == QLatin1String("affine")) {
            m_options.job.tileMode = TileMode256Affine;
        } else if (value == QLatin1String("4bit-slow")) {
            m_options.job.tileMode = TileMode16Slow;
        } else if (value == QLatin1String("4bit-fast")) {
            m_options.job.tileMode = TileMode16Fast;
        } else {
            return fail(QStringLiteral("--mode: unknown mode '%1' (use 8bit, affine, 4bit-slow or "
                                       "4bit-fast)")
                            .arg(value));
        }
        return true;
    case Opt::Background:
        if (!parseColor(value, number, why))
            return fail(QStringLiteral("--background: ") + why);
        m_options.job.preserveBackground = true;
        m_options.job.backgroundColor = number;
        return true;
    case Opt::ReserveBlank:
        m_options.job.reserveBlank = true;
        return true;
    case Opt::Dither:
        m_options.job.dither = true;
        return true;
    case Opt::Weights:
        m_options.weightsFile = value;
        return true;
    case Opt::Tileset:
    case Opt::Map:
    case Opt::Palette:
    case Opt::Image:
    case Opt::TilesetBitmap:
        m_explicitOutputs[size_t(option.id) - size_t(Opt::Tileset)] = value;
        return true;
    case Opt::Output:
        if (!prefixNamesAFile(value, QStringLiteral("output"), QStringLiteral("art")))
            return false;
        m_outputPrefix = value;
        return true;
    case Opt::Export:
        if (!value.endsWith(QLatin1String(".c")) && !value.endsWith(QLatin1String(".s"))) {
            return fail(QStringLiteral("--export: %1 is neither C source (.c) nor assembler "
                                       "source (.s); give a name such as bg.c")
                            .arg(shownName(value)));
        }
        m_options.exportFile = value;
        return true;
    case Opt::ExportBin:
        if (!prefixNamesAFile(value, QStringLiteral("--export-bin"), QStringLiteral("bg")))
            return false;
        m_options.exportBinPrefix = value;
        return true;
    case Opt::MapLayout:
        m_exportFormatGiven = true;
        if (value == QLatin1String("screenblock")) {
            m_options.gbaFormat.layout = GbaMapLayout::Screenblock;
        } else if (value == QLatin1String("flat")) {
            m_options.gbaFormat.layout = GbaMapLayout::Flat;
        } else {
            return fail(QStringLiteral("--map-layout: unknown layout '%1' (use screenblock or "
                                       "flat)")
                            .arg(value));
        }
        return true;
    case Opt::Compress:
        m_exportFormatGiven = true;
        if (value == QLatin1String("none")) {
            m_options.gbaFormat.compression = GbaCompression::None;
        } else if (value == QLatin1String("lz77")) {
            m_options.gbaFormat.compression = GbaCompression::Lz77;
        } else if (value == QLatin1String("rle")) {
            m_options.gbaFormat.compression = GbaCompression::Rle;
        } else {
            return fail(
                QStringLiteral("--compress: unknown compression '%1' (use none, lz77 or rle)")
                    .arg(value));
        }
        return true;
    case Opt::TileOffset:
        m_exportFormatGiven = true;
        return count(m_options.gbaFormat.tileOffset);
    case Opt::Recommend:
        m_options.recommend = true;
        return true;
    case Opt::Quiet:
        m_options.quiet = true;
        return true;
    case Opt::Help:
        m_help = true;
        return true;
    case Opt::Version:
        m_version = true;
        return true;
    }
    return true;
}

CliParseResult Parser::run(const QStringList &arguments)
{
    QStringList positional;
    bool optionsEnded = false;
    for (qsizetype i = 0; i < arguments.size() && m_error.isEmpty(); ++i) {
        const QString &arg = arguments.at(i);
        if (optionsEnded || arg == QLatin1String("-") || !arg.startsWith(QLatin1Char('-'))) {
            positional.append(arg);
            continue;
        }
        if (arg == QLatin1String("--")) {
            optionsEnded = true;
            continue;
        }
        if (arg.startsWith(QLatin1String("--"))) {
            const qsizetype equals = arg.indexOf(QLatin1Char('='));
            const QString name = arg.mid(2, equals < 0 ? -1 : equals - 2);
            const OptionInfo *option = findLong(name);
            if (!option) {
                fail(QStringLiteral("unknown option '--%1'").arg(name));
                break;
            }
            if (!option->takesValue) {
                if (equals >= 0)
                    fail(QStringLiteral("option '%1' takes no value").arg(displayName(*option)));
                else
                    apply(*option, QString());
                continue;
            }
            if (equals >= 0) {
                apply(*option, arg.mid(equals + 1));
            } else if (i + 1 < arguments.size()) {
                apply(*option, arguments.at(++i));
            } else {
                fail(QStringLiteral("option '%1' needs a value").arg(displayName(*option)));
            }
            continue;
        }
        // A group of short options such as -rd; an option with a value takes the rest of the
        // group (-t40) or else the next argument (-t 40).
        for (qsizetype k = 1; k < arg.size(); ++k) {
            const OptionInfo *option = findShort(arg.at(k));
            if (!option) {
                fail(QStringLiteral("unknown option '-%1'").arg(arg.at(k)));
                break;
            }
            if (!option->takesValue) {
                apply(*option, QString());
                continue;
            }
            if (k + 1 < arg.size()) {
                apply(*option, arg.mid(k + 1));
            } else if (i + 1 < arguments.size()) {
                apply(*option, arguments.at(++i));
            } else {
                fail(QStringLiteral("option '-%1' needs a value").arg(arg.at(k)));
            }
            break;
        }
    }

    CliParseResult result;
    if (m_error.isEmpty() && m_help) {
        result.request = CliRequest::Help;
        return result;
    }
    if (m_error.isEmpty() && m_version) {
        result.request = CliRequest::Version;
        return result;
    }
    if (m_error.isEmpty()) {
        if (positional.isEmpty())
            fail(QStringLiteral("no picture given"));
        else if (positional.size() > 1)
            fail(QStringLiteral("more than one picture given (%1, %2)")
                     .arg(shownName(positional.at(0)), shownName(positional.at(1))));
        else if (positional.at(0).isEmpty())
            fail(QStringLiteral("the picture's name is empty"));
    }
    for (int k = 0; k < CliOutputCount && m_error.isEmpty(); ++k) {
        QString &name = m_options.outputs[size_t(k)];
        name = m_explicitOutputs[size_t(k)];
        if (name.isEmpty() && !m_outputPrefix.isEmpty())
            name = prefixedOutputName(CliOutput(k), m_outputPrefix);
    }
    if (m_error.isEmpty() && !m_options.recommend && !m_options.hasOutput()) {
        fail(QStringLiteral("nothing to write: give --output PREFIX, or one or more of "
                            "--tileset, --map, --palette, --image, --tileset-bitmap, --export, "
                            "--export-bin (or --recommend)"));
    }
    if (m_error.isEmpty() && m_exportFormatGiven && m_options.exportFile.isEmpty() &&
        m_options.exportBinPrefix.isEmpty()) {
        fail(QStringLiteral("--map-layout, --compress and --tile-offset shape the GBA export; "
                            "give --export FILE.c or --export-bin PREFIX as well"));
    }
    if (!m_error.isEmpty()) {
        result.request = CliRequest::UsageError;
        result.error = m_error;
        return result;
    }
    m_options.picture = positional.at(0);
    m_options.outputPrefix = m_outputPrefix;
    result.request = CliRequest::Run;
    result.options = m_options;
    return result;
}

} // namespace

QString shownName(const QString &fileName)
{
    return QString::fromStdString(shownFileName(QDir::toNativeSeparators(fileName).toStdString()));
}

bool CliOptions::hasOutput() const
{
    if (!exportFile.isEmpty() || !exportBinPrefix.isEmpty())
        return true;
    for (const QString &name : outputs) {
        if (!name.isEmpty())
            return true;
    }
    return false;
}

CliParseResult parseCommandLine(const QStringList &arguments)
{
    return Parser().run(arguments);
}

QString prefixedOutputName(CliOutput output, const QString &prefix)
{
    switch (output) {
    case CliOutput::Tileset:
        return prefix + QStringLiteral(".tiles.bin");
    case CliOutput::Map:
        return prefix + QStringLiteral(".map.bin");
    case CliOutput::Palette:
        return prefix + QStringLiteral(".pal.bin");
    case CliOutput::Image:
        return prefix + QStringLiteral(".bmp");
    case CliOutput::TilesetBitmap:
        return prefix + QStringLiteral(".tiles.bmp");
    }
    return prefix;
}

bool parseCount(const QString &text, uint32_t &value, QString &error)
{
    if (text.isEmpty()) {
        error = QStringLiteral("the value is empty; give a whole number");
        return false;
    }
    if (text.startsWith(QLatin1Char('-'))) {
        bool digits = text.size() > 1;
        for (qsizetype i = 1; i < text.size(); ++i)
            digits = digits && text.at(i) >= QLatin1Char('0') && text.at(i) <= QLatin1Char('9');
        error = digits
                    ? QStringLiteral("'%1' is negative; give a whole number 0 or above").arg(text)
                    : QStringLiteral("'%1' is not a whole number").arg(text);
        return false;
    }
    uint64_t n = 0;
    for (const QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) {
            error = QStringLiteral("'%1' is not a whole number").arg(text);
            return false;
        }
        n = std::min<uint64_t>(n * 10 + uint64_t(c.unicode() - '0'),
                               std::numeric_limits<uint32_t>::max());
    }
    value = uint32_t(n);
    return true;
}

bool parseColor(const QString &text, uint32_t &color, QString &error)
{
    const QString hex = text.startsWith(QLatin1Char('#')) ? text.mid(1) : text;
    bool valid = hex.size() == 6;
    uint32_t rgb = 0;
    for (const QChar c : hex) {
        const int digit = QStringLiteral("0123456789abcdef").indexOf(c.toLower());
        valid = valid && digit >= 0;
        rgb = (rgb << 4) | uint32_t(std::max(digit, 0));
    }
    if (!valid) {
        error = QStringLiteral("'%1' is not a colour RRGGBB of six hexadecimal digits").arg(text);
        return false;
    }
    const uint32_t r = (rgb >> 16) & 0xFF;
    const uint32_t g = (rgb >> 8) & 0xFF;
    const uint32_t b = rgb & 0xFF;
    color = r + 256 * g + 65536 * b;
    return true;
}

QString cliVersionText()
{
    return QStringLiteral("brickweave-cli " BKW_VERSION);
}

QString cliUsageText()
{
    return QStringLiteral(
        "Usage: brickweave-cli PICTURE [options]\n"
        "Converts a picture to an 8x8 tileset, a tile map and a palette of 15-bit colours.\n"
        "\n"
        "Conversion:\n"
        "  -t, --tiles N            tile budget (default 512), taken as 2..the picture's cell "
        "count\n"
        "  -c, --colors N           colour budget (default 256), taken as 2..256; in the 4bit\n"
        "                           modes the number of palettes (default 16), taken as 1..16\n"
        "  -m, --mode MODE          8bit: \"256 Colors (8-bit)\", tiles may be mirrored (default)\n"
        "                           affine: \"256 Colors w/ Rotation and Scaling\", never "
        "mirrored\n"
        "                           4bit-slow, 4bit-fast: 16 colours a tile from up to 16\n"
        "                           palettes, tiles may be mirrored; slow packs the palettes\n"
        "                           tighter\n"
        "  -r, --reserve-blank      reserve tileset entry 0 as a blank tile\n"
        "  -d, --dither             dither inside tiles\n"
        "  -b, --background RRGGBB  keep this background colour exact (hexadecimal red, green, "
        "blue);\n"
        "                           the 4bit modes always keep it, as colour 0 of each palette\n"
        "                           (default 000000)\n"
        "  -w, --weights FILE       enhancement levels: one line per row of cells, top row first,\n"
        "                           one digit 0-7 per cell\n"
        "      --threads N          worker threads of the tile search (0 = one per core, the "
        "default)\n"
        "\n"
        "Outputs (at least one, or --recommend):\n"
        "      --tileset FILE         raw tileset\n"
        "      --map FILE             raw tile map\n"
        "      --palette FILE         raw palette\n"
        "      --image FILE           8-bit BMP of the converted picture\n"
        "      --tileset-bitmap FILE  8-bit BMP of the tileset, 32 tiles per row\n"
        "  -o, --output PREFIX        all five: PREFIX.tiles.bin PREFIX.map.bin PREFIX.pal.bin\n"
        "                             PREFIX.bmp PREFIX.tiles.bmp (a name given above wins)\n"
        "      --recommend            print the recommended tile count of the picture and exit\n"
        "\n"
        "GBA export (the console's own layouts, ready for a GBA program):\n"
        "      --export FILE          FILE.c (C) or FILE.s (assembler) and the header FILE.h:\n"
        "                             arrays NAMETiles, NAMEMap, NAMEPal, NAME the base name\n"
        "      --export-bin PREFIX    PREFIX-tiles.bin PREFIX-map.bin PREFIX-pal.bin, no header\n"
        "      --map-layout LAYOUT    screenblock: text maps in 32x32 screenblocks, affine maps\n"
        "                             a square of 16..128 (default); flat: one entry per cell\n"
        "      --compress METHOD      none (default), lz77 or rle: the BIOS's streams, tiles and\n"
        "                             map (the palette stays plain)\n"
        "      --tile-offset N        added to every tile number in the map (default 0)\n"
        "  A result with more tiles than the map's entries can number (1024 text, 256 affine,\n"
        "  offset included) is not exported; the other outputs are still written.\n"
        "\n"
        "  -q, --quiet              no progress and no summary; errors only\n"
        "  -h, --help               show this help and exit\n"
        "  -V, --version            show the version and exit\n"
        "\n"
        "Ctrl-C during the tile search builds the map with the tiles found so far; a second\n"
        "Ctrl-C abandons the job and writes nothing.\n"
        "Exit status: 0 done, 1 the picture cannot be loaded, an output cannot be written or\n"
        "an export is refused, 2 usage error (also a bad weights file), 130 abandoned.\n");
}
