// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers
//
// Opening a shared library at run time, with the reason when it cannot be opened.
#pragma once

#include <cstddef>
#include <string>

struct OpenedLibrary
{
    void *handle = nullptr;
    std::string failure;      // dlerror()'s text when handle is null
    bool outOfMemory = false; // the library could not be mapped for want of address space
};

// dlopen(name, RTLD_LAZY | RTLD_LOCAL): bound lazily, its names seen by no other library.
// addressSpaceBytes is about what mapping the library and those it brings takes. The dynamic
// loader's text does not say why a mapping failed, so where the library cannot be opened and
// not even that much address space can be had now (under ulimit -v, say), the failure counts as
// a shortage of memory.
OpenedLibrary openLocalLibrary(const std::string &name, size_t addressSpaceBytes);
