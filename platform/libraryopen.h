// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers
//
// Opening a shared library at run time, with the reason when it cannot be opened.
#pragma once

#include <string>

struct OpenedLibrary
{
    void *handle = nullptr;
    std::string failure;      // dlerror()'s text when handle is null
    bool outOfMemory = false; // the failure was a shortage of memory (address space, usually)
};

// dlopen(name, RTLD_LAZY | RTLD_LOCAL): bound lazily, its names seen by no other library.
OpenedLibrary openLocalLibrary(const std::string &name);
