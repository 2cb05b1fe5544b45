// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers
//
// The files that give brickweave-cli a palette or an earlier result: this program's raw palette
// and tileset files, JASC (.pal) and GIMP (.gpl) palettes. A picture given as a palette is read
// by the caller and handed over as its colours. Any bytes are safe to pass; the error texts do
// not name the file, the caller puts its name in front.
#pragma once

#include "engine/givenpalette.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// A palette file's colours: a raw palette of this program (its count, then 15-bit words), a
// JASC palette ("JASC-PAL", "0100", the count, then "R G B" lines) or a GIMP palette ("GIMP
// Palette", optional Name: and Columns: lines and # comments, then "R G B name" lines). Colours
// of 8 bits a channel keep their top five bits. false with the reason in error; more than 256
// colours, none, and a damaged file are refused.
bool parsePaletteFile(std::string_view bytes, GivenPalette &palette, std::string &error);

// The distinct colours of a picture (15-bit words, row by row) in the order they first appear;
// false when it has more than 256.
bool paletteOfPicture(const std::vector<uint16_t> &words, GivenPalette &palette,
                      std::string &error);

// A raw tileset of this program: its count, then the tiles at 8 bits a pixel, or at 4 (two a
// byte, the left one low) when fourBit. The pixels' palette indices go to Flag, their colours
// are left black. false with the reason when the size does not match the count.
bool parseTilesetFile(std::string_view bytes, bool fourBit, std::vector<TVQTile> &tiles,
                      std::string &error);
