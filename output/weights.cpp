// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers

#include "output/weights.h"

#include <algorithm>
#include <cstdio>

namespace {

constexpr std::string_view Utf8Bom = "\xEF\xBB\xBF";

std::string plural(long long n, const char *one, const char *many)
{
    return std::to_string(n) + ' ' + (n == 1 ? one : many);
}

// Every refusal that depends on the picture's size ends with this text; a 1 x 2 picture gives
// "expected 1 digit 0-7 per line, 2 lines".
std::string expectedShape(int tilesAcross, int tilesDown)
{
    return "expected " + plural(tilesAcross, "digit", "digits") + " 0-7 per line, " +
           plural(tilesDown, "line", "lines");
}

// A byte as the user would recognise it: the character itself when printable, else its code.
std::string describeByte(unsigned char c)
{
    // The range is plain ASCII, so each byte of a multi-byte UTF-8 character is shown as a code,
    // such as "byte 0xC3".
    if (c >= 0x20 && c < 0x7F)
        return std::string("'") + char(c) + "'";
    char code[8];
    std::snprintf(code, sizeof code, "0x%02X", unsigned(c));
    return std::string("byte ") + code;
}

bool isBlank(std::string_view line)
{
    for (char c : line) {
        if (c != ' ' && c != '\t')
            return false;
    }
    return true;
}

// Starting from a fresh result leaves levels empty, so rows already read before the error are
// dropped.
WeightsResult failure(std::string message)
{
    WeightsResult result;
    result.error = std::move(message);
    return result;
}

} // namespace

WeightsResult parseWeights(std::string_view bytes, int tilesAcross, int tilesDown)
{
    // Must come before the casts to size_t below, which would turn a negative count into a huge
    // one.
    if (tilesAcross < 1 || tilesDown < 1)
        return failure("the picture has no cells to weight");

    if (bytes.substr(0, Utf8Bom.size()) == Utf8Bom)
        bytes.remove_prefix(Utf8Bom.size());

    const std::string shape = expectedShape(tilesAcross, tilesDown);
    WeightsResult result;
    result.levels.reserve(size_t(tilesAcross) * size_t(tilesDown));
    // Counts blank lines too, so messages give the line's place in the file; rows counts only
    // lines with cells.
    long long lineNumber = 0;
    int rows = 0;
    while (!bytes.empty()) {
        ++lineNumber;
        const size_t end = bytes.find('\n');
        std::string_view line = bytes.substr(0, end);
        // Without a final newline the rest of the bytes is the last line; otherwise the newline
        // goes too, so each pass shortens bytes.
        bytes.remove_prefix(end == std::string_view::npos ? bytes.size() : end + 1);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (isBlank(line))
            continue;

        const std::string where = "line " + std::to_string(lineNumber);
        // Tested after the blank-line skip, so blank lines after the last row still pass.
        if (rows == tilesDown)
            return failure(where + " is one line too many; " + shape);
        // Runs before the length check so that a stray character is named by its column: "01 2" is
        // refused at column 3 for the space, whatever the width.
        for (size_t i = 0; i < line.size(); ++i) {
            const unsigned char c = static_cast<unsigned char>(line[i]);
            if (c < '0' || c > '7') {
                return failure(where + ", column " + std::to_string(i + 1) + ": " +
                               describeByte(c) + " is not a digit 0-7; " + shape);
            }
        }
        if (line.size() != size_t(tilesAcross)) {
            return failure(where + " has " +
                           plural(static_cast<long long>(line.size()), "cell", "cells") + "; " +
                           shape);
        }
        for (char c : line)
            result.levels.push_back(uint8_t(c - '0'));
        ++rows;
    }
    if (rows < tilesDown)
        return failure("the file has " + plural(rows, "line", "lines") + " of cells; " + shape);
    return result;
}

std::string formatWeights(const std::vector<uint8_t> &levels, int tilesAcross, int tilesDown)
{
    std::string text;
    text.reserve(size_t(std::max(0, tilesAcross + 1)) * size_t(std::max(0, tilesDown)));
    for (int r = 0; r < tilesDown; ++r) {
        for (int c = 0; c < tilesAcross; ++c) {
            const size_t i = size_t(r) * size_t(tilesAcross) + size_t(c);
            // A missing level is written as 0 and one above 7 as 7, so the text keeps its shape.
            text += char('0' + (i < levels.size() ? std::min<int>(levels[i], 7) : 0));
        }
        text += '\n';
    }
    return text;
}
