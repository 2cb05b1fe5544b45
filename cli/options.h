// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers
//
// The command line of brickweave-cli: what the user asked for, or why the request is refused.
// Parsing touches no file; the picture and the weights are read later.
#pragma once

#include "engine/job.h"
#include "output/gbaformat.h"

#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>

// The five outputs in the order they are written; the index is the value of OutputKind
// (output/outputs.h) of the same name.
enum class CliOutput { Tileset, Map, Palette, Image, TilesetBitmap };
constexpr int CliOutputCount = 5;

struct CliOptions
{
    QString picture;
    JobSettings job;
    QString weightsFile;                           // empty: every level 0
    std::array<QString, CliOutputCount> outputs{}; // empty: not written
    QString outputPrefix;                          // -o's value, empty when not given
    QString exportFile;      // --export FILE.c or FILE.s, empty when not given
    QString exportBinPrefix; // --export-bin PREFIX, empty when not given
    GbaFormat gbaFormat;     // --map-layout, --compress, --tile-offset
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
    QString error; // for UsageError: one line without the program name
};

// Parses the arguments that follow the program name.
CliParseResult parseCommandLine(const QStringList &arguments);

// The text of --help and of --version.
QString cliUsageText();
QString cliVersionText();

// The names -o PREFIX gives the outputs: PREFIX.tiles.bin, PREFIX.map.bin, PREFIX.pal.bin,
// PREFIX.bmp, PREFIX.tiles.bmp.
QString prefixedOutputName(CliOutput output, const QString &prefix);

// A file name as messages show it: as given, or between double quotes with its control
// characters escaped when it has any (a newline would split the message's line, an escape
// sequence would reach the terminal).
QString shownName(const QString &fileName);

// Value parsers, public for their tests. A count is a decimal whole number; values beyond
// 32 bits read as the largest 32-bit number. A colour is RRGGBB in hexadecimal (a leading '#'
// is allowed) and comes back as the platform colour value R + 256 G + 65536 B.
bool parseCount(const QString &text, uint32_t &value, QString &error);
bool parseColor(const QString &text, uint32_t &color, QString &error);
