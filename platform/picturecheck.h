// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers
//
// Picture files whose data ends before the picture does: a download cut short, a copy onto a
// full disk. Qt's BMP, JPEG, GIF, TGA and XBM readers fill what is missing with black or grey and
// report success, and libpng allocates whatever a chunk's length field claims before it finds
// that the bytes are not there. These checks walk the file's own structure instead, which costs
// a fraction of decoding it.
#pragma once

#include <cstddef>
#include <string_view>

// Whether the picture in the size bytes at data, which the reader for format ("bmp", "gif",
// "jpeg", "png", "tga", "xbm") is about to decode, ends before the data its structure declares.
// False for other formats and wherever the structure is one the check does not know; the
// decoder then judges. picturecheckdevice.h checks a file that Qt reads.
bool pictureDataEndsEarly(const unsigned char *data, size_t size, std::string_view format);
