// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers
//
// The command line of brickweave-cli: what the user asked for, or why the request is refused.
// Parsing touches no file; the picture and the weights are read later.
#pragma once

#include "engine/job.h"
#include "output/gbaformat.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// File names are bytes, as the system takes them: they come from the arguments as they are and
// go to the system as they are.

// The five outputs in the order they are written; the index is the value of OutputKind
// (output/outputs.h) of the same name.
enum class CliOutput { Tileset, Map, Palette, Image, TilesetBitmap };
constexpr int CliOutputCount = 5;

struct CliOptions
{
    std::string picture;               // the first picture
    std::vector<std::string> pictures; // every picture, in the order given
    // With several pictures, --weights PICTURE=FILE: the weights file of each picture (empty:
    // every level 0), in the order of pictures.
    std::vector<std::string> pictureWeights;
    std::string paletteFrom; // --palette-from FILE, empty when not given
    std::string basePrefix;  // --base PREFIX, empty when not given
    JobSettings job;
    std::string weightsFile;                           // empty: every level 0
    std::array<std::string, CliOutputCount> outputs{}; // empty: not written
    std::string outputPrefix;                          // -o's value, empty when not given
    std::string exportFile;      // --export FILE.c or FILE.s, empty when not given
    std::string exportBinPrefix; // --export-bin PREFIX, empty when not given
    GbaFormat gbaFormat;     // --map-layout, --compress, --tile-offset
    std::string depFile;     // --depfile FILE, empty when not given
    bool recommend = false;
    int threads = 0; // 0: one per core
    bool quiet = false;

    bool hasOutput() const;
};

enum class CliRequest { Run, Help, Version, UsageError };

struct CliParseResult
{
    CliRequest request = CliRequest::UsageError;
    CliOptions options;
    std::string error; // for UsageError: one line without the program name
};

// Parses the arguments that follow the program name.
CliParseResult parseCommandLine(const std::vector<std::string> &arguments);

// The text of --help and of --version.
std::string cliUsageText();
std::string cliVersionText();

// The name that a picture's own outputs take with several pictures: its file name without
// folder and extension ("art/sky.png" -> "sky").
std::string pictureBaseName(const std::string &fileName);
// With several pictures, the per-picture outputs of -o PREFIX: PREFIX.BASE.map.bin and
// PREFIX.BASE.bmp for CliOutput::Map and CliOutput::Image.
std::string pictureOutputName(CliOutput output, const std::string &prefix,
                              const std::string &baseName);

// The names -o PREFIX gives the outputs: PREFIX.tiles.bin, PREFIX.map.bin, PREFIX.pal.bin,
// PREFIX.bmp, PREFIX.tiles.bmp.
std::string prefixedOutputName(CliOutput output, const std::string &prefix);

// A file name as messages show it: as given, or between double quotes with its control
// characters escaped when it has any (a newline would split the message's line, an escape
// sequence would reach the terminal).
std::string shownName(const std::string &fileName);
// An option value or name as messages show it: between single quotes when it needs no escape
// ('8bit'), else as shownName quotes it ("8bit\nX").
std::string quotedValue(std::string_view value);

// Value parsers, public for their tests. A count is a decimal whole number; values beyond
// 32 bits read as the largest 32-bit number. A colour is RRGGBB in hexadecimal (a leading '#'
// is allowed) and comes back as the platform colour value R + 256 G + 65536 B.
bool parseCount(const std::string &text, uint32_t &value, std::string &error);
bool parseColor(const std::string &text, uint32_t &color, std::string &error);
