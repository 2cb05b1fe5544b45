// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers
//
// Files that are not what the tool expects, given by mistake: pipes, devices, huge files as
// weights, names in any script. Each gets its one-line answer at once.

#include "clitest_util.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/types.h>

using namespace clitest;

namespace {

// Runs the command-line tool as a child process on inputs and outputs that are awkward rather than
// malformed, and checks its exit status, its error text and what is left on disk. Each test gets
// its own temporary folder with a small valid picture in it, builds the odd files there, and
// passes their names to the tool. Refusals are tables of cases run through one loop. Across these
// tests, status 1 goes with a file that cannot be loaded or saved, and status 2 with unusable
// weights or outputs that clash with another file.
class CliOddFiles : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A failed ASSERT in SetUp makes GoogleTest skip the test body, so no test runs without
        // its folder and picture.
        ASSERT_TRUE(m_dir.isValid());
        ASSERT_TRUE(flatCellPicture(2, 2).save(path(QStringLiteral("small.png"))));
    }

    // Only joins the names and does not look at the disk, so it also serves for output prefixes
    // and for files that must not exist.
    QString path(const QString &name) const { return m_dir.filePath(name); }

    // GoogleTest builds a new fixture object for each test, so the folder is never shared, and it
    // is deleted along with the object.
    QTemporaryDir m_dir;
};

TEST_F(CliOddFiles, PipesDevicesAndHugeFilesAreRefusedWithoutWaiting)
{
    const QString picturePipe = path(QStringLiteral("pipe.png"));
    const QString weightsPipe = path(QStringLiteral("levels.pipe"));
    // Nothing ever opens the other end of these pipes. A plain blocking open of one would wait
    // forever, so the tool has to find out what the name is before opening it.
    ASSERT_EQ(::mkfifo(QFile::encodeName(picturePipe).constData(), 0600), 0);
    ASSERT_EQ(::mkfifo(QFile::encodeName(weightsPipe).constData(), 0600), 0);
    // A sparse file: 65 MiB long, but nothing on disk.
    const QString huge = path(QStringLiteral("video.txt"));
    {
        QFile file(huge);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // One MiB over the 64 MiB limit that the expected message names.
        ASSERT_TRUE(file.resize(65 * 1024 * 1024));
    }
    const QString small = path(QStringLiteral("small.png"));
    const QString out = path(QStringLiteral("o"));
    // A device node of the null device in the test folder (as root only): a save that replaced
    // it would replace this copy, never /dev/null itself.
    const QString device = path(QStringLiteral("null"));
    // mknod fails without the needed privilege. The save case then falls back to the system's
    // /dev/null, and the check of the node at the end is skipped.
    const bool haveDevice =
        ::mknod(QFile::encodeName(device).constData(), S_IFCHR | 0666, makedev(1, 3)) == 0;
    // Ending shared by the two save refusals; the load and weights refusals have shorter wordings
    // of their own.
    const QString notAFile =
        QStringLiteral(": it is not an ordinary file (a device, a pipe or a socket); give the "
                       "name of a file");
    struct Case
    {
        const char *what;
        QStringList arguments;
        int status;
        // Expected first line of the error output, without the "brickweave-cli: " that the loop
        // puts in front.
        QString message;
    };
    // In the first case only the second output is bad. The tileset name before it is fine, yet it
    // must not be written either, so outputs have to be checked before the first one is saved.
    const Case cases[] = {
        {"an output is a pipe",
         {small, "--tileset", out, "--map", weightsPipe},
         1,
         QStringLiteral("Cannot save %1").arg(weightsPipe) + notAFile},
        {"an output is a device",
         {small, "--palette", haveDevice ? device : QStringLiteral("/dev/null")},
         1,
         QStringLiteral("Cannot save %1").arg(haveDevice ? device : QStringLiteral("/dev/null")) +
             notAFile},
        {"picture is a pipe",
         {picturePipe, "-o", out},
         1,
         QStringLiteral("Cannot load \"%1\": it is not an ordinary file.").arg(picturePipe)},
        {"picture is a device",
         {"/dev/zero", "-o", out},
         1,
         QStringLiteral("Cannot load \"/dev/zero\": it is not an ordinary file.")},
        {"weights are a pipe",
         {small, "-w", weightsPipe, "-o", out},
         2,
         QStringLiteral("%1: cannot read the weights file: it is not an ordinary file")
             .arg(weightsPipe)},
        {"weights are a device",
         {small, "-w", "/dev/zero", "-o", out},
         2,
         QStringLiteral("/dev/zero: cannot read the weights file: it is not an ordinary file")},
        {"weights file of 65 MiB",
         {small, "-w", huge, "-o", out},
         2,
         QStringLiteral(
             "%1: the file is larger than 64 MiB; a weights file holds one digit per cell")
             .arg(huge)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QElapsedTimer timer;
        timer.start();
        const ToolRun run = runTool(c.arguments, 20000);
        // Ten seconds is the real limit. The 20000 ms given to runTool is longer, so a slow answer
        // is reported here as a failed expectation.
        EXPECT_LT(timer.elapsed(), 10000);
        EXPECT_EQ(run.status, c.status);
        // Only the first line is compared, so further lines may follow it.
        const QString firstLine = QString::fromLocal8Bit(run.err).section(QLatin1Char('\n'), 0, 0);
        EXPECT_EQ(firstLine.toStdString(), ("brickweave-cli: " + c.message).toStdString());
        // The variable out is a prefix in the -o cases and a file name in the --tileset case, so
        // both forms are checked.
        EXPECT_FALSE(QFile::exists(out + QStringLiteral(".tiles.bin")));
        EXPECT_FALSE(QFile::exists(out));
    }
    // A save that writes a new file and renames it over the old name would succeed on a pipe and
    // leave an ordinary file there. The type is therefore checked after all the cases have run.
    struct stat info;
    ASSERT_EQ(::stat(QFile::encodeName(weightsPipe).constData(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
    if (haveDevice) {
        ASSERT_EQ(::stat(QFile::encodeName(device).constData(), &info), 0);
        EXPECT_TRUE(S_ISCHR(info.st_mode));
    }
}

TEST_F(CliOddFiles, NamesWithSpacesAndNonAsciiLettersWork)
{
    ASSERT_TRUE(QDir(m_dir.path()).mkpath(QStringLiteral("mes images/été")));
    const QString picture = path(QStringLiteral("mes images/été/画像 1.png"));
    ASSERT_TRUE(flatCellPicture(3, 2).save(picture, "PNG"));
    const QString prefix = path(QStringLiteral("mes images/été/résultat ü"));
    const ToolRun run = runTool({picture, "-q", "-t", "4", "-c", "8", "-o", prefix});
    EXPECT_EQ(run.status, 0) << run.err.toStdString();
    // The full set of files that -o PREFIX writes here, each suffix being added directly to the
    // prefix.
    for (const char *suffix : {".tiles.bin", ".map.bin", ".pal.bin", ".bmp", ".tiles.bmp"}) {
        SCOPED_TRACE(suffix);
        EXPECT_TRUE(QFile::exists(prefix + QLatin1String(suffix)));
    }
    const QString missing = path(QStringLiteral("mes images/été/fehlt ß.png"));
    const ToolRun refused = runTool({missing, "-o", prefix});
    EXPECT_EQ(refused.status, 1);
    // The error bytes are decoded from the local encoding before comparing, so the accented and
    // Japanese letters must survive the way in and out.
    EXPECT_TRUE(QString::fromLocal8Bit(refused.err)
                    .startsWith(QStringLiteral("brickweave-cli: Cannot load \"%1\": the file does "
                                               "not exist.")
                                    .arg(missing)))
        << refused.err.toStdString();
}

TEST_F(CliOddFiles, OutputsNeverReplaceThePictureOrTheWeights)
{
    const QString picture = path(QStringLiteral("art.bmp"));
    ASSERT_TRUE(flatCellPicture(2, 2).save(picture, "BMP"));
    const QString weights = path(QStringLiteral("levels.txt"));
    // One digit for each cell of the 2 by 2 picture, so the weights are usable and only the clash
    // of names can cause the refusal.
    ASSERT_TRUE(writeAll(weights, "01\n23\n"));
    const QByteArray pictureBytes = readAll(picture);
    struct Case
    {
        const char *what;
        QStringList arguments;
        QString message;
    };
    // In the first case the clash is indirect: the prefix "art" plus ".bmp" gives art.bmp, the
    // picture itself. The message names --image although the user typed only -o.
    const Case cases[] = {
        {"-o PREFIX naming the picture",
         {picture, "-o", path(QStringLiteral("art"))},
         QStringLiteral("%1 (--image) is the picture being converted").arg(picture)},
        {"--image naming the picture another way",
         {picture, "--image", m_dir.path() + QStringLiteral("/./art.bmp")},
         QStringLiteral("%1/./art.bmp (--image) is the picture being converted").arg(m_dir.path())},
        {"--map naming the weights",
         {picture, "-w", weights, "--map", weights},
         QStringLiteral("%1 (--map) is the weights file").arg(weights)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const ToolRun run = runTool(c.arguments);
        EXPECT_EQ(run.status, 2);
        EXPECT_TRUE(run.err.startsWith(("brickweave-cli: " + c.message).toLocal8Bit()))
            << run.err.toStdString();
        // Checked after each case, since a single overwrite would spoil the input of the cases
        // that follow.
        EXPECT_EQ(readAll(picture), pictureBytes);
        EXPECT_EQ(readAll(weights), QByteArray("01\n23\n"));
    }
    // The -o case would also have written this file, so its absence shows that the refusal came
    // before any output.
    EXPECT_FALSE(QFile::exists(path(QStringLiteral("art.tiles.bin"))));
}

TEST_F(CliOddFiles, DotDotAfterALinkedFolderIsWhereTheSystemTakesIt)
{
    // dl leads to o/deeper, so dl/.. is o, not the test folder; o/deeper/up leads to ../pic.bmp.
    ASSERT_TRUE(QDir(m_dir.path()).mkpath(QStringLiteral("o/deeper")));
    ASSERT_TRUE(QFile::link(QStringLiteral("o/deeper"), path(QStringLiteral("dl"))));
    // A relative link is followed from the folder that holds it: from o/deeper, ../pic.bmp is
    // o/pic.bmp. The link may be made before its target exists.
    ASSERT_TRUE(QFile::link(QStringLiteral("../pic.bmp"), path(QStringLiteral("o/deeper/up"))));
    const QString picture = path(QStringLiteral("o/pic.bmp"));
    ASSERT_TRUE(flatCellPicture(2, 2).save(picture, "BMP"));
    const QByteArray pictureBytes = readAll(picture);
    const QString dl = path(QStringLiteral("dl"));
    // Tidying the text alone would turn dl/../pic.bmp into pic.bmp in the test folder and miss the
    // clash. In the last case neither output exists yet, so the folders have to be resolved, not
    // the files compared.
    const struct
    {
        const char *what;
        QStringList arguments;
        QString message;
    } refused[] = {
        {"the picture after a link's ..",
         {picture, "--image", dl + "/../pic.bmp"},
         QStringLiteral("%1/../pic.bmp (--image) is the picture being converted").arg(dl)},
        {"the picture through a link in a linked folder",
         {picture, "--map", dl + "/up"},
         QStringLiteral("%1/up (--map) is the picture being converted").arg(dl)},
        {"one file under two names",
         {picture, "--tileset", dl + "/../a", "--map", path(QStringLiteral("o/a"))},
         QStringLiteral("--tileset %1/../a and --map %2 name the same file")
             .arg(dl, path(QStringLiteral("o/a")))},
    };
    for (const auto &c : refused) {
        SCOPED_TRACE(c.what);
        const ToolRun run = runTool(c.arguments);
        EXPECT_EQ(run.status, 2);
        EXPECT_TRUE(run.err.startsWith(("brickweave-cli: " + c.message).toLocal8Bit()))
            << run.err.toStdString();
        EXPECT_EQ(readAll(picture), pictureBytes);
    }
    EXPECT_FALSE(QFile::exists(path(QStringLiteral("o/a"))));

    // Two files that only look alike: dl/../b is o/b.
    const ToolRun apart = runTool(
        {picture, "-q", "--tileset", dl + "/../b", "--map", path(QStringLiteral("b"))});
    // Tidied as text, dl/../b would become b and this valid pair would be refused as one file.
    EXPECT_EQ(apart.status, 0) << apart.err.toStdString();
    EXPECT_TRUE(QFile::exists(path(QStringLiteral("o/b"))));
    EXPECT_TRUE(QFile::exists(path(QStringLiteral("b"))));
}

TEST_F(CliOddFiles, LongNamesAndDeepFolders)
{
    const QString small = path(QStringLiteral("small.png"));
    // 251 bytes: the name fits, its temporary name beside it would not. Written, then replaced.
    const QString fits = path(QString(247, QLatin1Char('m')) + QStringLiteral(".bin"));
    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE(run);
        const ToolRun written = runTool({small, "-q", "--map", fits});
        EXPECT_EQ(written.status, 0) << written.err.toStdString();
        EXPECT_FALSE(readAll(fits).isEmpty());
    }
    // Exactly one match means that neither run left behind a file starting with the same letters,
    // hidden ones included in the search.
    EXPECT_EQ(QDir(m_dir.path()).entryList({QStringLiteral("mmm*")}, QDir::Files | QDir::Hidden),
              QStringList{QFileInfo(fits).fileName()});

    // 256 bytes: refused with the system's reason before the picture is loaded (the only line).
    const QString tooLong = path(QString(252, QLatin1Char('n')) + QStringLiteral(".bin"));
    const ToolRun refused = runTool({small, "--map", tooLong});
    EXPECT_EQ(refused.status, 1);
    // The whole error output is compared here, not just its start, so any extra line fails the
    // test.
    EXPECT_EQ(refused.err.toStdString(),
              ("brickweave-cli: Cannot save " + tooLong + ": File name too long\n").toStdString());

    // A current folder deeper than an absolute name can be: relative outputs are written. (bash:
    // dash's cd gives up below PATH_MAX.)
    const auto inDeepFolder = [&](const QString &then, const QStringList &arguments) {
        QProcess process;
        process.start(QStringLiteral("/bin/bash"),
                      QStringList{QStringLiteral("-c"),
                                  QStringLiteral("cd '%1' && d=$(printf '%0200d' 0) && i=0 && "
                                                 "while [ $i -lt 24 ]; do mkdir -p \"$d\" && "
                                                 "cd \"$d\" || exit 9; i=$((i + 1)); done && ")
                                          .arg(m_dir.path()) +
                                      then,
                                  toolPath()} +
                          arguments);
        return finishedRun(process, 120000);
    };
    // The picture is given by its absolute name, which is still short; only the outputs depend on
    // the deep current folder.
    const ToolRun deepRun = inDeepFolder(QStringLiteral("\"$0\" \"$@\""), {small, "-q", "-o", "art"});
    EXPECT_EQ(deepRun.status, 0) << deepRun.err.toStdString();
    // The listing has to come from inside, as no absolute name reaches these files. Afterwards the
    // shell returns to the test folder and removes the chain by its first, short name, which $d
    // still holds.
    const ToolRun listing =
        inDeepFolder(QStringLiteral("ls && cd '%1' && rm -rf \"$d\"").arg(m_dir.path()), {});
    EXPECT_EQ(listing.out.toStdString(),
              "art.bmp\nart.map.bin\nart.pal.bin\nart.tiles.bin\nart.tiles.bmp\n");
}

} // namespace
