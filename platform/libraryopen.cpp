// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers

#include "platform/libraryopen.h"

#include <cerrno>
#include <cstring>

#include <dlfcn.h>

OpenedLibrary openLocalLibrary(const std::string &name)
{
    OpenedLibrary opened;
    opened.handle = dlopen(name.c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (opened.handle)
        return opened;
    const char *text = dlerror();
    opened.failure = text ? text : "unknown error";
    // The loader ends its text with the system's reason where there is one ("failed to map
    // segment from shared object: Cannot allocate memory"), in the language of strerror().
    opened.outOfMemory = opened.failure.find(std::strerror(ENOMEM)) != std::string::npos;
    return opened;
}
