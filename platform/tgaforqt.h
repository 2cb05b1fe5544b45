// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers
//
// TGA files in the one form that Qt's reader takes: uncompressed true colour (image type 2) of
// 16, 24 or 32 bits a pixel, ending in the footer of version 2 of the format. Run-length encoded
// true colour (type 10) and files without the footer (version 1) are rewritten into that form,
// so that Qt's reader decodes every TGA picture the same way; nothing here decides a colour.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct TgaForQt
{
    enum class Result {
        AsItIs,    // Qt's form already, or no TGA of a kind rewritten here: Qt's reader judges
        Rewritten, // bytes holds the file in Qt's form
        Damaged,   // the pixels end before the file does
        TooLarge,  // width x height is no size a job takes; nothing was decoded
        NotRead,   // a colour-mapped or grey TGA, which Qt's reader does not read
    };
    Result result = Result::AsItIs;
    std::string bytes;
    int64_t width = 0;
    int64_t height = 0;
};

// The TGA file held in file, in Qt's form where it is not already. Throws std::bad_alloc.
TgaForQt tgaForQt(std::string_view file);
