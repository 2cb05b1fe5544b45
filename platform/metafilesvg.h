// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers
//
// Windows metafiles converted to SVG documents, which QtSvg then draws. Kept free of Qt: the
// metafile libraries' headers define macros (U8, U16, U32) that break Qt's own headers, so each
// converter lives in a source file of its own that includes no Qt.
#pragma once

#include <cstddef>
#include <string>

struct MetafileSvg
{
    std::string svg;
    // The metafile's own size in pixels at 96 dots per inch.
    int width = 0;
    int height = 0;
    // Where the SVG's own area (drawn at its own size) goes in that picture.
    double x = 0;
    double y = 0;
};

// Each returns false, with a short reason in plain words in error, when the data do not convert.
bool wmfToSvg(const unsigned char *data, std::size_t size, MetafileSvg &out, std::string &error);
bool emfToSvg(const unsigned char *data, std::size_t size, MetafileSvg &out, std::string &error);
