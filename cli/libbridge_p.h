// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers
//
// Passing the command line's byte-string names to the output and picture libraries, which still
// take QString; goes when they take std::string.
#pragma once

#include <QFile>
#include <QString>
#include <QStringList>

#include <string>
#include <vector>

inline QString qtName(const std::string &name)
{
    return QFile::decodeName(QByteArray::fromStdString(name));
}

inline std::string byteName(const QString &name)
{
    return QFile::encodeName(name).toStdString();
}

inline std::vector<std::string> byteNames(const QStringList &names)
{
    std::vector<std::string> bytes;
    for (const QString &name : names)
        bytes.push_back(byteName(name));
    return bytes;
}
