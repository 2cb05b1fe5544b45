// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers

#include "cli/options.h"

#include "output/gbasource.h"
#include "output/outputs.h"
#include "support/displayname.h"

#include <algorithm>
#include <limits>

#ifndef BKW_VERSION
#error "BKW_VERSION must name the program version"
#endif

namespace {

// Threads beyond this only add start-up cost; the tile search splits its work per tile.
constexpr uint32_t MaxThreads = 256;

// Names an option apart from its spelling, so two rows of Options can share one value, as the two
// forms of ColourRounding do. Tileset to TilesetBitmap must stay next to each other and in the
// order of CliOutput: Parser::apply() subtracts Tileset from them to index m_explicitOutputs, and
// Parser::run() reads that array by CliOutput number.
enum class Opt {
    Tiles,
    Colors,
    Mode,
    ReserveBlank,
    Dither,
    ColourRounding,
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
    Depfile,
    Symbol,
    PaletteBase,
    PaletteFrom,
    Base,
    Recommend,
    Threads,
    Quiet,
    Help,
    Version
};

// One accepted spelling of an option. A second spelling is a further row with the same id; apply()
// sees the row itself, so its messages can name the long form that was matched.
struct OptionInfo
{
    Opt id;
    char shortName; // 0: long form only
    const char *longName;
    // Tells run() whether to fetch a value before it calls apply(). Without it apply() gets an
    // empty string, and a long form written with '=' is refused.
    bool takesValue;
};

// clang-format off
constexpr OptionInfo Options[] = {
    {Opt::Tiles, 't', "tiles", true},
    {Opt::Colors, 'c', "colors", true},
    {Opt::Mode, 'm', "mode", true},
    {Opt::ReserveBlank, 'r', "reserve-blank", false},
    {Opt::Dither, 'd', "dither", false},
    {Opt::ColourRounding, 0, "colours", true},
    {Opt::ColourRounding, 0, "colour-rounding", true},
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
    {Opt::Depfile, 0, "depfile", true},
    {Opt::Symbol, 0, "symbol", true},
    {Opt::PaletteBase, 0, "palette-base", true},
    {Opt::PaletteFrom, 0, "palette-from", true},
    {Opt::Base, 0, "base", true},
    {Opt::Recommend, 0, "recommend", false},
    {Opt::Threads, 0, "threads", true},
    {Opt::Quiet, 'q', "quiet", false},
    {Opt::Help, 'h', "help", false},
    {Opt::Version, 'V', "version", false},
};
// clang-format on

const OptionInfo *findShort(std::string_view c)
{
    for (const OptionInfo &option : Options) {
        // The test for 0 keeps a NUL character from matching the rows that have no short form. The
        // size test keeps out a multi-byte letter, whose first byte alone must not be compared.
        if (option.shortName != 0 && c.size() == 1 && c[0] == option.shortName)
            return &option;
    }
    return nullptr;
}

// Matches the whole name exactly, so a shortened form such as "--tile" finds nothing. Null means
// unknown, and the caller words the error.
const OptionInfo *findLong(const std::string &name)
{
    for (const OptionInfo &option : Options) {
        if (name == option.longName)
            return &option;
    }
    return nullptr;
}

// Gives the long form even when the short one was typed: "-t x" is reported as "--tiles".
std::string displayName(const OptionInfo &option)
{
    return std::string("--") + option.longName;
}

// The length of the character at the start of a group of short options: a whole UTF-8 sequence,
// so that "unknown option '-é'" names the letter, or one byte where the bytes are not UTF-8.
size_t characterLength(std::string_view text)
{
    // The text must not be empty, as its first byte is read unchecked. run() keeps to this by
    // calling only while characters of the group remain.
    const auto lead = static_cast<unsigned char>(text[0]);
    // The first byte gives the length: 0xC3, which starts "é" (C3 A9), gives 2. Below 0xC2 lie
    // ASCII, the continuation bytes and two values that could begin nothing but overlong forms, so
    // each of those counts as one byte, as do 0xF5 and above.
    const size_t length = lead < 0xC2 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : lead < 0xF5 ? 4 : 1;
    // A sequence cut off by the end of the argument is taken as one byte, which also keeps the
    // loop below inside the text.
    if (length > text.size())
        return 1;
    for (size_t i = 1; i < length; ++i) {
        // Each byte after the first must have the form 10xxxxxx; otherwise just the first byte is
        // reported and the next one is left as a character of its own.
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80)
            return 1;
    }
    // The 0 stands in when there is no second byte. It cannot be misjudged below, because a lead
    // of 0xE0 or more gets this far with its full sequence present.
    const auto second = static_cast<unsigned char>(text.size() > 1 ? text[1] : 0);
    // Overlong forms, UTF-16 surrogates and code points beyond U+10FFFF are not UTF-8.
    if ((lead == 0xE0 && second < 0xA0) || (lead == 0xED && second > 0x9F) ||
        (lead == 0xF0 && second < 0x90) || (lead == 0xF4 && second > 0x8F))
        return 1;
    return length;
}

// A method name of --compress, or false.
bool compressionMethod(const std::string &name, GbaCompression &method)
{
    const struct
    {
        const char *name;
        GbaCompression method;
    } methods[] = {{"none", GbaCompression::None},
                   {"lz77", GbaCompression::Lz77},
                   {"rle", GbaCompression::Rle},
                   {"huff", GbaCompression::Huffman}};
    for (const auto &m : methods) {
        // The comparison is exact, capitals included. When no name matches, method keeps its
        // earlier value.
        if (name == m.name) {
            method = m.method;
            return true;
        }
    }
    return false;
}

// --compress METHOD (tiles and map) or a list STREAM=METHOD,... in which each of tiles, map and
// palette appears at most once and the streams not named stay plain.
bool parseCompression(const std::string &value, GbaStreamCompression &result, std::string &error)
{
    const std::string methods = " (use none, lz77, rle or huff)";
    GbaCompression method = GbaCompression::None;
    // Without a '=' the whole value must be one method name, so "lz77,rle" is refused here as an
    // unknown method and not read as a list.
    if (value.find('=') == std::string::npos) {
        if (!compressionMethod(value, method)) {
            error = "unknown compression " + quotedValue(value) + methods;
            return false;
        }
        result = GbaStreamCompression::tilesAndMap(method);
        return true;
    }
    // Starting from the defaults makes a later --compress replace an earlier one completely;
    // streams set by the earlier option are not carried over.
    result = GbaStreamCompression();
    bool seen[3] = {false, false, false};
    size_t start = 0;
    for (;;) {
        // For "tiles=lz77,map=none" the first comma is at 10, the item is "tiles=lz77" and the
        // next start is 11. At the last item comma is npos, and the oversized length that results
        // makes substr() take the rest of the text.
        const size_t comma = value.find(',', start);
        const std::string item = value.substr(start, comma - start);
        const size_t equals = item.find('=');
        const std::string stream = item.substr(0, std::min(equals, item.size()));
        const char *names[] = {"tiles", "map", "palette"};
        // Runs parallel to names: the index found there selects both the field to fill and the
        // flag in seen, so the two lists must keep the same order.
        GbaCompression *targets[] = {&result.tiles, &result.map, &result.palette};
        int which = -1;
        for (int k = 0; k < 3; ++k) {
            if (stream == names[k])
                which = k;
        }
        // Refuses an unknown stream and also a known one without a '=', such as "tiles=lz77,map".
        // A comma at the end leaves an empty item, which is refused here too.
        if (which < 0 || equals == std::string::npos) {
            error =
                quotedValue(item) + " names no stream (use tiles=, map= or palette= with a method)";
            return false;
        }
        // Without this check the later of two methods for one stream would silently win.
        if (seen[which]) {
            error = stream + "= is given twice";
            return false;
        }
        seen[which] = true;
        const std::string name = item.substr(equals + 1);
        if (!compressionMethod(name, *targets[which])) {
            error = "unknown compression " + quotedValue(name) + " for the " + stream + methods;
            return false;
        }
        if (comma == std::string::npos)
            return true;
        start = comma + 1;
    }
}

// Collects one command line and turns it into a CliParseResult. While arguments are read, apply()
// checks each value by itself; rules that involve several options wait until run() has seen all
// arguments, so the order of the options does not matter to them. The members carry over from one
// call to the next, so an object serves for one run().
class Parser
{
public:
    CliParseResult run(const std::vector<std::string> &arguments);

private:
    // Stores one option's value. run() ignores the result and looks at m_error instead, so a
    // refusal has to go through fail() to have an effect.
    bool apply(const OptionInfo &option, const std::string &value);
    // Returns false so that a check can end with "return fail(...)".
    bool fail(const std::string &message)
    {
        // The first message is kept: it names the earliest problem, and later ones may merely
        // follow from it.
        if (m_error.empty())
            m_error = message;
        return false;
    }

    // A prefix is the start of file names: "-o out/" would name five hidden files in out.
    bool prefixNamesAFile(const std::string &prefix, const char *what, const char *example)
    {
        // An empty prefix is refused as well as one that ends in a slash. For "out/" and the
        // example "art" the message proposes "out/art".
        if (!prefix.empty() && !prefix.ends_with('/'))
            return true;
        return fail(std::string("the ") + what + " prefix " + shownName(prefix) +
                    " names no file; give the start of the file names, such as " +
                    shownName(prefix + example));
    }

    // The checks of the options that combine several pictures, a given palette, an earlier
    // result and placed palettes; false with the reason kept.
    bool checkLayers(const std::vector<std::string> &pictures);

    CliOptions m_options;
    // Kept apart from the output names until all arguments are read, because a name given by its
    // own option wins whether it comes before or after --output.
    std::string m_outputPrefix;
    std::vector<std::string> m_weights; // every --weights value, in order
    // Needed beside the number, since "--palette-base 0" must be told from an absent option in
    // checkLayers().
    bool m_paletteBaseGiven = false;
    bool m_exportFormatGiven = false; // --map-layout, --compress or --tile-offset
    // Names from --tileset, --map, --palette, --image and --tileset-bitmap, indexed by CliOutput.
    // An empty string means not given.
    std::array<std::string, CliOutputCount> m_explicitOutputs{};
    bool m_help = false;
    bool m_version = false;
    // Empty while nothing has gone wrong. Each later stage of run() tests it before doing its
    // work.
    std::string m_error;
};

bool Parser::apply(const OptionInfo &option, const std::string &value)
{
    std::string why;
    uint32_t number = 0;
    // Reads the value as a whole number into target, and leaves target as it was when the text is
    // refused. The message carries the option's name in front of the reason.
    const auto count = [&](uint32_t &target) {
        if (!parseCount(value, number, why))
            return fail(displayName(option) + ": " + why);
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
        // The limit is applied before the conversion, because parseCount() can return up to
        // 4294967295, which an int cannot hold. 1000 becomes 256, and 0 passes through with its
        // meaning of one thread per core.
        m_options.threads = int(std::min(threads, MaxThreads));
        return true;
    }
    case Opt::Mode:
        if (value == "8bit") {
            m_options.job.tileMode = TileMode256;
        } else if (value == "affine") {
            m_options.job.tileMode = TileMode256Affine;
        } else if (value == "4bit-slow") {
            m_options.job.tileMode = TileMode16Slow;
        } else if (value == "4bit-fast") {
            m_options.job.tileMode = TileMode16Fast;
        } else {
            return fail("--mode: unknown mode " + quotedValue(value) +
                        " (use 8bit, affine, 4bit-slow or 4bit-fast)");
        }
        return true;
    case Opt::Background:
        // A refused colour leaves the background settings untouched, as both are set after the
        // check.
        if (!parseColor(value, number, why))
            return fail("--background: " + why);
        m_options.job.preserveBackground = true;
        m_options.job.backgroundColor = backgroundOfColorValue(number);
        return true;
    case Opt::ReserveBlank:
        m_options.job.reserveBlank = true;
        return true;
    case Opt::Dither:
        m_options.job.dither = true;
        return true;
    case Opt::ColourRounding:
        if (value == "nearest") {
            m_options.job.nearestColors = true;
        } else if (value == "truncate") {
            // Set explicitly, so that a later "truncate" undoes an earlier "nearest": the last one
            // given decides.
            m_options.job.nearestColors = false;
        } else {
            // "--colours 16" is most likely the colour budget with a letter too many.
            return fail(displayName(option) + ": unknown rounding " + quotedValue(value) +
                        " (use truncate or nearest" +
                        (parseCount(value, number, why) ? "; the colour budget is --colors N)"
                                                         : ")"));
        }
        return true;
    case Opt::Weights:
        // Stored twice because the meaning depends on the number of pictures, not yet known here.
        // With one picture the last value is the weights file; with several, checkLayers() splits
        // each entry of m_weights and clears weightsFile.
        m_options.weightsFile = value;
        m_weights.push_back(value);
        return true;
    case Opt::PaletteBase:
        m_paletteBaseGiven = true;
        return count(m_options.job.paletteBase);
    case Opt::PaletteFrom:
        m_options.paletteFrom = value;
        return true;
    case Opt::Base:
        if (!prefixNamesAFile(value, "--base", "level"))
            return false;
        m_options.basePrefix = value;
        return true;
    case Opt::Tileset:
    case Opt::Map:
    case Opt::Palette:
    case Opt::Image:
    case Opt::TilesetBitmap:
        // The distance from Opt::Tileset is the CliOutput number, so --map lands in entry 1.
        // Reordering either enum alone would send a name to the wrong output.
        m_explicitOutputs[size_t(option.id) - size_t(Opt::Tileset)] = value;
        return true;
    case Opt::Output:
        if (!prefixNamesAFile(value, "output", "art"))
            return false;
        m_outputPrefix = value;
        return true;
    case Opt::Export:
        // The case of the ending counts: .s and .S are both accepted, .C is not.
        if (!value.ends_with(".c") && !value.ends_with(".s") && !value.ends_with(".S")) {
            return fail("--export: " + shownName(value) +
                        " is neither C source (.c) nor assembler source (.s or .S); give a name "
                        "such as bg.c");
        }
        m_options.exportFile = value;
        return true;
    case Opt::ExportBin:
        if (!prefixNamesAFile(value, "--export-bin", "bg"))
            return false;
        m_options.exportBinPrefix = value;
        return true;
    case Opt::MapLayout:
        // Records that an option shaping the export was used, whatever its value, so that run()
        // can refuse it when no export was asked for.
        m_exportFormatGiven = true;
        if (value == "screenblock") {
            m_options.gbaFormat.layout = GbaMapLayout::Screenblock;
        } else if (value == "flat") {
            m_options.gbaFormat.layout = GbaMapLayout::Flat;
        } else {
            return fail("--map-layout: unknown layout " + quotedValue(value) +
                        " (use screenblock or flat)");
        }
        return true;
    case Opt::Compress:
        m_exportFormatGiven = true;
        if (!parseCompression(value, m_options.gbaFormat.compression, why))
            return fail("--compress: " + why);
        return true;
    case Opt::TileOffset:
        m_exportFormatGiven = true;
        return count(m_options.gbaFormat.tileOffset);
    case Opt::Depfile:
        // A make rule has no way to write a line break in a name.
        if (value.find_first_of("\n\r") != std::string::npos)
            return fail("--depfile: " + shownName(value) +
                        " holds a line break, which a dependency file cannot name");
        m_options.depFile = value;
        return true;
    case Opt::Symbol:
        if (!gbaIsSymbolName(value)) {
            return fail("--symbol: " + shownName(value) +
                        " is not a C name; use letters, digits and underscores, not starting "
                        "with a digit, such as bg");
        }
        m_options.gbaFormat.symbol = value;
        return true;
    case Opt::Recommend:
        m_options.recommend = true;
        return true;
    case Opt::Quiet:
        m_options.quiet = true;
        return true;
    case Opt::Help:
        // Help and version are just noted here. The remaining arguments are still read, so a
        // mistake elsewhere on the line is reported in place of the help.
        m_help = true;
        return true;
    case Opt::Version:
        m_version = true;
        return true;
    }
    return true;
}

// Works in three stages: it reads the arguments into the members, answers a request for help or
// the version, and then checks the options against each other and fills in the output names. The
// checks in checkLayers() have to come before the names are filled in.
CliParseResult Parser::run(const std::vector<std::string> &arguments)
{
    std::vector<std::string> positional;
    bool optionsEnded = false;
    for (size_t i = 0; i < arguments.size() && m_error.empty(); ++i) {
        const std::string &arg = arguments[i];
        // A lone "-" counts as a picture name, and so does everything after "--", which allows
        // names that begin with a dash. An empty argument also lands here and is refused after the
        // loop.
        if (optionsEnded || arg == "-" || !arg.starts_with('-')) {
            positional.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        if (arg.starts_with("--")) {
            // The first '=' ends the name: in "--tiles=40" it is at 7, so the name is the 5
            // characters from 2 and the value is "40". A value may therefore contain further '='
            // signs, as --compress and --weights need.
            const size_t equals = arg.find('=');
            const std::string name =
                arg.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
            const OptionInfo *option = findLong(name);
            if (!option) {
                fail("unknown option " + quotedValue("--" + name));
                break;
            }
            if (!option->takesValue) {
                // Even an empty value, as in "--quiet=", is refused for an option that takes none.
                if (equals != std::string::npos)
                    fail("option '" + displayName(*option) + "' takes no value");
                else
                    apply(*option, std::string());
                continue;
            }
            if (equals != std::string::npos) {
                apply(*option, arg.substr(equals + 1));
            } else if (i + 1 < arguments.size()) {
                // The next argument is taken as the value even if it begins with a dash, so
                // "--tiles -5" gets the message about a negative number. Advancing i keeps it from
                // being read again as an argument.
                apply(*option, arguments[++i]);
            } else {
                fail("option '" + displayName(*option) + "' needs a value");
            }
            continue;
        }
        // A group of short options such as -rd; an option with a value takes the rest of the
        // group (-t40) or else the next argument (-t 40).
        for (size_t k = 1; k < arg.size();) {
            // The view points into arg, which outlives it; the substring is a temporary that is
            // used for measuring alone. Taking a whole character keeps an unknown letter intact in
            // the message.
            const std::string_view letter(arg.data() + k, characterLength(arg.substr(k)));
            const OptionInfo *option = findShort(letter);
            if (!option) {
                fail("unknown option " + quotedValue(std::string("-").append(letter)));
                break;
            }
            // Moves past the letter before looking for a value, so k is then the start of whatever
            // follows it. In "-rt40" r is applied at 1, t is found at 2, and the value is "40"
            // from 3.
            k += letter.size();
            if (!option->takesValue) {
                apply(*option, std::string());
                continue;
            }
            if (k < arg.size()) {
                // The rest is taken literally, so a '=' is not skipped: "-t=40" passes "=40",
                // which is refused as a number.
                apply(*option, arg.substr(k));
            } else if (i + 1 < arguments.size()) {
                apply(*option, arguments[++i]);
            } else {
                fail("option " + quotedValue(std::string("-").append(letter)) + " needs a value");
            }
            // The value has used up the rest of the group, so no letters are left to read.
            break;
        }
    }

    CliParseResult result;
    // Answered before the checks below, as help and version need neither a picture nor an output.
    // With both given, help wins.
    if (m_error.empty() && m_help) {
        result.request = CliRequest::Help;
        return result;
    }
    if (m_error.empty() && m_version) {
        result.request = CliRequest::Version;
        return result;
    }
    if (m_error.empty()) {
        if (positional.empty())
            fail("no picture given");
        else if (std::find(positional.begin(), positional.end(), std::string()) != positional.end())
            fail("the picture's name is empty");
    }
    const bool several = positional.size() > 1;
    // Called for a single picture too, since the rules on palettes apply there as well. A refusal
    // is picked up through m_error.
    if (m_error.empty())
        checkLayers(positional);
    for (int k = 0; k < CliOutputCount && m_error.empty(); ++k) {
        // With "-o out/art --map m.bin" the map keeps m.bin and the other names come from the
        // prefix. With several pictures the map and image entries stay empty, because
        // checkLayers() has refused explicit names for them.
        std::string &name = m_options.outputs[size_t(k)];
        name = m_explicitOutputs[size_t(k)];
        // With several pictures each one's map and image are named after it (see
        // pictureOutputName); the written file is then not this one.
        const bool perPicture = k == int(CliOutput::Map) || k == int(CliOutput::Image);
        if (name.empty() && !m_outputPrefix.empty() && !(several && perPicture))
            name = prefixedOutputName(CliOutput(k), m_outputPrefix);
    }
    // Tested after the prefix has been turned into names, so --output alone is enough. A
    // dependency file or a symbol does not count as an output.
    if (m_error.empty() && !m_options.recommend && !m_options.hasOutput()) {
        fail("nothing to write: give --output PREFIX, or one or more of --tileset, --map, "
             "--palette, --image, --tileset-bitmap, --export, --export-bin (or --recommend)");
    }
    // Refused rather than ignored, since the raw outputs would not reflect these options and the
    // user might not notice.
    if (m_error.empty() && m_exportFormatGiven && m_options.exportFile.empty() &&
        m_options.exportBinPrefix.empty()) {
        fail("--map-layout, --compress and --tile-offset shape the GBA export; give --export "
             "FILE.c or --export-bin PREFIX as well");
    }
    if (m_error.empty() && !m_options.gbaFormat.symbol.empty() && m_options.exportFile.empty())
        fail("--symbol names the arrays of --export; give --export FILE.c as well");
    // On an error just the message is handed back; the options gathered so far stay in the parser.
    if (!m_error.empty()) {
        result.request = CliRequest::UsageError;
        result.error = m_error;
        return result;
    }
    // There is a first element: an empty list of pictures has set m_error and returned above.
    m_options.picture = positional[0];
    m_options.pictures = positional;
    // Passed on besides the finished names, because the names for each of several pictures still
    // have to be built from it.
    m_options.outputPrefix = m_outputPrefix;
    result.request = CliRequest::Run;
    result.options = m_options;
    return result;
}

} // namespace

std::string shownName(const std::string &fileName)
{
    return shownFileName(fileName);
}

std::string quotedValue(std::string_view value)
{
    const std::string shown = shownFileName(value);
    // An unchanged length is taken as the sign that shownFileName() left the text as it was, and
    // plain quotes are added. Otherwise its result is used as it is, without a second pair of
    // quotes.
    return shown.size() == value.size() ? "'" + shown + "'" : shown;
}

// Checks the rules that join several options, once all are read. The first block concerns several
// pictures and also sorts the weights files by picture; the rest holds for any number. It stops at
// the first rule broken.
bool Parser::checkLayers(const std::vector<std::string> &pictures)
{
    const bool several = pictures.size() > 1;
    const bool sixteen = isSixteenColorMode(m_options.job.tileMode);
    if (several) {
        for (const CliOutput single : {CliOutput::Map, CliOutput::Image}) {
            if (!m_explicitOutputs[size_t(single)].empty())
                return fail(std::string(single == CliOutput::Map ? "--map" : "--image") +
                            " writes one picture's file; with several pictures give -o PREFIX, "
                            "which writes PREFIX.NAME" +
                            (single == CliOutput::Map ? ".map.bin" : ".bmp") +
                            " for each picture NAME");
        }
        if (m_options.recommend)
            return fail("--recommend takes one picture, not " + std::to_string(pictures.size()));
        for (size_t i = 0; i < pictures.size(); ++i) {
            for (size_t j = 0; j < i; ++j) {
                // Compares the names without folder and extension, so "a/sky.png" and "b/sky.bmp"
                // clash: both would write the same PREFIX.sky files.
                if (pictureBaseName(pictures[j]) == pictureBaseName(pictures[i]))
                    return fail("the pictures " + shownName(pictures[j]) + " and " +
                                shownName(pictures[i]) + " have the same name " +
                                quotedValue(pictureBaseName(pictures[i])) +
                                ", which their maps are named after; rename one of them");
            }
        }
        // Bounds the number of pictures so that it can be multiplied by TilePixels without leaving
        // the range of int32_t.
        if (pictures.size() > size_t(std::numeric_limits<int32_t>::max() / TilePixels))
            return fail("too many pictures");
        // Each weights file names its picture: PICTURE=FILE.
        m_options.pictureWeights.assign(pictures.size(), std::string());
        for (const std::string &value : m_weights) {
            // The first '=' separates the picture from the file, so the file's name may contain
            // more of them.
            const size_t equals = value.find('=');
            const auto picture =
                equals == std::string::npos
                    ? pictures.end()
                    : std::find(pictures.begin(), pictures.end(), value.substr(0, equals));
            // Reached both when there is no '=' and when the text before it matches no picture.
            // The match is on the text as typed: "./sky.png" does not find "sky.png".
            if (picture == pictures.end())
                return fail("--weights " + shownName(value) +
                            ": with several pictures give PICTURE=FILE, PICTURE one of the "
                            "pictures as given (such as " +
                            shownName(pictures[0]) + "=" +
                            shownName(pictureBaseName(pictures[0]) + ".txt") + ")");
            std::string &file = m_options.pictureWeights[size_t(picture - pictures.begin())];
            // A filled entry means that this picture already had a weights file. This works
            // because an empty file name is refused below and can never sit in the list.
            if (!file.empty())
                return fail("--weights: two weights files for " + shownName(*picture));
            file = value.substr(equals + 1);
            if (file.empty())
                return fail("--weights " + shownName(value) + ": the weights file's name is empty");
        }
        // apply() left the last raw PICTURE=FILE text here, which must not be taken for a file
        // name. The files are now in pictureWeights, in the order of the pictures, with an empty
        // string for a picture that has none.
        m_options.weightsFile.clear();
    }
    if (!m_options.basePrefix.empty() && !m_options.paletteFrom.empty())
        return fail("--base and --palette-from both give the palette; --base keeps the earlier "
                    "result's");
    // Tests whether the option was given and not its number, so "--palette-base 0" is held to the
    // same rules.
    if (m_paletteBaseGiven) {
        if (!sixteen)
            return fail("--palette-base places the palettes of the 4bit modes; give --mode "
                        "4bit-fast or 4bit-slow");
        if (!m_options.basePrefix.empty())
            return fail("--palette-base and --base: the earlier result's palettes keep the banks "
                        "they were placed in");
        // In the 4bit modes --colors counts palettes, so it is brought into that range before it
        // is added to the base: 0 counts as 1, and 40 as 16.
        const uint32_t budget = std::clamp<uint32_t>(m_options.job.numColors, 1, MaxSubPalettes);
        // Base 12 with 4 palettes fills banks 12-15 and passes; with 5 it would need 12-16 and is
        // refused. The sum is made in 64 bits because a base near 4294967295 would wrap to a small
        // number in 32. With --palette-from the budget is not what decides the number of palettes,
        // so the test is left out.
        if (m_options.paletteFrom.empty() &&
            uint64_t(m_options.job.paletteBase) + budget > MaxSubPalettes)
            return fail("--palette-base " + std::to_string(m_options.job.paletteBase) + " with " +
                        std::to_string(budget) + " palettes (--colors) needs banks " +
                        std::to_string(m_options.job.paletteBase) + "-" +
                        std::to_string(uint64_t(m_options.job.paletteBase) + budget - 1) +
                        ", past the last bank 15; give fewer palettes or a lower base");
    }
    return true;
}

// True when at least one file of converted data is to be written. The dependency file is left out,
// as it merely describes the others.
bool CliOptions::hasOutput() const
{
    if (!exportFile.empty() || !exportBinPrefix.empty())
        return true;
    return std::any_of(outputs.begin(), outputs.end(),
                       [](const std::string &name) { return !name.empty(); });
}

CliParseResult parseCommandLine(const std::vector<std::string> &arguments)
{
    // A new Parser for each call, so nothing from an earlier command line remains.
    return Parser().run(arguments);
}

std::string pictureBaseName(const std::string &fileName)
{
    const size_t slash = fileName.rfind('/');
    const std::string name = slash == std::string::npos ? fileName : fileName.substr(slash + 1);
    const size_t dot = name.rfind('.');
    // Removes the last extension alone: "art/sky.night.png" gives "sky.night". A dot at the very
    // start belongs to the name, so ".png" stays ".png" and does not become empty.
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

std::string pictureOutputName(CliOutput output, const std::string &prefix,
                              const std::string &baseName)
{
    // Joins prefix and picture with a dot before the ending is added: "out/bg" and "sky" give a
    // map named out/bg.sky.map.bin.
    return prefixedOutputName(output, prefix + "." + baseName);
}

std::string prefixedOutputName(CliOutput output, const std::string &prefix)
{
    // CliOutput and OutputKind list the outputs in the same order.
    return prefix + outputSuffix(OutputKind(int(output)));
}

// Accepts decimal digits and nothing else: no plus sign, spaces or fraction. A number too large
// for 32 bits is not an error but becomes 4294967295, leaving the caller to limit it. When the
// text is refused, value is left alone and error is set.
bool parseCount(const std::string &text, uint32_t &value, std::string &error)
{
    const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    if (text.empty()) {
        error = "the value is empty; give a whole number";
        return false;
    }
    if (text.starts_with('-')) {
        // The size test matters for a lone "-": all_of() is true for an empty range, and the dash
        // would be called negative.
        const bool digits = text.size() > 1 && std::all_of(text.begin() + 1, text.end(), isDigit);
        error = quotedValue(text) + (digits ? " is negative; give a whole number 0 or above"
                                            : " is not a whole number");
        return false;
    }
    uint64_t n = 0;
    for (const char c : text) {
        if (!isDigit(c)) {
            error = quotedValue(text) + " is not a whole number";
            return false;
        }
        // Limiting after each digit keeps n below 2^32, so the next n * 10 + 9 fits easily in 64
        // bits however long the text is. Once at the limit it stays there, whatever digits follow.
        n = std::min<uint64_t>(n * 10 + uint64_t(c - '0'), std::numeric_limits<uint32_t>::max());
    }
    value = uint32_t(n);
    return true;
}

// Reads RRGGBB, with or without one '#' in front and in either case, into a number whose lowest
// byte is red. When the text is refused, color keeps its value.
bool parseColor(const std::string &text, uint32_t &color, std::string &error)
{
    const std::string_view hex = std::string_view(text).substr(text.starts_with('#') ? 1 : 0);
    bool valid = hex.size() == 6;
    uint32_t rgb = 0;
    for (const char c : hex) {
        const char lower = c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
        const size_t digit = std::string_view("0123456789abcdef").find(lower);
        // Once false, valid stays false, and zeros are shifted in from there on. An overlong text
        // may push digits out at the top, which does no harm because its rgb is never used.
        valid = valid && digit != std::string_view::npos;
        rgb = (rgb << 4) | uint32_t(valid ? digit : 0);
    }
    if (!valid) {
        error = quotedValue(text) + " is not a colour RRGGBB of six hexadecimal digits";
        return false;
    }
    const uint32_t r = (rgb >> 16) & 0xFF;
    const uint32_t g = (rgb >> 8) & 0xFF;
    const uint32_t b = rgb & 0xFF;
    // Reverses the order of the bytes as typed: "FF8000" gives r 255, g 128, b 0 and the number
    // 255 + 256 * 128 = 33023.
    color = r + 256 * g + 65536 * b;
    return true;
}

std::string cliVersionText()
{
    // The two parts are joined by the compiler, so BKW_VERSION has to be defined as a string
    // literal.
    return "brickweave-cli " BKW_VERSION;
}

// The text is written by hand and not built from Options, so a new option, default or limit has to
// be entered here as well as in the table and in apply().
std::string cliUsageText()
{
    return std::string(
        "Usage: brickweave-cli PICTURE... [options]\n"
        "Converts a picture to an 8x8 tileset, a tile map and a palette of 15-bit colours;\n"
        "several pictures together to one tileset and one palette, and a map for each.\n"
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
        "      --colours RULE       truncate: each channel keeps its top five bits (default);\n"
        "                           nearest: the picture, the tiles and the palette at the\n"
        "                           console colours nearest to the file's colours (the\n"
        "                           same as --colour-rounding RULE)\n"
        "  -b, --background RRGGBB  keep this background colour exact (hexadecimal red, green, "
        "blue);\n"
        "                           the 4bit modes always keep it, as colour 0 of each palette\n"
        "                           (default 000000)\n"
        "  -w, --weights FILE       enhancement levels: one line per row of cells, top row first,\n"
        "                           one digit 0-7 per cell; with several pictures\n"
        "                           PICTURE=FILE, once for each picture that has one\n"
        "      --palette-from FILE  the palette, given instead of made: a palette file of this\n"
        "                           program, a JASC .pal, a GIMP .gpl, or a picture's colours\n"
        "                           (4bit modes: 16 a palette, in order)\n"
        "      --base PREFIX        build on an earlier result: PREFIX.tiles.bin and\n"
        "                           PREFIX.pal.bin stay the first tiles and the palette, and\n"
        "                           the tile budget counts the new tiles (0: a map from the\n"
        "                           earlier tiles alone)\n"
        "      --palette-base B     4bit modes: number the palettes from bank B (B + palettes\n"
        "                           at most 16)\n"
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
        "                             PREFIX.bmp PREFIX.tiles.bmp (a name given above wins);\n"
        "                             with several pictures PREFIX.NAME.map.bin and\n"
        "                             PREFIX.NAME.bmp for each picture NAME.png\n"
        "      --recommend            print the recommended tile count of the picture and exit\n"
        "      --depfile FILE         a make rule: every file written depends on the picture\n"
        "                             and the weights file (as a compiler's -MD writes)\n"
        "\n"
        "GBA export (the console's own layouts, ready for a GBA program):\n"
        "      --export FILE          FILE.c (C) or FILE.s, FILE.S (assembler) and the header\n"
        "                             FILE.h: arrays NAMETiles, NAMEMap, NAMEPal, NAME the base\n"
        "                             name or --symbol's\n"
        "      --export-bin PREFIX    PREFIX-tiles.bin PREFIX-map.bin PREFIX-pal.bin, no header\n"
        "  With several pictures the exports hold the tiles and the palette once, and for each\n"
        "  picture PIC its map: NAMEMap_PIC in the source, PREFIX-PIC-map.bin in binary.\n"
        "      --map-layout LAYOUT    screenblock: text maps in 32x32 screenblocks, affine maps\n"
        "                             a square of 16..128 (default); flat: one entry per cell\n"
        "      --compress METHOD      none (default), lz77, rle or huff: the BIOS's streams, for\n"
        "                             the tiles and the map; or per stream, the others plain:\n"
        "                             tiles=lz77,map=none,palette=lz77\n"
        "      --tile-offset N        added to every tile number in the map (default 0)\n"
        "      --symbol NAME          the arrays' prefix (a C name) instead of the base name\n"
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
