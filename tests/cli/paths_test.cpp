// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers
//
// The file-name rules that the command line's checks before the job rest on.

#include "cli/paths.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Paths, FolderAndNameParts)
{
    const struct
    {
        const char *path, *folder, *name;
    } cases[] = {
        {"", ".", ""},
        {"a", ".", "a"},
        {".", ".", "."},
        {"/", "/", ""},
        {"//", "/", ""},
        {"/x", "/", "x"},
        {"a//b/", "a//b", ""},
        {"./a/./b/.", "./a/./b", "."},
        {"a/..", "a", ".."},
        {"a/../..", "a/..", ".."},
        {"../a", "..", "a"},
        {"/..", "/", ".."},
        {"/a/b/../../../c", "/a/b/../../..", "c"},
        {"out/\xff\n", "out", "\xff\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(folderPart(c.path), c.folder);
        EXPECT_EQ(namePart(c.path), c.name);
    }
}

} // namespace
