// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers

#include "cli/palettefile.h"

#include "engine/distances.h"

#include <algorithm>
#include <charconv>

namespace {

// Builds the value from the highest byte down, so the file's low byte comes first: 02 01 00 00
// reads as 258. The cast to uint8_t keeps a byte above 127 from being sign-extended. Callers check
// that four bytes exist.
uint32_t readU32(std::string_view bytes, size_t at)
{
    uint32_t v = 0;
    for (int k = 3; k >= 0; --k)
        v = v << 8 | uint8_t(bytes[at + size_t(k)]);
    return v;
}

// Keeps the top five bits of each channel before expanding them, so values that differ only in the
// low three bits, such as 248 and 255, become the same colour. Duplicates still take their own
// entry. There is no bounds check here: callers must make sure that count is below PaletteSize.
void addColor(GivenPalette &palette, uint8_t r, uint8_t g, uint8_t b)
{
    TVQPixel p{uint8_t(r & 0xF8), uint8_t(g & 0xF8), uint8_t(b & 0xF8), 0};
    Expand5To8(p);
    p.Flag = 0;
    palette.colors[palette.count++] = p;
}

// The lines of a text file, line ends LF or CR LF, a byte order mark skipped.
std::vector<std::string_view> linesOf(std::string_view text)
{
    if (text.starts_with("\xEF\xBB\xBF"))
        text.remove_prefix(3);
    // The lines are views into the caller's text, which must outlive them. A final line end adds
    // no empty line.
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        lines.push_back(line);
        // Without this exit, npos + 1 would wrap to 0, remove nothing and loop forever.
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

// Leading whole numbers of a line separated by spaces or tabs; the rest (a GIMP colour's name)
// is ignored.
std::vector<long> numbersOf(std::string_view line, size_t wanted)
{
    std::vector<long> numbers;
    const char *p = line.data();
    const char *end = line.data() + line.size();
    while (numbers.size() < wanted) {
        while (p < end && (*p == ' ' || *p == '\t'))
            ++p;
        long v = 0;
        const auto [next, ec] = std::from_chars(p, end, v);
        // A number must end at a blank or the line's end, so "12abc" gives nothing. The result can
        // be shorter than wanted, and callers test its size.
        if (ec != std::errc() || (next < end && *next != ' ' && *next != '\t'))
            break;
        numbers.push_back(v);
        p = next;
    }
    return numbers;
}

// "R G B" on line n (counting from 1) into the palette, or false with the reason.
bool colorLine(std::string_view line, size_t n, GivenPalette &palette, std::string &error)
{
    const std::vector<long> rgb = numbersOf(line, 3);
    // The range is tested before the narrowing to uint8_t, which would turn 256 into 0.
    if (rgb.size() < 3 ||
        std::any_of(rgb.begin(), rgb.end(), [](long v) { return v < 0 || v > 255; })) {
        error = "line " + std::to_string(n) + " is not a colour of three numbers 0-255";
        return false;
    }
    // Matters for GIMP files, which declare no count; parseJasc has already limited its own.
    if (palette.count == PaletteSize) {
        error = "it holds more than 256 colours";
        return false;
    }
    addColor(palette, uint8_t(rgb[0]), uint8_t(rgb[1]), uint8_t(rgb[2]));
    return true;
}

// The caller has already matched the first line. Lines after the declared number of colours are
// ignored.
bool parseJasc(const std::vector<std::string_view> &lines, GivenPalette &palette,
               std::string &error)
{
    const std::vector<long> count = lines.size() > 2 ? numbersOf(lines[2], 1) : std::vector<long>{};
    if (lines.size() < 3 || lines[1] != "0100" || count.size() != 1 || count[0] < 1) {
        error = "the JASC palette's header is damaged (it needs JASC-PAL, 0100 and the count)";
        return false;
    }
    if (count[0] > PaletteSize) {
        error = "it holds " + std::to_string(count[0]) + " colours, more than 256";
        return false;
    }
    if (lines.size() < 3 + size_t(count[0])) {
        error = "it ends after " + std::to_string(lines.size() - 3) + " of its " +
                std::to_string(count[0]) + " colours";
        return false;
    }
    for (size_t i = 0; i < size_t(count[0]); ++i) {
        if (!colorLine(lines[3 + i], 4 + i, palette, error))
            return false;
    }
    return true;
}

// Blank lines and comments may stand anywhere after the heading. A file without colours succeeds
// here and is refused by the caller's count test.
bool parseGimp(const std::vector<std::string_view> &lines, GivenPalette &palette,
               std::string &error)
{
    for (size_t i = 1; i < lines.size(); ++i) {
        const std::string_view line = lines[i];
        const size_t start = line.find_first_not_of(" \t");
        if (start == std::string_view::npos || line[start] == '#' || line.starts_with("Name:") ||
            line.starts_with("Columns:"))
            continue;
        if (!colorLine(line, i + 1, palette, error))
            return false;
    }
    return true;
}

} // namespace

// Tells the format by the first line and falls back to the raw form. On failure the palette may
// already hold some colours, so use it only when the result is true.
bool parsePaletteFile(std::string_view bytes, GivenPalette &palette, std::string &error)
{
    palette = GivenPalette{};
    // Only the heading is needed to choose a format, so a large binary file is not split whole;
    // the text parsers split all the bytes again.
    const std::vector<std::string_view> lines = linesOf(bytes.substr(0, 64 * 1024));
    if (!lines.empty() && lines[0] == "JASC-PAL") {
        if (!parseJasc(linesOf(bytes), palette, error))
            return false;
    } else if (!lines.empty() && lines[0].starts_with("GIMP Palette")) {
        if (!parseGimp(linesOf(bytes), palette, error))
            return false;
    } else {
        // This program's raw palette: the count, then the words padded to 32 bits.
        const uint32_t count = bytes.size() >= 4 ? readU32(bytes, 0) : 0;
        // The size must match exactly, padding included: 3 colours take 6 bytes, padded to 8, so
        // the file has 12.
        if (bytes.size() < 4 || count > PaletteSize ||
            bytes.size() != 4 + ((2 * size_t(count) + 3) & ~size_t(3))) {
            error = "it is neither a palette of this program (a count, then as many 15-bit "
                    "colours) nor a JASC (.pal) or GIMP (.gpl) palette, nor a picture";
            return false;
        }
        for (uint32_t i = 0; i < count; ++i) {
            const uint16_t w = uint16_t(uint8_t(bytes[4 + 2 * i]) | uint8_t(bytes[5 + 2 * i]) << 8);
            // Red sits in the low five bits here, then green, then blue: 0x001F gives red 248
            // before expansion. Bit 15 is ignored.
            addColor(palette, uint8_t((w & 0x1F) << 3), uint8_t(((w >> 5) & 0x1F) << 3),
                     uint8_t(((w >> 10) & 0x1F) << 3));
        }
    }
    if (palette.count == 0) {
        error = "it holds no colour";
        return false;
    }
    return true;
}

// Collects the distinct colours in order of first appearance. No words at all give true and an
// empty palette.
bool paletteOfPicture(const std::vector<uint16_t> &words, GivenPalette &palette, std::string &error)
{
    palette = GivenPalette{};
    std::vector<bool> seen(32768, false);
    for (const uint16_t w : words) {
        const uint16_t c = w & 0x7FFF;
        if (seen[c])
            continue;
        seen[c] = true;
        // Tested only for a new colour, so repeats after the 256th distinct one still pass.
        if (palette.count == PaletteSize) {
            error = "the picture has more than 256 colours; a picture given as a palette has at "
                    "most 256";
            return false;
        }
        // These words hold red in the high bits, the reverse of the raw palette file: 0x7C00 is
        // red here and blue there.
        addColor(palette, uint8_t((c >> 7) & 0xF8), uint8_t((c >> 2) & 0xF8),
                 uint8_t((c << 3) & 0xF8));
    }
    return true;
}

bool parseTilesetFile(std::string_view bytes, bool fourBit, std::vector<TVQTile> &tiles,
                      std::string &error)
{
    const size_t tileBytes = fourBit ? 32 : 64;
    const uint32_t count = bytes.size() >= 4 ? readU32(bytes, 0) : 0;
    // The count must agree with the size, which also limits the allocation below to what the file
    // really holds. On failure tiles is left as it was.
    if (bytes.size() < 4 || (bytes.size() - 4) % tileBytes != 0 ||
        (bytes.size() - 4) / tileBytes != count) {
        const size_t other = fourBit ? 64 : 32;
        // Two 8-bit tiles make 132 bytes. Read as 4-bit, the 128 data bytes would be 4 tiles, not
        // 2, but they fit 2 tiles of 64, so the message can name the mode.
        const bool otherMode = bytes.size() >= 4 && (bytes.size() - 4) == size_t(count) * other;
        error = otherMode ? std::string("it holds ") + (fourBit ? "8-bit" : "4-bit") +
                                " tiles; convert in the mode the earlier result was made in"
                          : "it is not a tileset of this program (a count, then " +
                                std::to_string(tileBytes) + " bytes a tile)";
        return false;
    }
    tiles.assign(count, TVQTile{});
    for (uint32_t t = 0; t < count; ++t) {
        const std::string_view tile = bytes.substr(4 + t * tileBytes, tileBytes);
        for (int k = 0; k < TilePixels; ++k) {
            const uint8_t b = uint8_t(tile[fourBit ? size_t(k / 2) : size_t(k)]);
            // The pixel's palette index goes into Flag; no colour is set here. In 4-bit tiles the
            // low half is the earlier pixel: 0x21 gives 1, then 2.
            tiles[t][size_t(k)].Flag = fourBit ? uint8_t(k % 2 ? b >> 4 : b & 0x0F) : b;
        }
    }
    return true;
}
