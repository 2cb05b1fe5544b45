// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers
//
// File names as the command line looks at them before it writes anything: byte strings with '/'
// as the only separator, handed to the system as they are. The folder and name parts follow the
// usual rules of Qt's QFileInfo, so that messages name folders as the user wrote them.
#pragma once

#include <string>
#include <string_view>

// The name with "." and empty parts dropped and each "name/.." removed; ".." parts that have
// nothing to remove stay, also at the root ("/.."). "" stays "", an emptied relative name is ".".
// A trailing '/' goes.
std::string cleanPath(std::string_view path);

// The part before the last '/': "." when there is none, "/" when it is the first character.
std::string folderPart(std::string_view path);
// The part after the last '/' (the whole name when there is none; "" after a trailing '/').
std::string namePart(std::string_view path);

// The name from the root, against the current folder, with cleanPath's rules but a trailing '/'
// kept. Symbolic links are not resolved.
std::string absoluteFilePath(std::string_view path);
// folderPart of absoluteFilePath: the absolute name of the folder that holds the entry.
std::string absoluteFolder(std::string_view path);
// The name with every symbolic link resolved (realpath), or "" where the entry does not exist.
std::string canonicalPath(const std::string &path);

// What lstat and stat say: isSymLink of the entry itself, the others after following links (a
// dangling link does not exist).
bool isSymLink(const std::string &path);
bool exists(const std::string &path);
bool isFolder(const std::string &path);
bool isOrdinaryFile(const std::string &path);

// Where the symbolic link points, as an absolute, clean name (a relative target counts from the
// link's folder), or "" when the link cannot be read.
std::string symLinkTarget(const std::string &link);

// The reason for a failed system call as the user reads it: strerror's text, in English and the
// same on every system for the four commonest causes.
std::string systemErrorText(int error);
