// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers
//
// File names as the command line looks at them before it writes anything: byte strings with '/'
// as the only separator, handed to the system as they are, so that the system resolves links and
// ".." as it will when the files are written. The folder and name parts follow the usual rules of
// Qt's QFileInfo, so that messages name folders as the user wrote them.
#pragma once

#include <string>
#include <string_view>

// The part before the last '/': "." when there is none, "/" when it is the first character.
std::string folderPart(std::string_view path);
// The part after the last '/' (the whole name when there is none; "" after a trailing '/').
std::string namePart(std::string_view path);

// What stat says, after following links (a dangling link does not exist).
bool exists(const std::string &path);
bool isFolder(const std::string &path);
bool isOrdinaryFile(const std::string &path);

// The reason for a failed system call as the user reads it: strerror's text, in English and the
// same on every system for the four commonest causes.
std::string systemErrorText(int error);
