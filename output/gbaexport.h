// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers
//
// Exporting a finished job for a GBA program: the one entry point of the windows' Export for
// GBA command and of the command line's --export and --export-bin.
#pragma once

#include "engine/vectorquant.h"
#include "output/gbaformat.h"

#include <optional>
#include <string>
#include <vector>

// C: FILE.c and its header FILE.h. Assembler: FILE.s (or FILE.S, for the preprocessor) and the
// same header. Binary: the three
// native files PREFIX-tiles.bin, PREFIX-map.bin and PREFIX-pal.bin without any header of ours
// (compressed streams keep the BIOS's own).
enum class GbaExportForm { CSource, Assembler, Binary };

// The form that the command line's --export takes from the name: ".c" C, ".s" or ".S"
// assembler.
std::optional<GbaExportForm> gbaSourceFormOf(const std::string &fileName);

// The files that exportForGba writes, in the order it writes them. For the source forms the
// header is fileName with its last suffix replaced by ".h" (".h" appended when it has none).
std::vector<std::string> gbaExportFileNames(GbaExportForm form, const std::string &fileName);

// Why the name cannot be exported under, or empty: the source forms need a symbol that is a C
// identifier, or without one a base name that gives array names, and a C source a header name
// that a plain #include "..." can hold.
std::string gbaExportNameError(GbaExportForm form, const std::string &fileName,
                               const std::string &symbol = std::string());

// The arrays' prefix that a source's file name gives: its base name made safe for C
// ("out/level.c" -> "level"); empty when it gives none.
std::string gbaExportSymbol(const std::string &fileName);

struct GbaExportResult
{
    std::vector<std::string> written; // the files, in the order they were written
    std::string warning;              // the VRAM warning of gbaVramWarning, or empty
};

// Builds every file first, then saves them atomically and together: a source before its header,
// and none unless all were written. Throws GbaLimitError before anything is written; SaveError
// when a file cannot be saved, also for a state without a finished job and for a name of
// gbaExportNameError. The arrays' names start with format.symbol, or when it is empty with the
// file's gbaSymbolName.
GbaExportResult exportForGba(const VectorQuant &vq, GbaExportForm form, const GbaFormat &format,
                             const std::string &fileName);
