// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers
//
// The first byte of a fuzz_picture input picks the input file's suffix from this table (modulo
// its length): the loader takes the suffix as a hint, and formats without a signature need it.
// The seed corpus writes the index of each picture's own suffix. Append only: the committed
// seeds hold indices into this table.
#pragma once

#include <cstddef>
#include <cstring>

inline constexpr const char *PictureSuffixes[] = {
    "",     "bmp",  "png", "gif",  "jpg", "ico",  "cur", "ppm",  "pgm",
    "pbm",  "xbm",  "xpm", "tga",  "tif", "webp", "svg", "wmf",  "emf",
    "icns", "wbmp", "mng", "svgz", "txt", "JPEG", "dib", "jpeg", "tiff",
};
inline constexpr size_t PictureSuffixCount = sizeof PictureSuffixes / sizeof PictureSuffixes[0];

inline unsigned char pictureSuffixIndex(const char *suffix)
{
    for (size_t i = 0; i < PictureSuffixCount; ++i) {
        if (std::strcmp(PictureSuffixes[i], suffix) == 0)
            return static_cast<unsigned char>(i);
    }
    return 0;
}
