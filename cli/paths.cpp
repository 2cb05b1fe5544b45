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

std::string currentFolder()
{
    // PATH_MAX is only the starting size: the buffer doubles while getcwd reports ERANGE, and any
    // other failure gives "".
    std::vector<char> buffer(PATH_MAX);
    while (!getcwd(buffer.data(), buffer.size())) {
        if (errno != ERANGE)
            return std::string();
        buffer.resize(buffer.size() * 2);
    }
    return buffer.data();
}

bool statOf(const std::string &path, struct stat &info)
{
    // info is filled in only when this returns true, so callers test the result before they look
    // at st_mode.
    return !path.empty() && stat(path.c_str(), &info) == 0;
}

} // namespace

std::string cleanPath(std::string_view path)
{
    if (path.empty())
        return std::string();
    const bool absolute = path.front() == '/';
    // The parts are views into path; their bytes are copied only when the clean name is put
    // together.
    std::vector<std::string_view> parts;
    size_t start = 0;
    // With <= a trailing '/' gives one last empty part, which is dropped like the one from "//".
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string_view::npos)
            end = path.size();
        const std::string_view part = path.substr(start, end - start);
        if (part == "..") {
            // For "a/../../b" the first ".." removes "a", the second finds nothing and stays,
            // giving "../b". Without the test of back(), "../.." would cancel itself out.
            if (!parts.empty() && parts.back() != "..")
                parts.pop_back();
            else
                parts.push_back(part);
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = end + 1;
    }
    std::string clean = absolute ? "/" : "";
    for (size_t k = 0; k < parts.size(); ++k) {
        if (k > 0)
            clean += '/';
        clean += parts[k];
    }
    return clean.empty() ? std::string(".") : clean;
}

std::string folderPart(std::string_view path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string_view::npos)
        return ".";
    // The general case below would cut "/a" down to "".
    if (slash == 0)
        return "/";
    return std::string(path.substr(0, slash));
}

std::string namePart(std::string_view path)
{
    const size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string absoluteFilePath(std::string_view path)
{
    if (path.empty())
        return std::string();
    std::string full;
    if (path.front() != '/')
        full = currentFolder();
    // "." adds nothing, so in /home/u it gives "/home/u" while "./" gives "/home/u/";
    // absoluteFolder then returns "/home" for the first and "/home/u" for the second.
    if (path != ".") {
        if (!full.empty() && !full.ends_with('/'))
            full += '/';
        full += path;
    }
    // The root already ends in '/', and the step below would make it "//".
    if (full == "/")
        return full;
    std::string clean = cleanPath(full);
    if (full.ends_with('/'))
        clean += '/';
    return clean;
}

std::string absoluteFolder(std::string_view path)
{
    return folderPart(absoluteFilePath(path));
}

std::string canonicalPath(const std::string &path)
{
    if (path.empty())
        return std::string();
    // Given a null buffer, realpath allocates the result with malloc, so it is copied first and
    // then freed here.
    char *resolved = realpath(path.c_str(), nullptr);
    if (!resolved)
        return std::string();
    std::string canonical = cleanPath(resolved);
    std::free(resolved);
    return canonical;
}

bool isSymLink(const std::string &path)
{
    struct stat info;
    // stat would report the mode of the link's target, never that of a link.
    return !path.empty() && lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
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

std::string symLinkTarget(const std::string &link)
{
    std::vector<char> buffer(PATH_MAX);
    ssize_t length = 0;
    for (;;) {
        length = readlink(link.c_str(), buffer.data(), buffer.size());
        if (length <= 0)
            return std::string();
        // readlink cuts a long target without an error and adds no terminating zero, so only a
        // length below the buffer's size proves that the target is whole.
        if (size_t(length) < buffer.size())
            break;
        buffer.resize(buffer.size() * 2);
    }
    std::string target(buffer.data(), size_t(length));
    // A link /a/b/l to "../c" becomes "/a/b/../c", then "/a/c".
    if (!target.starts_with('/'))
        target = absoluteFolder(link) + '/' + target;
    return cleanPath(target);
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
    std::string text = std::strerror(error);
    // The range from '\t' to '\r' takes in line feed, vertical tab and form feed, whatever the
    // locale.
    const auto isSpace = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    while (!text.empty() && isSpace(text.back()))
        text.pop_back();
    size_t first = 0;
    while (first < text.size() && isSpace(text[first]))
        ++first;
    return text.substr(first);
}
