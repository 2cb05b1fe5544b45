// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers

#include "output/gbaexport.h"

#include "output/gbasource.h"
#include "output/savefile.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <stdexcept>
#include <utility>
#include <vector>

namespace {

QString headerFileName(const QString &fileName)
{
    const QFileInfo info(fileName);
    if (info.suffix().isEmpty())
        return fileName + QStringLiteral(".h");
    return fileName.left(fileName.size() - info.suffix().size()) + QStringLiteral("h");
}

std::string symbolOf(const QString &fileName)
{
    return gbaSymbolName(QFileInfo(fileName).completeBaseName().toStdString());
}

std::vector<uint8_t> textBytes(const std::string &text)
{
    return std::vector<uint8_t>(text.begin(), text.end());
}

} // namespace

std::optional<GbaExportForm> gbaSourceFormOf(const QString &fileName)
{
    if (fileName.endsWith(QLatin1String(".c")))
        return GbaExportForm::CSource;
    if (fileName.endsWith(QLatin1String(".s")))
        return GbaExportForm::Assembler;
    return std::nullopt;
}

QStringList gbaExportFileNames(GbaExportForm form, const QString &fileName)
{
    if (form == GbaExportForm::Binary)
        return {fileName + QStringLiteral("-tiles.bin"), fileName + QStringLiteral("-map.bin"),
                fileName + QStringLiteral("-pal.bin")};
    return {headerFileName(fileName), fileName};
}

QString gbaExportNameError(GbaExportForm form, const QString &fileName)
{
    if (form == GbaExportForm::Binary)
        return QString();
    if (symbolOf(fileName).empty())
        return QCoreApplication::translate(
            "SaveError", "the file name gives the arrays no name; give one such as bg.c");
    // "bg.h" would be its own header: the source would be written over the header.
    if (headerFileName(fileName) == fileName)
        return QCoreApplication::translate(
            "SaveError", "the source would replace its own header; give a name such as bg.c");
    return QString();
}

GbaExportResult exportForGba(const VectorQuant &vq, GbaExportForm form, const GbaFormat &format,
                             const QString &fileName)
{
    const QStringList names = gbaExportFileNames(form, fileName);
    const QString nameError = gbaExportNameError(form, fileName);
    if (!nameError.isEmpty())
        throw SaveError(fileName, nameError);

    GbaExportData data;
    try {
        data = gbaExportData(vq, format);
    } catch (const std::invalid_argument &e) {
        // As for the raw files: only a state without a finished job gets here.
        throw SaveError(fileName,
                        QCoreApplication::translate("SaveError", "the result is incomplete (%1)")
                            .arg(QString::fromStdString(e.what())));
    } catch (const std::length_error &e) {
        throw SaveError(fileName, QString::fromStdString(e.what()));
    }

    GbaExportResult result;
    result.warning = QString::fromStdString(gbaVramWarning(data));
    std::vector<std::vector<uint8_t>> contents;
    if (form == GbaExportForm::Binary) {
        contents = {std::move(data.tiles), std::move(data.map), std::move(data.palette)};
    } else {
        const std::string name = symbolOf(fileName);
        contents.push_back(textBytes(gbaHeaderText(name, data)));
        contents.push_back(textBytes(
            form == GbaExportForm::CSource
                ? gbaCSourceText(name, QFileInfo(names.at(0)).fileName().toStdString(), data)
                : gbaAssemblerText(name, data)));
    }

    for (qsizetype i = 0; i < names.size(); ++i) {
        saveBytes(names.at(i), contents[size_t(i)]);
        result.written.append(names.at(i));
    }
    return result;
}
