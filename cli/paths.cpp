// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers

#include "cli/paths.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// The three predicates below rest on this call, so every failure reads as false, an unsearchable
// folder as much as a missing file; info is filled only on true.
bool statOf(const std::string &path, struct stat &info)
{
    return !path.empty() && stat(path.c_str(), &info) == 0;
}

} // namespace

std::string folderPart(std::string_view path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string_view::npos)
        return ".";
    // Without this case "/a" would give an empty folder name, as the slash is at 0.
    if (slash == 0)
        return "/";
    return std::string(path.substr(0, slash));
}

std::string namePart(std::string_view path)
{
    const size_t slash = path.rfind('/');
    // For "out/" the start equals the length, which substr accepts, giving "".
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

bool exists(const std::string &path)
{
    struct stat info;
    return statOf(path, info);
}

bool isFolder(const std::string &path)
{
    struct stat info;
    return statOf(path, info) && S_ISDIR(info.st_mode);
}

bool isOrdinaryFile(const std::string &path)
{
    struct stat info;
    return statOf(path, info) && S_ISREG(info.st_mode);
}

std::string systemErrorText(int error)
{
    switch (error) {
    case EACCES:
        return "Permission denied";
    case EMFILE:
        return "Too many open files";
    case ENOENT:
        return "No such file or directory";
    case ENOSPC:
        return "No space left on device";
    default:
        break;
    }
    // Copied at once, since a later strerror call may overwrite its buffer.
    std::string text = std::strerror(error);
    // '\t' to '\r' spans tab, newline, vertical tab, form feed and carriage return, whatever the
    // locale.
    const auto isSpace = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    while (!text.empty() && isSpace(text.back()))
        text.pop_back();
    size_t first = 0;
    while (first < text.size() && isSpace(text[first]))
        ++first;
    // An all-blank text is already empty here, so first stays 0.
    return text.substr(first);
}
