// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers

#include "forms/versioninfo.h"

#include <QStringList>

#ifndef BKW_VERSION
#error "BKW_VERSION must name the program's version"
#endif

// Fills a two-level map of strings and answers backslash-separated paths from it. Storing and
// looking up both upper-case the translation and the name, which is what makes matching ignore
// case, so the folding must stay the same on both sides.
VersionInfo VersionInfo::builtIn()
{
    const QString english = QString::fromLatin1(UsEnglishTranslation);
    VersionInfo info;
    info.setString(english, QStringLiteral("CompanyName"),
                   QStringLiteral("The Brickweave developers"));
    info.setString(english, QStringLiteral("FileDescription"),
                   QStringLiteral("Brickweave - Game Boy Advance background converter"));
    info.setString(english, QStringLiteral("FileVersion"), QStringLiteral(BKW_VERSION));
    info.setString(english, QStringLiteral("InternalName"), QStringLiteral("brickweave"));
    info.setString(english, QStringLiteral("LegalCopyright"),
                   QStringLiteral("Copyright (C) 2026 The Brickweave developers"));
    info.setString(english, QStringLiteral("ProductName"), QStringLiteral("Brickweave"));
    info.setString(english, QStringLiteral("ProductVersion"), QStringLiteral(BKW_VERSION));
    return info;
}

void VersionInfo::setString(const QString &translation, const QString &name, const QString &value)
{
    // The first value for a translation creates its table here; a repeated name overwrites the
    // earlier value.
    m_tables[translation.toUpper()][name.toUpper()] = value;
}

std::optional<QString> VersionInfo::query(const QString &path) const
{
    QStringView rest(path);
    // Only one leading backslash is dropped.
    if (rest.startsWith(u'\\'))
        rest = rest.mid(1);
    // Empty parts are kept, so a doubled or trailing backslash gives a fourth part and the query
    // finds nothing.
    const QList<QStringView> parts = rest.split(u'\\');
    if (parts.size() != 3 ||
        parts[0].compare(QLatin1String("StringFileInfo"), Qt::CaseInsensitive) != 0)
        return std::nullopt;
    const auto table = m_tables.constFind(parts[1].toString().toUpper());
    if (table == m_tables.cend())
        return std::nullopt;
    // For "\StringFileInfo\040904e4\fileversion" this looks up FILEVERSION in table 040904E4.
    const auto value = table->constFind(parts[2].toString().toUpper());
    if (value == table->cend())
        return std::nullopt;
    return *value;
}
