// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers
//
// The command line's parsers on their own: weights files, numbers, colours, options.

#include "cli/options.h"
#include "output/weights.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Runs parseWeights, parseCount, parseColor and parseCommandLine directly on literal input, in
// this process, and compares what they return or write. Most tests walk a local table of cases,
// with SCOPED_TRACE naming the row so that a failure in the shared loop body can be traced to its
// input. Refusals of weights and of whole command lines are mostly checked against the complete
// message, so a change of wording in the parsers has to be made here too. Options go through a
// small wrapper, whose result holds the request, the error and the filled-in options. The tests
// share no state and can run in any order.
TEST(WeightsFile, AcceptedShapes)
{
    // Row by row, top line first: 012 gives the first three levels and 765 the next three. The
    // second row descends, so a parser that mixed up rows, columns or direction would not produce
    // this list.
    const std::vector<uint8_t> levels{0, 1, 2, 7, 6, 5};
    const struct
    {
        const char *what;
        // The byte order mark stands in a literal of its own because a hex escape takes in every
        // hex digit that follows: written together, \xBF012 would be read as one escape that does
        // not fit a char.
        std::string bytes;
    } cases[] = {
        {"plain", "012\n765\n"},
        {"no final newline", "012\n765"},
        {"CRLF", "012\r\n765\r\n"},
        {"blank lines anywhere", "\n\n012\r\n  \t\n\n765\n\n"},
        {"byte order mark", "\xEF\xBB\xBF"
                            "012\n765\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The grid is given as cells per line, then lines: 3 across and 2 down.
        const WeightsResult result = parseWeights(c.bytes, 3, 2);
        EXPECT_TRUE(result.ok()) << result.error;
        EXPECT_EQ(result.levels, levels);
    }
}

TEST(WeightsFile, RefusedShapesNameTheLine)
{
    // The tail that the messages for a 3 x 2 grid have in common. The singular wording for a 1 x 1
    // grid is spelled out separately below.
    const std::string shape = "expected 3 digits 0-7 per line, 2 lines";
    const struct
    {
        const char *what;
        // A std::string rather than a char pointer, so that the control byte row can hold a NUL:
        // with its explicit length of 3 the zero byte is kept, where a plain literal would end
        // after "01".
        std::string bytes;
        std::string error;
    } cases[] = {
        {"short line", "012\n\n01\n", "line 3 has 2 cells; " + shape},
        {"long line", "0123\n012\n", "line 1 has 4 cells; " + shape},
        {"too many lines", "012\n012\n0\n", "line 3 is one line too many; " + shape},
        {"too few lines", "012\n", "the file has 1 line of cells; " + shape},
        {"empty file", "", "the file has 0 lines of cells; " + shape},
        {"digit 8", "012\n018\n", "line 2, column 3: '8' is not a digit 0-7; " + shape},
        {"letter", "a12\n012\n", "line 1, column 1: 'a' is not a digit 0-7; " + shape},
        {"inner space", "0 1\n012\n", "line 1, column 2: ' ' is not a digit 0-7; " + shape},
        {"control byte", std::string("01\0", 3) + "\n012\n",
         "line 1, column 3: byte 0x00 is not a digit 0-7; " + shape},
        {"old Mac line ends", "012\r765\r",
         "line 1, column 4: byte 0x0D is not a digit 0-7; " + shape},
        {"minus sign", "-12\n012\n", "line 1, column 1: '-' is not a digit 0-7; " + shape},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const WeightsResult result = parseWeights(c.bytes, 3, 2);
        EXPECT_EQ(result.error, c.error);
        // A refusal hands back no levels at all, not even the rows read before the fault, as with
        // "012\n01".
        EXPECT_TRUE(result.levels.empty());
    }
    // The smallest grid, one cell, is accepted; the next check shows that its messages say "1
    // digit" and "1 line" in the singular.
    EXPECT_EQ(parseWeights("0\n", 1, 1).levels, std::vector<uint8_t>{0});
    EXPECT_EQ(parseWeights("01\n", 1, 1).error,
              "line 1 has 2 cells; expected 1 digit 0-7 per line, 1 line");
    // An empty file does have the 0 lines asked for, yet a grid without cells is still refused.
    EXPECT_FALSE(parseWeights("", 0, 0).ok());
}

// Too large is not an error: 4294967296, one above the 32-bit maximum, is held at 4294967295
// instead of wrapping round to 0, and so is a 30-digit number. Signs, spaces, fractions, exponents
// and hex prefixes are refused.
TEST(CountValue, DecimalWholeNumbersOnly)
{
    const struct
    {
        const char *text;
        bool ok;
        // Only compared when ok is true; the 0 in the refused rows is a filler.
        uint32_t value;
    } cases[] = {
        {"0", true, 0},
        {"512", true, 512},
        {"007", true, 7},
        {"4294967295", true, 4294967295u},
        {"4294967296", true, 4294967295u},
        {"123456789012345678901234567890", true, 4294967295u},
        {"", false, 0},
        {"-1", false, 0},
        {"+5", false, 0},
        {"1.0", false, 0},
        {"1e3", false, 0},
        {"0x20", false, 0},
        {" 5", false, 0},
        {"5 ", false, 0},
        {"\xd9\xa3", false, 0}, // an Arabic-Indic digit three
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        // A marker that no accepted row expects. It shows both that success writes the value and
        // that a refusal leaves the caller's variable as it was.
        uint32_t value = 99;
        std::string error;
        EXPECT_EQ(parseCount(c.text, value, error), c.ok);
        EXPECT_EQ(value, c.ok ? c.value : 99u);
        // The error text is filled exactly when the parse fails. The string is new for each row,
        // so no text can linger from the one before.
        EXPECT_EQ(error.empty(), c.ok);
    }
}

// The text is in the order red, green, blue, but the number has red in its lowest byte: "204080"
// becomes 0x804020.
TEST(ColorValue, RedGreenBlueToPlatformColour)
{
    uint32_t color = 0;
    std::string error;
    ASSERT_TRUE(parseColor("204080", color, error));
    EXPECT_EQ(color, 0x20u + 256u * 0x40u + 65536u * 0x80u);
    // The leading # is optional and the digits may mix upper and lower case; the result is
    // 0xEFCDAB.
    ASSERT_TRUE(parseColor("#aBcDeF", color, error));
    EXPECT_EQ(color, 0xABu + 256u * 0xCDu + 65536u * 0xEFu);
    // Exactly six hex digits must remain after at most one #. "0x1234" and " 12345" are six
    // characters long, so a check of the length alone would let them through.
    for (const char *bad :
         {"", "#", "12345", "1234567", "12345G", "0x1234", "##123456", " 12345"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(parseColor(bad, color, error));
    }
}

// Takes the arguments without the program's name in front, so the first element is already the
// picture or an option.
CliParseResult parse(const std::vector<std::string> &arguments)
{
    return parseCommandLine(arguments);
}

TEST(CommandLine, DefaultsAreTheSettingsWindowsOnes)
{
    const CliParseResult r = parse({"pic.png", "--map", "m"});
    // An assertion that ends the test, with the parser's error printed, because the options are
    // only worth checking once the request is a run.
    ASSERT_EQ(r.request, CliRequest::Run) << r.error;
    const JobSettings defaults;
    EXPECT_EQ(r.options.job.numTiles, 512u);
    EXPECT_EQ(r.options.job.numColors, 256u);
    EXPECT_EQ(r.options.job.tileMode, TileMode256);
    EXPECT_FALSE(r.options.job.reserveBlank);
    EXPECT_FALSE(r.options.job.dither);
    EXPECT_FALSE(r.options.job.preserveBackground);
    EXPECT_EQ(r.options.threads, 0);
    EXPECT_FALSE(r.options.quiet);
    EXPECT_EQ(r.options.picture, std::string("pic.png"));
    EXPECT_EQ(r.options.outputs[size_t(CliOutput::Map)], std::string("m"));
    // An output that was not asked for has an empty file name.
    EXPECT_TRUE(r.options.outputs[size_t(CliOutput::Tileset)].empty());
}

// Three spellings of one command line must give the same options: separate values, values after an
// equals sign, and short options with the value attached. The picture may come before or after the
// options.
TEST(CommandLine, EveryOptionInEveryForm)
{
    // In the cluster -rdqb102030 the letters r, d and q take no value, and b takes the rest,
    // 102030, as its own. The last form also sets the rounding twice, under both of its names:
    // truncate comes first and nearest later, and the later one must win.
    const std::vector<std::string> forms[] = {
        {"-t", "40", "-c", "24", "-m", "affine", "-r", "-d", "-b", "102030", "-w", "w.txt",
         "--threads", "3", "--colour-rounding", "nearest", "-q", "-o", "pre", "pic.bmp"},
        {"pic.bmp", "--tiles=40", "--colors=24", "--mode=affine", "--reserve-blank", "--dither",
         "--background=102030", "--weights=w.txt", "--threads=3", "--colours=nearest",
         "--quiet", "--output=pre"},
        {"-t40", "-c24", "-maffine", "-rdqb102030", "-ww.txt", "--threads", "3",
         "--colour-rounding=truncate", "--colours", "nearest", "-opre", "--", "pic.bmp"},
    };
    for (const std::vector<std::string> &arguments : forms) {
        std::string joined;
        for (const std::string &argument : arguments)
            joined += argument + ' ';
        SCOPED_TRACE(joined);
        const CliParseResult r = parse(arguments);
        ASSERT_EQ(r.request, CliRequest::Run) << r.error;
        const CliOptions &o = r.options;
        EXPECT_EQ(o.picture, std::string("pic.bmp"));
        EXPECT_EQ(o.job.numTiles, 40u);
        EXPECT_EQ(o.job.numColors, 24u);
        EXPECT_EQ(o.job.tileMode, TileMode256Affine);
        EXPECT_TRUE(o.job.reserveBlank);
        EXPECT_TRUE(o.job.dither);
        EXPECT_TRUE(o.job.nearestColors);
        EXPECT_TRUE(o.job.preserveBackground);
        // The background is split into its channels in the order of the text, 10 20 30 in hex,
        // with the fourth member 0.
        EXPECT_EQ(o.job.backgroundColor, (TVQPixel{0x10, 0x20, 0x30, 0}));
        EXPECT_EQ(o.weightsFile, std::string("w.txt"));
        EXPECT_EQ(o.threads, 3);
        EXPECT_TRUE(o.quiet);
        // Copied into a vector so that the whole list is compared at once. This fixes the order of
        // the outputs as well as the suffix that each one adds to the prefix "pre".
        EXPECT_EQ(std::vector<std::string>(o.outputs.begin(), o.outputs.end()),
                  (std::vector<std::string>{"pre.tiles.bin", "pre.map.bin", "pre.pal.bin",
                                            "pre.bmp", "pre.tiles.bmp"}));
    }
}

TEST(CommandLine, SpecialCases)
{
    // A name after -- may start with a dash; an explicit output wins over the prefix.
    CliParseResult r = parse({"-o", "p", "--palette", "colours", "--", "-odd.png"});
    ASSERT_EQ(r.request, CliRequest::Run) << r.error;
    EXPECT_EQ(r.options.picture, std::string("-odd.png"));
    // "colours" is here the value of --palette, a plain file name, while the map next to it still
    // takes its name from the prefix.
    EXPECT_EQ(r.options.outputs[size_t(CliOutput::Palette)], std::string("colours"));
    EXPECT_EQ(r.options.outputs[size_t(CliOutput::Map)], std::string("p.map.bin"));

    // --recommend needs no output; the thread count is capped.
    r = parse({"pic.png", "--recommend", "--threads", "100000"});
    ASSERT_EQ(r.request, CliRequest::Run) << r.error;
    EXPECT_TRUE(r.options.recommend);
    // 100000 is lowered to 256 without an error.
    EXPECT_EQ(r.options.threads, 256);

    // The mode names, each to its tile mode.
    const struct
    {
        const char *name;
        uint8_t mode;
    } modes[] = {{"8bit", TileMode256},
                 {"affine", TileMode256Affine},
                 {"4bit-slow", TileMode16Slow},
                 {"4bit-fast", TileMode16Fast}};
    for (const auto &m : modes) {
        SCOPED_TRACE(m.name);
        r = parse({"pic.png", "-m", m.name, "-o", "p"});
        ASSERT_EQ(r.request, CliRequest::Run) << r.error;
        EXPECT_EQ(r.options.job.tileMode, m.mode);
    }

    // Help and version win over everything but an unknown option.
    EXPECT_EQ(parse({"--help"}).request, CliRequest::Help);
    // No output is named here, which does not stand in the way of asking for the version.
    EXPECT_EQ(parse({"pic.png", "-V"}).request, CliRequest::Version);
    // The rest of the line is still read after -h, so the unknown option behind it is found.
    EXPECT_EQ(parse({"-h", "--bogus"}).request, CliRequest::UsageError);

    const struct
    {
        std::vector<std::string> args;
        // A missing or unwanted value is reported with the option as typed, '-o', whereas a bad
        // value is reported under the long name: -m 4bit gives "--mode: ...".
        const char *error;
    } refused[] = {
        {{"pic.png", "--quiet=yes", "-o", "p"}, "option '--quiet' takes no value"},
        {{"pic.png", "-o"}, "option '-o' needs a value"},
        {{"pic.png", "--map"}, "option '--map' needs a value"},
        {{"pic.png", "-m", "4bit", "-o", "p"},
         "--mode: unknown mode '4bit' (use 8bit, affine, 4bit-slow or 4bit-fast)"},
        {{"pic.png", "--colour-rounding", "round", "-o", "p"},
         "--colour-rounding: unknown rounding 'round' (use truncate or nearest)"},
        {{"pic.png", "--colours", "16", "-o", "p"},
         "--colours: unknown rounding '16' (use truncate or nearest; the colour budget is "
         "--colors N)"},
        {{"", "-o", "p"}, "the picture's name is empty"},
    };
    for (const auto &c : refused) {
        SCOPED_TRACE(c.error);
        // The whole result is replaced, so nothing from the previous row carries over.
        r = parse(c.args);
        EXPECT_EQ(r.request, CliRequest::UsageError);
        EXPECT_EQ(r.error, std::string(c.error));
    }
}

TEST(CommandLine, GbaExportOptions)
{
    // Source file and binary prefix are given together, and both are kept.
    CliParseResult r = parse({"pic.png", "--export", "out/bg.s", "--export-bin=out/bin",
                              "--map-layout", "flat", "--compress=rle", "--tile-offset", "16"});
    ASSERT_EQ(r.request, CliRequest::Run) << r.error;
    EXPECT_EQ(r.options.exportFile, std::string("out/bg.s"));
    EXPECT_EQ(r.options.exportBinPrefix, std::string("out/bin"));
    EXPECT_EQ(r.options.gbaFormat.layout, GbaMapLayout::Flat);
    // A single method word covers the tiles and the map and leaves the palette plain, as the
    // "huff" row below spells out stream by stream.
    EXPECT_EQ(r.options.gbaFormat.compression,
              GbaStreamCompression::tilesAndMap(GbaCompression::Rle));
    EXPECT_EQ(r.options.gbaFormat.tileOffset, 16u);
    // Without --symbol the name stays empty at this stage; the parser does not derive one from
    // bg.s.
    EXPECT_EQ(r.options.gbaFormat.symbol, "");

    // An export alone is something to write; the format's defaults.
    r = parse({"pic.png", "--export", "bg.c", "--compress", "lz77", "--map-layout", "screenblock"});
    ASSERT_EQ(r.request, CliRequest::Run) << r.error;
    EXPECT_EQ(r.options.gbaFormat.layout, GbaMapLayout::Screenblock);
    EXPECT_EQ(r.options.gbaFormat.compression,
              GbaStreamCompression::tilesAndMap(GbaCompression::Lz77));
    EXPECT_EQ(r.options.gbaFormat.tileOffset, 0u);
    EXPECT_TRUE(r.options.exportBinPrefix.empty());

    // Each stream named; those not named stay plain. A symbol and preprocessed assembler.
    using C = GbaCompression;
    const struct
    {
        const char *value;
        // The members are in the order tiles, map, palette, whatever the order in the text:
        // "map=rle,tiles=huff" gives Huffman, Rle, None.
        GbaStreamCompression compression;
    } lists[] = {
        {"huff", {C::Huffman, C::Huffman, C::None}},
        {"tiles=lz77,map=lz77,palette=lz77", {C::Lz77, C::Lz77, C::Lz77}},
        {"palette=huff", {C::None, C::None, C::Huffman}},
        {"map=rle,tiles=huff", {C::Huffman, C::Rle, C::None}},
        {"tiles=lz77,map=none,palette=rle", {C::Lz77, C::None, C::Rle}},
    };
    for (const auto &c : lists) {
        SCOPED_TRACE(c.value);
        r = parse({"pic.png", "--export", "level.S", "--symbol", "Level_2", "--compress", c.value});
        ASSERT_EQ(r.request, CliRequest::Run) << r.error;
        EXPECT_EQ(r.options.gbaFormat.compression, c.compression);
        EXPECT_EQ(r.options.gbaFormat.symbol, "Level_2");
    }

    const struct
    {
        std::vector<std::string> args;
        // A trailing comma leaves an empty last item, reported as ''. A stream named twice is
        // refused even when the methods differ. --symbol needs --export itself, as --export-bin
        // alone does not satisfy it, and a shaping option such as --compress is refused when only
        // -o is given.
        const char *error;
    } refused[] = {
        {{"pic.png", "--export", "bg.h"},
         "--export: bg.h is neither C source (.c) nor assembler source (.s or .S); give a name "
         "such as bg.c"},
        {{"pic.png", "--export", "bg"},
         "--export: bg is neither C source (.c) nor assembler source (.s or .S); give a name "
         "such as bg.c"},
        {{"pic.png", "--export-bin", "out/"},
         "the --export-bin prefix out/ names no file; give the start of the file names, such as "
         "out/bg"},
        {{"pic.png", "--export", "bg.c", "--map-layout", "square"},
         "--map-layout: unknown layout 'square' (use screenblock or flat)"},
        {{"pic.png", "--export", "bg.c", "--compress", "huffman"},
         "--compress: unknown compression 'huffman' (use none, lz77, rle or huff)"},
        {{"pic.png", "--export", "bg.c", "--compress", "tiles=lz77,pal=lz77"},
         "--compress: 'pal=lz77' names no stream (use tiles=, map= or palette= with a method)"},
        {{"pic.png", "--export", "bg.c", "--compress", "tiles=lz77,"},
         "--compress: '' names no stream (use tiles=, map= or palette= with a method)"},
        {{"pic.png", "--export", "bg.c", "--compress", "map=zip"},
         "--compress: unknown compression 'zip' for the map (use none, lz77, rle or huff)"},
        {{"pic.png", "--export", "bg.c", "--compress", "map=rle,map=lz77"},
         "--compress: map= is given twice"},
        {{"pic.png", "--export", "bg.c", "--symbol", "my-bg"},
         "--symbol: my-bg is not a C name; use letters, digits and underscores, not starting "
         "with a digit, such as bg"},
        {{"pic.png", "--export", "bg.c", "--symbol", "2nd"},
         "--symbol: 2nd is not a C name; use letters, digits and underscores, not starting "
         "with a digit, such as bg"},
        {{"pic.png", "--export", "bg.c", "--symbol="},
         "--symbol:  is not a C name; use letters, digits and underscores, not starting "
         "with a digit, such as bg"},
        {{"pic.png", "--export-bin", "bg", "--symbol", "bg"},
         "--symbol names the arrays of --export; give --export FILE.c as well"},
        {{"pic.png", "--export", "bg.c", "--tile-offset", "-1"},
         "--tile-offset: '-1' is negative; give a whole number 0 or above"},
        {{"pic.png", "-o", "p", "--compress", "lz77"},
         "--map-layout, --compress and --tile-offset shape the GBA export; give --export FILE.c "
         "or --export-bin PREFIX as well"},
    };
    for (const auto &c : refused) {
        SCOPED_TRACE(c.error);
        r = parse(c.args);
        EXPECT_EQ(r.request, CliRequest::UsageError);
        // The full text is compared, including the offending value quoted back and the double
        // space that an empty --symbol= leaves in its message.
        EXPECT_EQ(r.error, std::string(c.error));
    }
}

} // namespace
