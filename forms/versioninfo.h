// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers
//
// The program's version information: string tables keyed by language and code page ("040904E4"
// is U.S. English, code page 1252), answered by paths such as
// "StringFileInfo\040904E4\FileVersion". The program's own tables are compiled into it.
#pragma once

#include <QMap>
#include <QString>

#include <optional>

// The string table the about box reads.
inline constexpr const char *UsEnglishTranslation = "040904E4";

class VersionInfo
{
public:
    // Holds no table at all.
    VersionInfo() = default;

    // The version information built into this executable.
    static VersionInfo builtIn();

    // Adds or replaces one value; translation and name are matched without regard to case.
    void setString(const QString &translation, const QString &name, const QString &value);

    // Whether there is any version information (an empty block answers no query).
    bool isEmpty() const { return m_tables.isEmpty(); }

    // The value at "StringFileInfo\<translation>\<name>"; nothing for another form of path, an
    // unknown translation or a name missing from its table.
    std::optional<QString> query(const QString &path) const;

private:
    QMap<QString, QMap<QString, QString>> m_tables; // upper-case translation -> upper-case name
};
