// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers

#include "output/gbaexport.h"

#include "output/gbasource.h"
#include "output/savefile.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace {

// The last component of a path, and in it the part before and after its last dot (a leading
// dot counts: ".c" has the suffix "c" and an empty base name).
std::string lastComponent(const std::string &fileName)
{
    const size_t slash = fileName.rfind('/');
    return slash == std::string::npos ? fileName : fileName.substr(slash + 1);
}

// Works on the last component only, so a dot in a directory name is no suffix: "dir.v2/bg" gives
// an empty string. The dot itself is left out of the result.
std::string suffixOf(const std::string &fileName)
{
    const std::string component = lastComponent(fileName);
    const size_t dot = component.rfind('.');
    return dot == std::string::npos ? std::string() : component.substr(dot + 1);
}

std::string headerFileName(const std::string &fileName)
{
    const std::string suffix = suffixOf(fileName);
    if (suffix.empty())
        return fileName + ".h";
    // Cuts only the suffix and keeps its dot: "out/bg.c" loses one character and becomes
    // "out/bg.h".
    return fileName.substr(0, fileName.size() - suffix.size()) + "h";
}

std::string symbolOf(const std::string &fileName, const std::string &symbol)
{
    if (!symbol.empty())
        return symbol;
    const std::string component = lastComponent(fileName);
    return gbaSymbolName(component.substr(0, component.rfind('.')));
}

// What in a header's name keeps a plain #include "NAME" from naming it: a quote or a line break
// ends the line's name, a backslash is an escape to some compilers, and "??" starts a trigraph.
std::string includeNameError(const std::string &name)
{
    for (const char c : name) {
        if (c == '"')
            return "a double quote";
        if (c == '\\')
            return "a backslash";
        if ((unsigned char)c < 0x20 || c == 0x7F)
            return "a control character";
    }
    if (name.find("??") != std::string::npos)
        return "\"??\" (a trigraph)";
    return std::string();
}

std::vector<uint8_t> textBytes(const std::string &text)
{
    return std::vector<uint8_t>(text.begin(), text.end());
}

bool endsWith(const std::string &text, const char *end)
{
    const size_t length = std::char_traits<char>::length(end);
    // The length test comes first because text.size() - length would wrap around for a shorter
    // text. The comparison is case-sensitive, so "bg.C" matches neither source form.
    return text.size() >= length && text.compare(text.size() - length, length, end) == 0;
}

} // namespace

std::string gbaExportSymbol(const std::string &fileName)
{
    return symbolOf(fileName, std::string());
}

std::optional<GbaExportForm> gbaSourceFormOf(const std::string &fileName)
{
    if (endsWith(fileName, ".c"))
        return GbaExportForm::CSource;
    if (endsWith(fileName, ".s") || endsWith(fileName, ".S"))
        return GbaExportForm::Assembler;
    return std::nullopt;
}

std::vector<std::string> gbaExportFileNames(GbaExportForm form, const std::string &fileName)
{
    // The order is a contract with exportForGba, which pairs these names with its contents by
    // index and takes element 0 as the header of the source forms. The binary names extend the
    // whole given name, suffix included.
    if (form == GbaExportForm::Binary)
        return {fileName + "-tiles.bin", fileName + "-map.bin", fileName + "-pal.bin"};
    return {headerFileName(fileName), fileName};
}

std::string gbaExportNameError(GbaExportForm form, const std::string &fileName,
                               const std::string &symbol)
{
    if (form == GbaExportForm::Binary)
        return std::string();
    if (!symbol.empty() && !gbaIsSymbolName(symbol))
        return "the symbol " + symbol + " is not a C name";
    if (symbolOf(fileName, symbol).empty())
        return "the file name gives the arrays no name; give one such as bg.c";
    // "bg.h" would be its own header: the source would be written over the header.
    if (headerFileName(fileName) == fileName)
        return "the source would replace its own header; give a name such as bg.c";
    if (form == GbaExportForm::CSource) {
        const std::string why = includeNameError(lastComponent(headerFileName(fileName)));
        if (!why.empty())
            return "the source names its header in #include \"...\", which cannot hold " + why +
                   "; give a name such as bg.c";
    }
    return std::string();
}

GbaExportResult exportForGba(const VectorQuant &vq, GbaExportForm form, const GbaFormat &format,
                             const std::string &fileName)
{
    const std::vector<std::string> names = gbaExportFileNames(form, fileName);
    const std::string nameError = gbaExportNameError(form, fileName, format.symbol);
    if (!nameError.empty())
        throw SaveError(fileName, nameError);

    GbaExportData data;
    try {
        data = gbaExportData(vq, format);
    } catch (const std::invalid_argument &e) {
        // As for the raw files: only a state without a finished job gets here.
        throw SaveError(fileName, std::string("the result is incomplete (") + e.what() + ")");
    } catch (const std::length_error &e) {
        throw SaveError(fileName, e.what());
    }

    GbaExportResult result;
    result.warning = gbaVramWarning(data);
    std::vector<std::vector<uint8_t>> contents;
    if (form == GbaExportForm::Binary) {
        contents = {std::move(data.tiles), std::move(data.map), std::move(data.palette)};
    } else {
        const std::string name = symbolOf(fileName, format.symbol);
        contents.push_back(textBytes(gbaHeaderText(name, data)));
        contents.push_back(textBytes(form == GbaExportForm::CSource
                                         ? gbaCSourceText(name, lastComponent(names.at(0)), data)
                                         : gbaAssemblerText(name, data)));
    }

    // The files of an export belong together: none is put in place unless all are written, and
    // the source takes its place before its header, so that a failure never leaves a new header
    // beside an old source.
    std::vector<SideBySideSave> files;
    for (size_t i = 0; i < names.size(); ++i)
        files.push_back({names[i], [&contents, i] { return std::move(contents[i]); }});
    if (form != GbaExportForm::Binary)
        std::reverse(files.begin(), files.end());
    saveSideBySide(files, vq.threadCount(), {}, {}, SideBySide::Together);
    for (const SideBySideSave &file : files)
        result.written.push_back(file.fileName);
    return result;
}
