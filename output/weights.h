// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers
//
// The enhancement-level file (brickweave-cli's --weights, the windows' Load and Save
// Enhancement Levels): one line of text per row of picture cells, top row first, one digit 0-7
// per cell. Blank lines, a final newline, CRLF line ends and a leading UTF-8 byte order mark are
// accepted; anything else is refused with a message that names the line and the shape the
// picture needs.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct WeightsResult
{
    std::vector<uint8_t> levels; // tilesAcross * tilesDown levels, row-major; empty on error
    std::string error;           // empty when the file was accepted

    bool ok() const { return error.empty(); }
};

// Reads the levels of a picture of tilesAcross x tilesDown cells from the file's bytes. Any
// bytes are safe to pass. The error text does not name the file; the caller puts it in front.
WeightsResult parseWeights(std::string_view bytes, int tilesAcross, int tilesDown);

// The file's text for the levels of a picture of tilesAcross x tilesDown cells (levels
// row-major, each 0-7): one line of digits per row of cells, each line ending in a newline.
std::string formatWeights(const std::vector<uint8_t> &levels, int tilesAcross, int tilesDown);
