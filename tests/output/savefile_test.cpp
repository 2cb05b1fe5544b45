// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers

#include "output/savefile.h"
#include "output/savefile_p.h"

#include "testjob.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <map>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

using namespace TestJob;

namespace {

// Checks that a save either puts exactly the given bytes in place or fails with a SaveError and
// leaves the disk as it was. The fixture builds a small tree of files and folders, a test saves
// into it, and listing() takes snapshots whose comparison reveals changed content as well as stray
// files. Single saves come first, then failures, including one forced by a hook just before the
// target is replaced. The last tests cover the staged form, which must go through begin, write and
// commit in that order, and several saves run side by side.
const std::vector<uint8_t> OldBytes = {'o', 'l', 'd', ' ', 'c', 'o', 'n', 't', 'e', 'n', 't'};
// The zero byte and the values above 0x7F would expose a writer that treats the bytes as text.
const std::vector<uint8_t> NewBytes = {0, 1, 2, 0xFF, 0x80};

// Every file and folder under root with its content, hidden ones included: a save that failed
// must leave this as it was, without a stray temporary file.
std::map<QString, std::vector<uint8_t>> listing(const QString &root)
{
    std::map<QString, std::vector<uint8_t>> entries;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString relative = QDir(root).relativeFilePath(path);
        // Folders get a trailing slash and no bytes, so an empty file and an empty folder of the
        // same name do not compare equal.
        if (it.fileInfo().isDir())
            entries[relative + "/"] = {};
        else
            entries[relative] = readFile(path);
    }
    return entries;
}

// A failed ASSERT returns from this helper alone; the calling test is marked as failed but runs
// on.
void writeFile(const QString &path, const std::vector<uint8_t> &bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(f.write(toByteArray(bytes)), qint64(bytes.size()));
}

// Each test gets its own fixture object and so its own temporary folder, which is removed with it.
// SetUp leaves five entries: old.bin, file.txt, adir/, adir/inner/ and adir/keep.bin.
class SaveFile : public testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        writeFile(path("old.bin"), OldBytes);
        writeFile(path("file.txt"), OldBytes);
        ASSERT_TRUE(QDir(m_dir.path()).mkpath("adir/inner"));
        writeFile(path("adir/keep.bin"), OldBytes);
    }
    // The hook outlives the test that sets it and refers to that test's local variables, so it
    // must be cleared before another save runs.
    void TearDown() override { SaveFileTesting::setBeforeCommitHook({}); }

    QString path(const QString &relative) const { return m_dir.filePath(relative); }

    QTemporaryDir m_dir;
};

} // namespace

TEST_F(SaveFile, CreatesOrReplacesWithExactlyTheBytes)
{
    const struct
    {
        const char *name;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"new.bin", NewBytes},
        {"old.bin", NewBytes},             // shorter than the old content: nothing of it stays
        {"old.bin", {}},                   // empty output
        {"adir/inner/deep.bin", OldBytes}, // in a subfolder
        {"no extension", NewBytes},
    };
    // The cases share one folder and build on each other: old.bin is first shortened from 11 bytes
    // to 5, then emptied. The three new names join the five entries of SetUp, which gives the
    // count of 8 below.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        saveBytes(path(c.name).toStdString(), c.bytes);
        EXPECT_EQ(readFile(path(c.name)), c.bytes);
    }
    // Nothing else appeared beside the targets.
    EXPECT_EQ(listing(m_dir.path()).size(), 8u);
}

TEST_F(SaveFile, FailureNamesTheFileAndTheReasonAndChangesNothing)
{
    const struct
    {
        const char *what;
        const char *target;
        const char *reason;
    } cases[] = {
        {"folder missing", "missing/out.bin", "No such file or directory"},
        {"folder missing, same base name as an existing file", "missing/old.bin",
         "No such file or directory"},
        {"name is a directory", "adir", "directory"},
        {"name is a directory, with a slash", "adir/", "directory"},
        {"path runs through a file", "file.txt/out.bin", "Not a directory"},
        {"path runs through the target's own name", "old.bin/old.bin", "Not a directory"},
    };
    // One snapshot serves the whole loop, because no case may change anything.
    const auto before = listing(m_dir.path());
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const QString target = path(c.target);
        try {
            saveBytes(target.toStdString(), NewBytes);
            ADD_FAILURE() << "saving " << c.target << " succeeded";
        } catch (const SaveError &e) {
            const QString prefix = "Cannot save " + target + ": ";
            const QString message = QString::fromStdString(e.message());
            EXPECT_TRUE(message.startsWith(prefix)) << e.what();
            // Searching after the prefix keeps a word in the target's own path from passing for
            // the reason.
            EXPECT_TRUE(message.mid(prefix.size()).contains(c.reason)) << e.what();
            EXPECT_EQ(e.message(), e.what());
            EXPECT_EQ(e.fileName(), target.toStdString());
        }
        EXPECT_EQ(listing(m_dir.path()), before);
    }
}

TEST_F(SaveFile, EmptyNameIsRefused)
{
    try {
        saveBytes(std::string(), NewBytes);
        ADD_FAILURE() << "saving without a name succeeded";
    } catch (const SaveError &e) {
        // With no name to quote, the message has a form of its own, without the usual file name
        // and colon.
        EXPECT_STREQ(e.what(), "Cannot save: no file name given");
    }
}

// The last step, replacing the target, can fail too: the temporary file must go and the old
// target stay, and the failure must not read as success.
TEST_F(SaveFile, FailureAtTheFinalReplaceLeavesTheOldTarget)
{
    const struct
    {
        const char *what;
        std::function<void(const QString &root)> breakTarget;
        const char *reason;
    } cases[] = {
        {"the target's folder moved away",
         [](const QString &root) { ASSERT_TRUE(QDir(root).rename("sub", "moved")); },
         "No such file or directory"},
        {"the target became a folder",
         [](const QString &root) {
             ASSERT_TRUE(QFile::remove(root + "/sub/old.bin"));
             ASSERT_TRUE(QDir(root).mkpath("sub/old.bin/inner"));
         },
         "directory"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir root;
        ASSERT_TRUE(root.isValid());
        ASSERT_TRUE(QDir(root.path()).mkdir("sub"));
        const QString target = root.filePath("sub/old.bin");
        writeFile(target, OldBytes);

        std::map<QString, std::vector<uint8_t>> broken;
        // Runs inside saveBytes, once the save is under way, so the target is still sound when the
        // save starts and broken when it is to be replaced.
        SaveFileTesting::setBeforeCommitHook([&] {
            c.breakTarget(root.path());
            // Taken after the damage, since the tree has changed on purpose by then. The final
            // listing must match it, so a temporary file that shows up in just one of the two
            // snapshots fails the case.
            broken = listing(root.path());
        });
        try {
            saveBytes(target.toStdString(), NewBytes);
            ADD_FAILURE() << "the save succeeded";
        } catch (const SaveError &e) {
            const QString message = QString::fromStdString(e.message());
            EXPECT_TRUE(message.startsWith("Cannot save " + target + ": ")) << e.what();
            EXPECT_TRUE(message.contains(c.reason)) << e.what();
        }
        // An empty map would mean that the hook never ran and the save failed for some other
        // reason.
        EXPECT_FALSE(broken.empty());
        EXPECT_EQ(listing(root.path()), broken);
    }
}

// A new file gets what the umask leaves of 0666, a replaced one keeps its permission bits, and a
// symbolic link stays a link: the file it leads to is written, made if it is missing.
TEST_F(SaveFile, PermissionsAndLinksAreThoseOfTheFileReplaced)
{
    const QByteArray root = QFile::encodeName(m_dir.path());
    const auto at = [&](const char *name) { return (root + '/' + name).toStdString(); };
    // Gives the permission bits with setuid, setgid and sticky, or -1 when the file cannot be
    // examined. stat follows links, so a link would report the mode of its target.
    const auto modeOf = [](const std::string &name) {
        struct stat status;
        return stat(name.c_str(), &status) == 0 ? int(status.st_mode & 07777) : -1;
    };

    // The umask belongs to the whole process, so it is put back right after the save. 0666 without
    // the bits of 027 leaves 0640.
    const mode_t oldMask = umask(027);
    saveBytes(at("new.bin"), NewBytes);
    umask(oldMask);
    EXPECT_EQ(modeOf(at("new.bin")), 0640);

    // 0604 differs from the 0644 a new file gets under the common umask 022, so a save that
    // forgets the old mode is noticed.
    ASSERT_EQ(chmod(at("old.bin").c_str(), 0604), 0);
    saveBytes(at("old.bin"), NewBytes);
    EXPECT_EQ(modeOf(at("old.bin")), 0604);

    // A relative link is resolved from the folder that holds it, so this one leads to
    // adir/keep.bin inside the temporary folder.
    ASSERT_EQ(symlink("adir/keep.bin", at("link").c_str()), 0);
    ASSERT_EQ(symlink("adir/made.bin", at("dangling").c_str()), 0);
    for (const char *link : {"link", "dangling"}) {
        SCOPED_TRACE(link);
        saveBytes(at(link), NewBytes);
        // Renaming a new file over the link would still give the right bytes when read, but the
        // link itself would be gone; hence both checks.
        EXPECT_TRUE(QFileInfo(QFile::decodeName(at(link).c_str())).isSymLink());
        EXPECT_EQ(readFile(QFile::decodeName(at(link).c_str())), NewBytes);
    }
    EXPECT_EQ(readFile(path("adir/made.bin")), NewBytes);
}

// Saves begun together and written side by side on threads of their own change nothing until
// each is committed, and one dropped uncommitted leaves its target as it was and nothing beside
// it.
TEST_F(SaveFile, PreparedSavesTakeTheirPlaceOnlyWhenCommitted)
{
    // Two of the names exist already and two are new, so replacing and creating are both covered.
    const std::vector<QString> names = {"new.bin", "old.bin", "file.txt", "adir/inner/deep.bin"};
    const std::map<QString, std::vector<uint8_t>> before = listing(m_dir.path());
    std::vector<PreparedSave> saves;
    for (const QString &name : names)
        saves.push_back(beginSave(path(name).toStdString()));
    {
        std::vector<std::thread> threads;
        // The threads hold references into the vector, so it must not grow or be cleared until
        // they are joined. An exception leaving write() here would end the whole program.
        for (PreparedSave &save : saves)
            threads.emplace_back([&save] { save.write(NewBytes); });
        for (std::thread &t : threads)
            t.join();
    }
    // The bytes are written by now, yet not even a hidden temporary file may show in the tree.
    EXPECT_EQ(listing(m_dir.path()), before);

    for (size_t i = 0; i < names.size(); ++i) {
        if (names[i] != "file.txt")
            saves[i].commit();
    }
    // A save can be committed once; a second try must throw instead of passing quietly.
    EXPECT_THROW(saves[0].commit(), SaveError);
    // Destroys the save of file.txt, the one left uncommitted, before the tree is compared.
    saves.clear();

    std::map<QString, std::vector<uint8_t>> expected = before;
    expected["new.bin"] = expected["old.bin"] = expected["adir/inner/deep.bin"] = NewBytes;
    EXPECT_EQ(listing(m_dir.path()), expected);
}

// Saves side by side replace their targets in order, whichever fails and however: one that cannot
// be begun, one whose bytes cannot be made or written, and goOn() saying no each stop the rest,
// those before in place.
TEST_F(SaveFile, SavesSideBySideReplaceTheirTargetsInOrder)
{
    // Pairs a target with a function that makes its bytes. The name is captured by value because
    // that function is called long after this lambda has returned.
    const auto file = [&](const QString &name, bool fails = false) {
        return SideBySideSave{path(name).toStdString(), [fails, name]() -> std::vector<uint8_t> {
                                  if (fails)
                                      throw SaveError(name.toStdString(), "no bytes");
                                  return NewBytes;
                              }};
    };
    const struct
    {
        const char *what;
        std::vector<SideBySideSave> files;
        int allowed; // replacements goOn() allows, -1: all
        const char *error;
        std::vector<QString> replaced;
    } cases[] = {
        {"all", {file("old.bin"), file("new.bin")}, -1, nullptr, {"old.bin", "new.bin"}},
        {"a missing folder",
         {file("old.bin"), file("missing/x.bin"), file("new.bin")},
         -1,
         "missing/x.bin: No such file or directory",
         {"old.bin"}},
        {"bytes that cannot be made",
         {file("old.bin"), file("new.bin", true), file("file.txt")},
         -1,
         "new.bin: no bytes",
         {"old.bin"}},
        {"goOn() saying no", {file("old.bin"), file("new.bin")}, 1, nullptr, {"old.bin"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Called again to give the existing files their old content back, as the cases share one
        // folder. It does not know new.bin, which is why that is removed separately.
        SetUp();
        QFile::remove(path("new.bin"));
        std::map<QString, std::vector<uint8_t>> expected = listing(m_dir.path());
        for (const QString &name : c.replaced)
            expected[name] = NewBytes;

        std::vector<size_t> committed;
        int asked = 0;
        // With allowed at 1 the first question gets 0 < 1, yes, and the second 1 < 1, no, so
        // old.bin is replaced and new.bin is not. A negative value says yes without counting.
        const auto goOn = [&] { return c.allowed < 0 || asked++ < c.allowed; };
        const auto note = [&](size_t i) { committed.push_back(i); };
        try {
            // A stop asked for by goOn() is no error: the call returns normally with the number of
            // files replaced so far.
            EXPECT_EQ(saveSideBySide(c.files, 3, goOn, note), c.replaced.size());
            EXPECT_EQ(c.error, nullptr);
        } catch (const SaveError &e) {
            // Reached on an exception, so a case that expects none stops here, before the null
            // text could be searched for.
            ASSERT_NE(c.error, nullptr) << e.what();
            EXPECT_NE(e.message().find(c.error), std::string::npos) << e.what();
        }
        // Also covers the cases that end in an exception, where there is no returned count to
        // compare.
        EXPECT_EQ(committed.size(), c.replaced.size());
        EXPECT_EQ(listing(m_dir.path()), expected);
    }
}
