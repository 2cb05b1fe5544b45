// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers

#include "output/gbalayers.h"

#include "output/gbasource.h"
#include "output/savefile.h"

#include <algorithm>
#include <stdexcept>

namespace {

std::string mapSymbol(const std::string &name, const std::string &baseName)
{
    return name + "Map_" + gbaSymbolName(baseName);
}

std::vector<uint8_t> textBytes(const std::string &text)
{
    return std::vector<uint8_t>(text.begin(), text.end());
}

// The map of one picture in the header: its array and the figures a program sets its
// background up from, as constants that start with constants ("LEVEL_MAP_SKY_").
std::string mapDeclarations(const std::string &symbol, const std::string &constants,
                            const GbaExportData &map)
{
    const auto n = [](int64_t v) { return std::to_string(v); };
    std::string h = gbaDefineText(symbol + "Len", n(int64_t(map.map.size())), "bytes as stored");
    h += "extern const unsigned short " + symbol + "[" + symbol + "Len / 2];\n";
    h += gbaDefineText(constants + "WIDTH", n(map.widthPixels), "pixels");
    h += gbaDefineText(constants + "HEIGHT", n(map.heightPixels), "pixels");
    h += gbaDefineText(constants + "MAP_WIDTH", n(map.mapShape.width), "entries");
    h += gbaDefineText(constants + "MAP_HEIGHT", n(map.mapShape.height), "entries");
    h += gbaDefineText(constants + "SCREEN_SIZE", n(map.mapShape.screenSize),
                       "BGxCNT bits 14-15; -1: no screen holds the map");
    h += gbaDefineText(constants + "COMPRESSION", gbaStreamTypeText(map.compression.map, map.map),
                       GbaStreamTypesComment);
    return h;
}

// One map array in the form of the source.
std::string mapArrayText(const std::string &symbol, const GbaExportData &map, GbaExportForm form)
{
    return form == GbaExportForm::Assembler ? gbaAssemblerArrayText(symbol, 2, map.map)
                                            : gbaCArrayText(symbol, "unsigned short", 2, map.map);
}

} // namespace

std::vector<std::string> gbaLayersFileNames(GbaExportForm form, const std::string &fileName,
                                            const std::vector<std::string> &baseNames)
{
    if (form != GbaExportForm::Binary)
        return gbaExportFileNames(form, fileName);
    std::vector<std::string> names{fileName + "-tiles.bin", fileName + "-pal.bin"};
    for (const std::string &base : baseNames)
        names.push_back(fileName + "-" + base + "-map.bin");
    return names;
}

std::string gbaLayersNameError(GbaExportForm form, const std::string &fileName,
                               const std::vector<std::string> &baseNames)
{
    const std::string why = gbaExportNameError(form, fileName);
    if (!why.empty() || form == GbaExportForm::Binary)
        return why;
    for (size_t i = 0; i < baseNames.size(); ++i) {
        for (size_t j = 0; j < i; ++j) {
            if (gbaSymbolName(baseNames[i]) == gbaSymbolName(baseNames[j]))
                return "the pictures " + baseNames[j] + " and " + baseNames[i] +
                       " give the same array name " +
                       mapSymbol(gbaExportSymbol(fileName), baseNames[i]) + "; rename one of them";
        }
    }
    return std::string();
}

std::string gbaLayersHeaderText(const std::string &name, const GbaLayersData &data)
{
    const GbaExportData &d = data.shared;
    const auto n = [](int64_t v) { return std::to_string(v); };
    const std::string guard = "BKW_EXPORT_" + name + "_H";
    std::string h = "// " + name + ": Game Boy Advance backgrounds written by Brickweave, " +
                    n(int64_t(data.maps.size())) + " maps over one tileset and one palette.\n";
    h += "// " + n(d.bpp) + "-bit tiles; " +
         (d.affine ? "affine maps (one byte an entry)" : "text maps (16-bit entries)") +
         (d.flat ? ", flat (width x height entries row by row)" : "") + ".\n";
    h +=
        "// Plain data is copied to VRAM as it is. Compressed data starts with the BIOS header\n"
        "// (type byte, then the decoded size in 24 bits) and decodes straight to VRAM or palette\n"
        "// RAM with SWI 0x12 (LZ77), SWI 0x15 (RLE) or SWI 0x13 (Huffman).\n";
    h += "#ifndef " + guard + "\n#define " + guard + "\n\n";
    h += "#ifdef __cplusplus\nextern \"C\" {\n#endif\n\n";
    h += gbaDefineText(name + "TilesLen", n(int64_t(d.tiles.size())), "bytes as stored");
    h += "extern const unsigned int " + name + "Tiles[" + name + "TilesLen / 4];\n";
    h += gbaDefineText(name + "PalLen", n(int64_t(d.palette.size())), "bytes");
    h += "extern const unsigned short " + name + "Pal[" + name + "PalLen / 2];\n";
    const std::string c = gbaConstantPrefix(name);
    h += gbaDefineText(c + "TILE_COUNT", n(d.tileCount), "tiles in the tile data");
    h +=
        gbaDefineText(c + "TILE_OFFSET", n(d.tileOffset), "added to every tile number in the maps");
    h += gbaDefineText(c + "BPP", n(d.bpp), "bits a pixel of the tiles");
    h += gbaDefineText(c + "AFFINE", d.affine ? "1" : "0", "1: one-byte affine map entries");
    h += gbaDefineText(c + "MAP_FLAT", d.flat ? "1" : "0", "1: width x height entries row by row");
    h += gbaDefineText(c + "TILES_COMPRESSION", gbaStreamTypeText(d.compression.tiles, d.tiles),
                       GbaStreamTypesComment);
    h += gbaDefineText(c + "PAL_COMPRESSION", gbaStreamTypeText(d.compression.palette, d.palette),
                       GbaStreamTypesComment);
    if (d.bpp == 4)
        h += gbaDefineText(c + "PAL_BANK", n(d.paletteBank),
                           "the bank that the palette is copied to in palette RAM");
    for (size_t i = 0; i < data.maps.size(); ++i) {
        h += '\n';
        // levelMap_sky: LEVEL_MAP_SKY_...
        const std::string base = data.mapNames[i].substr(name.size() + 4);
        h += mapDeclarations(data.mapNames[i], gbaConstantPrefix(name + "_MAP_" + base),
                             data.maps[i]);
    }
    h += "\n#ifdef __cplusplus\n}\n#endif\n\n#endif\n";
    return h;
}

std::string gbaLayersSourceText(const std::string &name, const std::string &headerName,
                                const GbaLayersData &data, GbaExportForm form)
{
    const bool assembler = form == GbaExportForm::Assembler;
    std::string text = std::string(assembler ? "@ " : "// ") + name +
                       ": Game Boy Advance backgrounds written by Brickweave.\n";
    if (assembler) {
        text += "\n    .section .rodata\n";
        text += gbaAssemblerArrayText(name + "Tiles", 4, data.shared.tiles);
        text += gbaAssemblerArrayText(name + "Pal", 2, data.shared.palette);
    } else {
        text += "#include \"" + headerName + "\"\n";
        text += gbaCArrayText(name + "Tiles", "unsigned int", 4, data.shared.tiles);
        text += gbaCArrayText(name + "Pal", "unsigned short", 2, data.shared.palette);
    }
    for (size_t i = 0; i < data.maps.size(); ++i)
        text += mapArrayText(data.mapNames[i], data.maps[i], form);
    return text;
}

GbaExportResult exportLayersForGba(const std::vector<GbaLayer> &layers, GbaExportForm form,
                                   const GbaFormat &format, const std::string &fileName)
{
    std::vector<std::string> baseNames;
    for (const GbaLayer &layer : layers)
        baseNames.push_back(layer.baseName);
    const std::string nameError = gbaLayersNameError(form, fileName, baseNames);
    if (!nameError.empty())
        throw SaveError(fileName, nameError);
    if (layers.empty())
        throw SaveError(fileName, "there is no picture to export");

    const std::string name = format.symbol.empty() ? gbaExportSymbol(fileName) : format.symbol;
    GbaLayersData data;
    try {
        for (const GbaLayer &layer : layers) {
            data.maps.push_back(gbaExportData(*layer.picture, format));
            data.mapNames.push_back(mapSymbol(name, layer.baseName));
        }
    } catch (const std::invalid_argument &e) {
        throw SaveError(fileName, std::string("the result is incomplete (") + e.what() + ")");
    } catch (const std::length_error &e) {
        throw SaveError(fileName, e.what());
    }
    // The pictures share one tileset, merged alike for each of them; a padded map adds a blank
    // tile after the others, which the maps without one never name.
    data.shared = *std::max_element(
        data.maps.begin(), data.maps.end(),
        [](const GbaExportData &a, const GbaExportData &b) { return a.tileCount < b.tileCount; });

    GbaExportResult result;
    for (const GbaExportData &map : data.maps) {
        GbaExportData shown = map;
        shown.tileCount = data.shared.tileCount;
        shown.vramBytes = std::max(map.vramBytes, data.shared.vramBytes);
        result.warning = gbaVramWarning(shown);
        if (!result.warning.empty())
            break;
    }
    const std::vector<std::string> names = gbaLayersFileNames(form, fileName, baseNames);
    std::vector<std::vector<uint8_t>> contents;
    if (form == GbaExportForm::Binary) {
        contents.push_back(data.shared.tiles);
        contents.push_back(data.shared.palette);
        for (const GbaExportData &map : data.maps)
            contents.push_back(map.map);
    } else {
        contents.push_back(textBytes(gbaLayersHeaderText(name, data)));
        contents.push_back(textBytes(
            gbaLayersSourceText(name, names.at(0).substr(names.at(0).rfind('/') + 1), data, form)));
    }
    std::vector<SideBySideSave> files;
    for (size_t i = 0; i < names.size(); ++i)
        files.push_back({names[i], [&contents, i] { return std::move(contents[i]); }});
    if (form != GbaExportForm::Binary)
        std::reverse(files.begin(), files.end());
    saveSideBySide(files, layers.front().picture->threadCount(), {}, {}, SideBySide::Together);
    for (const SideBySideSave &file : files)
        result.written.push_back(file.fileName);
    return result;
}
