// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers
//
// The file-name rules that the command line's checks before the job rest on.

#include "cli/paths.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <string>

#include <unistd.h>

namespace {

// Checks the path helpers in two steps. Plain strings go first through cleaning and splitting,
// which need no such files on disk. A temporary tree of folders and links then becomes the working
// folder, so relative names have known absolute results, and the earlier working folder is
// restored at the end.
TEST(Paths, CleanFolderAndNameParts)
{
    // Splitting cuts the raw text at its last slash, without cleaning: "a//b/" gives folder "a//b"
    // and an empty name. Cleaning keeps a ".." that has nothing left to cancel, so
    // "/a/b/../../../c" becomes "/../c".
    const struct
    {
        const char *path, *clean, *folder, *name;
    } cases[] = {
        {"", "", ".", ""},
        {"a", "a", ".", "a"},
        {".", ".", ".", "."},
        {"/", "/", "/", ""},
        {"//", "/", "/", ""},
        {"/x", "/x", "/", "x"},
        {"a//b/", "a/b", "a//b", ""},
        {"./a/./b/.", "a/b", "./a/./b", "."},
        {"a/..", ".", "a", ".."},
        {"a/../..", "..", "a/..", ".."},
        {"../a", "../a", "..", "a"},
        {"/..", "/..", "/", ".."},
        {"/a/b/../../../c", "/../c", "/a/b/../../..", "c"},
        {"out/\xff\n", "out/\xff\n", "out", "\xff\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(cleanPath(c.path), c.clean);
        EXPECT_EQ(folderPart(c.path), c.folder);
        EXPECT_EQ(namePart(c.path), c.name);
    }
}

TEST(Paths, AbsoluteNamesAndLinks)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Resolved first because getcwd() reports a path without links; a temporary folder reached
    // through a link would otherwise not match.
    const std::string root = QFile::encodeName(QDir(dir.path()).canonicalPath()).toStdString();
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("a/d")));
    const std::string a = root + "/a";
    ASSERT_EQ(symlink("d", (a + "/lnk").c_str()), 0);
    ASSERT_EQ(symlink("../a/d/", (a + "/up").c_str()), 0);
    ASSERT_EQ(symlink("/", (a + "/top").c_str()), 0);
    ASSERT_EQ(symlink("gone/x", (a + "/dangling").c_str()), 0);

    char *saved = getcwd(nullptr, 0);
    ASSERT_EQ(chdir(root.c_str()), 0);
    EXPECT_EQ(absoluteFilePath("."), root);
    EXPECT_EQ(absoluteFilePath("a/./d/../x/"), a + "/x/");
    EXPECT_EQ(absoluteFolder("a/x"), a);
    EXPECT_EQ(absoluteFilePath("/a/../b"), "/b");
    // A relative target counts from the link's folder, whatever the target is.
    EXPECT_EQ(symLinkTarget("a/lnk"), a + "/d");
    EXPECT_EQ(symLinkTarget("a/up"), a + "/d");
    EXPECT_EQ(symLinkTarget("a/top"), "/");
    EXPECT_EQ(symLinkTarget("a/dangling"), a + "/gone/x");
    EXPECT_EQ(symLinkTarget("a/d"), "");
    EXPECT_TRUE(isSymLink("a/dangling"));
    EXPECT_FALSE(exists("a/dangling"));
    EXPECT_TRUE(isFolder("a/lnk"));
    // The trailing slash makes the lookup follow the link, so the folder behind it is what gets
    // examined.
    EXPECT_FALSE(isSymLink("a/lnk/"));
    EXPECT_EQ(canonicalPath("a/lnk/../lnk"), a + "/d");
    EXPECT_EQ(canonicalPath("a/dangling"), "");
    // The working folder belongs to the whole process and must not stay inside a tree that dir
    // deletes. The checks above are EXPECTs, so a failed one still gets here.
    ASSERT_EQ(chdir(saved), 0);
    free(saved);
}

} // namespace
