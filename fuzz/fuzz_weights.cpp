// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers
//
// Any bytes as a weights file for a picture whose size comes from the first two bytes: the
// parser must accept exactly the files of the right shape and explain every refusal.
//
// Input layout: byte 0 the cells across, byte 1 the cells down (each value % 70 - 2, so that
// shapes without cells are tried too), the rest is the file.

#include "output/weights.h"

#include <cstdio>
#include <cstdlib>

namespace {

[[noreturn]] void finding(const char *what)
{
    std::fprintf(stderr, "fuzz_weights: %s\n", what);
    std::abort();
}

// What the parser should decide, written the slow and obvious way: lines split at '\n' with one
// '\r' dropped from the end, blank lines (spaces and tabs only) skipped, one BOM skipped.
bool acceptable(std::string_view bytes, int across, int down)
{
    if (across < 1 || down < 1)
        return false;
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF")
        bytes.remove_prefix(3);
    int rows = 0;
    size_t start = 0;
    while (start < bytes.size()) {
        size_t end = bytes.find('\n', start);
        if (end == std::string_view::npos)
            end = bytes.size();
        std::string_view line = bytes.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.find_first_not_of(" \t") == std::string_view::npos)
            continue;
        if (line.size() != size_t(across) ||
            line.find_first_not_of("01234567") != std::string_view::npos)
            return false;
        ++rows;
    }
    return rows == down;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    const int across = data[0] % 70 - 2;
    const int down = data[1] % 70 - 2;
    const std::string_view bytes(reinterpret_cast<const char *>(data + 2), size - 2);

    const WeightsResult result = parseWeights(bytes, across, down);
    if (result.ok() != acceptable(bytes, across, down))
        finding(result.ok() ? "a file of the wrong shape was accepted"
                            : "a file of the right shape was refused");
    if (result.ok()) {
        if (result.levels.size() != size_t(across) * size_t(down))
            finding("the levels do not cover the picture");
        for (uint8_t level : result.levels) {
            if (level > 7)
                finding("a level above 7");
        }
    } else if (!result.levels.empty()) {
        finding("levels came back with an error");
    } else if (result.error.find('\n') != std::string::npos || result.error.size() > 400) {
        // The message is one line of a terminal: it must not carry the file's bytes along.
        finding("the error text is not one short line");
    }
    return 0;
}
