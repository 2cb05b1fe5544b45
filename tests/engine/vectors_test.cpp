// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers
//
// Whole jobs on the reference pictures, compared pass by pass and byte by byte with the results
// kept in the vectors folder.

#include "engine/job.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

// A file that cannot be opened comes back as an empty vector, just like an empty file, so it is
// the size checks on the bitmap and result files that report it. Binary mode keeps line-end bytes
// from being translated.
std::vector<uint8_t> readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Least significant byte first: 10 27 00 00 in hex gives 10000. Nothing is range-checked, so the
// caller must know that four bytes exist from at onwards. Each byte is widened before the shift,
// because a high byte of 0x80 or more would not fit a signed int.
uint32_t le32(const std::vector<uint8_t> &b, size_t at)
{
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 |
           uint32_t(b[at + 3]) << 24;
}

// The reference pictures are uncompressed 24-bit bitmaps, rows bottom-up.
Raster15 readBitmap24(const std::string &path)
{
    const std::vector<uint8_t> b = readFile(path);
    // The two bitmap headers take 14 and 40 bytes, and the offset, width and height read below lie
    // inside them.
    EXPECT_GE(b.size(), 54u) << path;
    const int width = int(le32(b, 18));
    const int height = int(le32(b, 22));
    const size_t offset = le32(b, 10);
    // Bitmap rows are padded to a multiple of four bytes: a width of 10 needs 30 bytes, and (30 +
    // 3) & ~3 gives 32.
    const size_t stride = (size_t(width) * 3 + 3) & ~size_t(3);
    // The raster holds whole 8x8 tiles, so a width of 45 becomes 40. Stride and row position must
    // still use the uncropped width and height, or every row would be read from the wrong place.
    Raster15 raster(width & ~7, height & ~7);
    for (int y = 0; y < raster.height; ++y) {
        // Row 0 of the picture is the last one stored, so cropping drops rows at the picture's
        // bottom edge, not its top.
        const uint8_t *row = b.data() + offset + stride * size_t(height - 1 - y);
        for (int x = 0; x < raster.width; ++x) {
            // Bitmap pixels are stored blue, green, red. Each keeps its top five bits, with red
            // highest: red 255, green 128, blue 0 becomes 31 << 10 | 16 << 5, which is 0x7E00.
            const uint8_t bl = row[3 * x], g = row[3 * x + 1], r = row[3 * x + 2];
            raster.row(y)[x] = uint16_t((r >> 3) << 10 | (g >> 3) << 5 | (bl >> 3));
        }
    }
    return raster;
}

// One line of cases.txt. The name is also the folder holding the expected results, and picture and
// weights are paths below the vectors folder. Empty weights leave the engine's own tile weights in
// place.
struct Case
{
    std::string name;
    std::string picture;
    JobSettings settings;
    std::string weights;
};

std::string trim(const std::string &s)
{
    const auto a = s.find_first_not_of(" \t");
    const auto z = s.find_last_not_of(" \t\r");
    return a == std::string::npos ? std::string() : s.substr(a, z - a + 1);
}

// A line reads "name | picture | options". A missing list yields no cases, which the caller's
// count check catches. Options left out keep the JobSettings defaults, and unknown words are
// passed over silently.
std::vector<Case> readCases()
{
    std::vector<Case> cases;
    std::ifstream in(std::string(BKW_VECTORS_DIR) + "/cases.txt");
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::stringstream fields(line);
        std::string name, picture, options;
        std::getline(fields, name, '|');
        std::getline(fields, picture, '|');
        std::getline(fields, options);
        Case c{trim(name), trim(picture), JobSettings{}, {}};
        std::stringstream words(options);
        std::string w;
        while (words >> w) {
            std::string value;
            if (w == "--tiles" && words >> value)
                c.settings.numTiles = uint32_t(std::stoul(value));
            else if (w == "--colors" && words >> value)
                c.settings.numColors = uint32_t(std::stoul(value));
            else if (w == "--mode" && words >> value)
                c.settings.tileMode = value == "affine"      ? TileMode256Affine
                                      : value == "4bit-slow" ? TileMode16Slow
                                      : value == "4bit-fast" ? TileMode16Fast
                                                             : TileMode256;
            else if (w == "--reserve-blank")
                c.settings.reserveBlank = true;
            else if (w == "--dither")
                c.settings.dither = true;
            else if (w == "--background" && words >> value) {
                // Hexadecimal RRGGBB: ff8000 gives red 255, green 128, blue 0.
                const uint32_t rgb = uint32_t(std::stoul(value, nullptr, 16));
                c.settings.preserveBackground = true;
                c.settings.backgroundColor =
                    TVQPixel{uint8_t(rgb >> 16), uint8_t(rgb >> 8), uint8_t(rgb), 0};
            } else if (w == "--weights" && words >> value)
                c.weights = value;
        }
        cases.push_back(c);
    }
    return cases;
}

// The numbers of the summary, in the order they stand, keyed by name.
std::multimap<std::string, long long> summaryNumbers(const std::string &json,
                                                     std::vector<std::pair<std::string, long long>> &ordered)
{
    std::multimap<std::string, long long> numbers;
    // Only keys followed by an integer match, and nesting is ignored. Keys that occur once per
    // pass therefore repeat, and the caller needs the ordered list to tell the passes apart.
    const std::regex number("\"([a-z_]+)\":\\s*(-?[0-9]+)");
    for (auto it = std::sregex_iterator(json.begin(), json.end(), number); it != std::sregex_iterator(); ++it) {
        numbers.emplace((*it)[1], std::stoll((*it)[2]));
        ordered.emplace_back((*it)[1], std::stoll((*it)[2]));
    }
    return numbers;
}

std::vector<std::string> jsonStrings(const std::string &json, const std::string &key)
{
    std::vector<std::string> out;
    const auto at = json.find("\"" + key + "\"");
    if (at == std::string::npos)
        return out;
    // A backslash and the character after it are taken as a pair, so an escaped quote does not end
    // the string.
    const std::regex str("\"((?:[^\"\\\\]|\\\\.)*)\"");
    // The pass texts form an array that ends at the first closing bracket, so no text in it may
    // contain one. Any other key must have its value on its own line.
    const auto end = json.find(key == "pass_texts" ? "]" : "\n", at);
    // The 2 covers the quotes around the key, so the key itself is not collected as a value.
    const std::string part = json.substr(at + key.size() + 2, end - at - key.size() - 2);
    for (auto it = std::sregex_iterator(part.begin(), part.end(), str); it != std::sregex_iterator(); ++it) {
        std::string s = (*it)[1], u;
        for (size_t i = 0; i < s.size(); ++i) {
            if (s[i] == '\\' && i + 1 < s.size()) {
                const char e = s[++i];
                u += e == 't' ? '\t' : e == 'r' ? '\r' : e == 'n' ? '\n' : e;
            } else {
                u += s[i];
            }
        }
        out.push_back(u);
    }
    return out;
}

// Elapsed time differs from run to run, so a tab followed by 0:01:07 becomes a tab and 0:00:00.
// Only the actual texts pass through here; the stored ones must already hold zero times.
std::string withZeroTime(std::string text)
{
    return std::regex_replace(text, std::regex("\t[0-9]+:[0-9]{2}:[0-9]{2}"), "\t0:00:00");
}

TEST(ReferenceJobs, MatchPassByPassAndByteForByte)
{
    // Without the count check, an unreadable list would let the test pass with nothing compared.
    const std::vector<Case> cases = readCases();
    // Eight in the 256-colour modes, five in the 16-colour modes.
    ASSERT_EQ(cases.size(), 13u);
    const std::string dir = BKW_VECTORS_DIR;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        VectorQuant vq;
        vq.LoadTiles(readBitmap24(dir + "/" + c.picture));
        if (!c.weights.empty()) {
            std::ifstream in(dir + "/" + c.weights);
            std::string line;
            size_t cell = 0;
            // Each digit from 0 to 7 fills one cell in reading order, across line ends; other
            // characters only separate. More digits than cells makes at() throw.
            while (std::getline(in, line))
                for (char ch : line)
                    if (ch >= '0' && ch <= '7')
                        vq.VQSettings.TileWeights.at(cell++) = uint8_t(ch - '0');
        }
        const std::string json = [&] {
            const auto bytes = readFile(dir + "/" + c.name + "/summary.json");
            return std::string(bytes.begin(), bytes.end());
        }();
        std::vector<std::pair<std::string, long long>> ordered;
        const auto numbers = summaryNumbers(json, ordered);

        // Asked before the job runs, since the job works on this same object.
        EXPECT_EQ(vq.RecommendTileCount(), numbers.find("recommend_before")->second);

        JobObserver quiet;
        const JobResult result = RunConversionJob(vq, c.settings, quiet);
        ASSERT_EQ(result.outcome, JobOutcome::Done);
        EXPECT_EQ(vq.TotalWeight, numbers.find("total_weight")->second);

        // Tile passes, then palette passes, in the order the summary lists them.
        std::vector<long long> expectedTile, expectedPalette, actualTile, actualPalette;
        // Both kinds of pass share map_changes, reallocated and score. The first last_color marks
        // the switch, and is set before the value is stored so that it lands in the palette list.
        bool inPalette = false;
        for (const auto &[key, value] : ordered) {
            if (key == "last_color")
                inPalette = true;
            if (key == "tiles_used")
                break;
            if (key == "pass")
                continue;
            if (key == "last_tile" || key == "map_changes" || key == "reallocated" ||
                key == "score" || key == "progress_value" || key == "last_color")
                (inPalette ? expectedPalette : expectedTile).push_back(value);
        }
        // Fields must be appended in the summary's order. With five per tile pass, a difference at
        // index 7 is the second pass's reallocated count.
        for (const TilePassReport &p : result.tilePasses)
            actualTile.insert(actualTile.end(), {p.lastTile, p.mapChanges, p.reallocated, p.score,
                                                 p.progressValue});
        for (const PalettePassReport &p : result.palettePasses)
            actualPalette.insert(actualPalette.end(), {p.lastColor, p.mapChanges, p.reallocated, p.score});
        EXPECT_EQ(actualTile, expectedTile);
        EXPECT_EQ(actualPalette, expectedPalette);
        EXPECT_EQ(result.tilesUsed, numbers.find("tiles_used")->second);
        EXPECT_EQ(result.colorsBeforeMerge, numbers.find("colors_before_merge")->second);
        EXPECT_EQ(result.colorsUsed, numbers.find("colors_used")->second);

        const auto passTexts = jsonStrings(json, "pass_texts");
        // Stops here on a difference, since the loop indexes both lists together.
        ASSERT_EQ(passTexts.size(), result.tilePasses.size());
        for (size_t i = 0; i < passTexts.size(); ++i)
            EXPECT_EQ(withZeroTime(result.tilePasses[i].text), passTexts[i]);
        const auto doneText = jsonStrings(json, "done_text");
        ASSERT_EQ(doneText.size(), 1u);
        EXPECT_EQ(withZeroTime(result.doneText), doneText[0]);

        // The 16-colour modes' tiles: two pixels a byte, the left one in the low nibble, each
        // the index within the tile's palette.
        const TVQSettings &s = vq.VQSettings;
        const bool sixteen = isSixteenColorMode(s.TileMode);
        const size_t tileBytes = sixteen ? TilePixels / 2 : TilePixels;
        const auto tileset = readFile(dir + "/" + c.name + "/tileset.bin");
        // A four-byte tile count comes first, then the tiles.
        ASSERT_EQ(tileset.size(), 4 + tileBytes * size_t(s.NumTiles));
        EXPECT_EQ(le32(tileset, 0), s.NumTiles);
        size_t tileMismatches = 0;
        for (uint32_t t = 0; t < s.NumTiles; ++t) {
            for (int p = 0; p < TilePixels; ++p) {
                const uint8_t flag = s.Tileset[t][p].Flag;
                // Pixel 5 is in byte 2 and, being odd, in the high nibble, hence the shift by 4.
                // Only the low four bits of Flag are compared. Mismatches are counted so that a
                // bad tileset gives one failure, not thousands.
                if (sixteen)
                    tileMismatches += (tileset[4 + tileBytes * t + size_t(p / 2)] >> (4 * (p & 1)) &
                                       0x0F) != (flag & 0x0F);
                else
                    tileMismatches += tileset[4 + tileBytes * t + size_t(p)] != flag;
            }
        }
        EXPECT_EQ(tileMismatches, 0u);

        const auto map = readFile(dir + "/" + c.name + "/map.bin");
        // The entries start after eight leading bytes, which are not compared.
        ASSERT_EQ(map.size(), 8 + 4 * size_t(s.ImageTileCount));
        std::vector<uint32_t> expectedMap;
        for (int32_t i = 0; i < s.ImageTileCount; ++i)
            expectedMap.push_back(le32(map, 8 + 4 * size_t(i)));
        EXPECT_EQ(s.TileMap, expectedMap);

        const auto palette = readFile(dir + "/" + c.name + "/palette.bin");
        ASSERT_GE(palette.size(), 4u);
        ASSERT_EQ(le32(palette, 0), s.NumColors);
        for (uint32_t i = 0; i < s.NumColors; ++i) {
            const TVQPixel &e = s.Palette[i];
            // Here red is lowest, the reverse of the raster's order: pure red 255 gives 31. The
            // low three bits of each channel are dropped, so 248 and 255 compare equal.
            const uint16_t word = uint16_t((e.R >> 3) | (e.G >> 3) << 5 | (e.B >> 3) << 10);
            EXPECT_EQ(palette[4 + 2 * i] | palette[5 + 2 * i] << 8, word) << "entry " << i;
        }

        const auto idx = readFile(dir + "/" + c.name + "/image.idx");
        const int width = s.TilesAcross * 8;
        ASSERT_EQ(idx.size(), size_t(width) * size_t(s.TilesDown) * 8);
        size_t pixelMismatches = 0;
        // The file runs row by row over the whole image, while ImageTiles is grouped by tile. With
        // four tiles across, x 13 and y 10 is file position 333, and pixel 21 of tile 5.
        for (size_t y = 0; y < size_t(s.TilesDown) * 8; ++y)
            for (int x = 0; x < width; ++x)
                pixelMismatches += idx[y * width + x] !=
                                   s.ImageTiles[(y / 8) * s.TilesAcross + x / 8][(y % 8) * 8 + x % 8].Flag;
        EXPECT_EQ(pixelMismatches, 0u);
    }
}

} // namespace
