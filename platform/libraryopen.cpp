// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers

#include "platform/libraryopen.h"

#include <cerrno>

#include <dlfcn.h>
#include <sys/mman.h>

namespace {

// Whether that much address space can be had: reserved, never touched, and given back.
bool addressSpaceAvailable(size_t bytes)
{
    void *probe =
        mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (probe == MAP_FAILED)
        return errno != ENOMEM;
    munmap(probe, bytes);
    return true;
}

} // namespace

OpenedLibrary openLocalLibrary(const std::string &name, size_t addressSpaceBytes)
{
    OpenedLibrary opened;
    opened.handle = dlopen(name.c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (opened.handle)
        return opened;
    const char *text = dlerror();
    opened.failure = text ? text : "unknown error";
    opened.outOfMemory = !addressSpaceAvailable(addressSpaceBytes);
    return opened;
}
