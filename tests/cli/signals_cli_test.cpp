// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers
//
// The tool as a build script meets it: signals and failed writes while the outputs are written,
// a closed standard output, a file size limit. The faults are placed inside a given write by a
// preloaded library (writefaults_preload.cpp); the tool runs under /bin/sh, which reports its
// status as a script sees it (128 + the signal for a program that a signal ended).

#include "clitest_util.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace clitest;

namespace {

class CliSignals : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        QDir(m_dir.path()).mkpath(QStringLiteral("out"));
        ASSERT_TRUE(flatCellPicture(8, 4, 211).save(path(QStringLiteral("pic.png"))));
    }

    QString path(const QString &name) const { return m_dir.filePath(name); }

    // The names in out/, sorted, one space between them.
    std::string outFolder() const
    {
        return QDir(path(QStringLiteral("out")))
            .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name)
            .join(QLatin1Char(' '))
            .toStdString();
    }

    void clearOutFolder() const
    {
        QDir out(path(QStringLiteral("out")));
        for (const QString &name : out.entryList(QDir::Files | QDir::Hidden))
            out.remove(name);
    }

    // The five outputs of out/x as an earlier run left them, each holding its own name.
    static constexpr const char *Outputs = "x.bmp x.map.bin x.pal.bin x.tiles.bin x.tiles.bmp";
    void writeEarlierOutputs() const
    {
        for (const QString &name : QString::fromLatin1(Outputs).split(QLatin1Char(' ')))
            writeAll(path(QStringLiteral("out/") + name), name.toLatin1());
    }
    bool earlierOutputsKept() const
    {
        for (const QString &name : QString::fromLatin1(Outputs).split(QLatin1Char(' '))) {
            if (readAll(path(QStringLiteral("out/") + name)) != name.toLatin1())
                return false;
        }
        return outFolder() == Outputs;
    }

    // Runs "brickweave-cli pic.png -t 4 -o out/x EXTRA" under sh, after the prelude, with the
    // given variables for the fault library; returns the status that sh saw.
    ToolRun runWithFaults(const QStringList &faults, const QString &prelude = QStringLiteral(":"),
                          const QStringList &extra = {QStringLiteral("-q")})
    {
        QString command = prelude + QStringLiteral("; tool=$0 preload=$1 pic=$2 out=$3 status=$4; "
                                                   "shift 4; LD_PRELOAD=\"$preload\" ");
        for (const QString &fault : faults)
            command += fault + QLatin1Char(' ');
        command += QStringLiteral(
            "\"$tool\" \"$pic\" -t 4 -o \"$out\" \"$@\"; echo \"$?\" >\"$status\"");
        QProcess process;
        process.start(QStringLiteral("/bin/sh"),
                      QStringList{QStringLiteral("-c"), command, toolPath(),
                                  QStringLiteral(BKW_WRITEFAULTS_PATH),
                                  path(QStringLiteral("pic.png")), path(QStringLiteral("out/x")),
                                  path(QStringLiteral("status"))} +
                          extra);
        ToolRun run;
        if (!process.waitForFinished(120000)) {
            process.kill();
            process.waitForFinished();
            return run;
        }
        run.out = process.readAllStandardOutput();
        run.err = process.readAllStandardError();
        run.status = readAll(path(QStringLiteral("status"))).trimmed().toInt();
        return run;
    }

    QTemporaryDir m_dir;
};

TEST_F(CliSignals, SignalsDuringAWriteLeaveNoTemporaryFile)
{
    // Without unnamed temporary files (FAT, many network file systems) the saves write
    // x.bmp.XXXXXX and the others beside the outputs; a signal that ends the program must take
    // them all away. The five files are written side by side and none has replaced its target
    // yet: the earlier ones stay as they were.
    const struct
    {
        const char *what;
        const char *raise;
        int status;
    } cases[] = {
        {"SIGTERM", "15", 128 + 15},
        {"SIGHUP", "1", 128 + 1},
        {"a third Ctrl-C", "2x3", 128 + 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        clearOutFolder();
        writeEarlierOutputs();
        const ToolRun run = runWithFaults(
            {QStringLiteral("BKW_FAULT_NO_TMPFILE=1"), QStringLiteral("BKW_FAULT_MATCH=x.bmp."),
             QStringLiteral("BKW_FAULT_RAISE=") + QLatin1String(c.raise)});
        EXPECT_EQ(run.status, c.status) << run.err.toStdString();
        EXPECT_TRUE(earlierOutputsKept()) << outFolder();
    }
}

TEST_F(CliSignals, SecondCtrlCWhileWritingWritesNothingMore)
{
    writeEarlierOutputs();
    const ToolRun run = runWithFaults({QStringLiteral("BKW_FAULT_NO_TMPFILE=1"),
                                       QStringLiteral("BKW_FAULT_MATCH=x.map.bin."),
                                       QStringLiteral("BKW_FAULT_RAISE=2x2")});
    EXPECT_EQ(run.status, 130);
    EXPECT_EQ(run.err, QByteArray()); // quiet
    // The five files are written side by side: after a second Ctrl-C among them none takes its
    // target's place, and nothing is left beside them.
    EXPECT_TRUE(earlierOutputsKept()) << outFolder();
}

TEST_F(CliSignals, FailedWritesGiveTheSystemsReason)
{
    const struct
    {
        const char *what;
        QStringList faults;
        QString prelude;
        const char *file, *reason;
        const char *left;
    } cases[] = {
        {"a full disk",
         {QStringLiteral("BKW_FAULT_NO_TMPFILE=1"), QStringLiteral("BKW_FAULT_MATCH=x.pal.bin."),
          QStringLiteral("BKW_FAULT_ERRNO=28")},
         QStringLiteral(":"),
         "x.pal.bin",
         "No space left on device",
         "x.map.bin x.tiles.bin"},
        // The kernel sends SIGXFSZ past the limit; the tool ignores it and reports the write.
        // Two blocks of 512 or 1024 bytes hold the tileset of four tiles, not the bitmap.
        {"a file size limit",
         {},
         QStringLiteral("ulimit -f 2"),
         "x.bmp",
         "File too large",
         "x.map.bin x.pal.bin x.tiles.bin"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        clearOutFolder();
        const ToolRun run = runWithFaults(c.faults, c.prelude);
        EXPECT_EQ(run.status, 1);
        const QString message =
            QStringLiteral("brickweave-cli: Cannot save %1: %2\n")
                .arg(path(QStringLiteral("out/") + QLatin1String(c.file)), QLatin1String(c.reason));
        EXPECT_EQ(run.err.toStdString(), message.toStdString());
        EXPECT_EQ(outFolder(), c.left);
    }
}

TEST_F(CliSignals, ClosedStandardOutputDoesNotStopTheJob)
{
    // As in "brickweave-cli pic -o out/x | head -1", made certain: the pipe has no reader left
    // before the tool starts, so its first line on standard output meets a closed pipe.
    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    close(pipeEnds[0]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
    const QByteArray tool = QFile::encodeName(toolPath());
    const QByteArray picture = QFile::encodeName(path(QStringLiteral("pic.png")));
    const QByteArray prefix = QFile::encodeName(path(QStringLiteral("out/x")));
    char *const arguments[] = {const_cast<char *>(tool.constData()),
                               const_cast<char *>(picture.constData()), const_cast<char *>("-o"),
                               const_cast<char *>(prefix.constData()), nullptr};
    pid_t child = 0;
    ASSERT_EQ(posix_spawn(&child, tool.constData(), &actions, nullptr, arguments, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeEnds[1]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(outFolder(), "x.bmp x.map.bin x.pal.bin x.tiles.bin x.tiles.bmp");
}

TEST_F(CliSignals, SecondCtrlCSaysWhatWasWritten)
{
    const QString x = path(QStringLiteral("out/x"));
    const QString y = path(QStringLiteral("out/y"));
    const struct
    {
        const char *what;
        const char *match;
        QString said;
    } cases[] = {
        {"while the outputs are written", "x.map.bin.",
         QStringLiteral("brickweave-cli: abandoned; nothing was written\n")},
        // The export under way is finished, as its files belong together; the next is not begun.
        {"while an export is written", "x.c.",
         QStringLiteral("brickweave-cli: abandoned after writing %1.tiles.bin, %1.map.bin, "
                        "%1.pal.bin, %1.bmp, %1.tiles.bmp, %1.c and %1.h; %2-tiles.bin, "
                        "%2-map.bin and %2-pal.bin were not written\n")
             .arg(x, y)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        clearOutFolder();
        const ToolRun run = runWithFaults(
            {QStringLiteral("BKW_FAULT_NO_TMPFILE=1"),
             QStringLiteral("BKW_FAULT_MATCH=") + QLatin1String(c.match),
             QStringLiteral("BKW_FAULT_RAISE=2x2")},
            QStringLiteral(":"), {QStringLiteral("--export"), x + ".c", "--export-bin", y});
        EXPECT_EQ(run.status, 130);
        EXPECT_TRUE(run.err.endsWith(c.said.toLocal8Bit())) << run.err.toStdString();
    }
}

TEST_F(CliSignals, AFailedExportKeepsTheEarlierPair)
{
    // A full disk while the header or the source is written: neither takes its old file's place,
    // so the pair that a build compiles stays one of the same run.
    for (const char *match : {"x.h.", "x.c."}) {
        SCOPED_TRACE(match);
        clearOutFolder();
        ASSERT_TRUE(writeAll(path(QStringLiteral("out/x.h")), "old header"));
        ASSERT_TRUE(writeAll(path(QStringLiteral("out/x.c")), "old source"));
        const ToolRun run = runWithFaults({QStringLiteral("BKW_FAULT_NO_TMPFILE=1"),
                                           QStringLiteral("BKW_FAULT_MATCH=") +
                                               QLatin1String(match),
                                           QStringLiteral("BKW_FAULT_ERRNO=28")},
                                          QStringLiteral(":"),
                                          {"-q", "--export", path(QStringLiteral("out/x.c"))});
        EXPECT_EQ(run.status, 1);
        EXPECT_TRUE(run.err.contains("No space left on device")) << run.err.toStdString();
        EXPECT_EQ(readAll(path(QStringLiteral("out/x.h"))), QByteArray("old header"));
        EXPECT_EQ(readAll(path(QStringLiteral("out/x.c"))), QByteArray("old source"));
    }
}

TEST_F(CliSignals, ClosedStandardDescriptorsTakeNoOutput)
{
    // A build script may close them; a file opened by the tool must not take their place, or
    // "Wrote ..." would go into an output. Every output is what a run with all three open writes.
    const auto run = [&](const QString &redirections) {
        QProcess process;
        process.start(QStringLiteral("/bin/sh"),
                      {QStringLiteral("-c"),
                       QStringLiteral("\"$0\" \"$1\" -t 4 -o \"$2\" %1; echo \"$?\" >\"$3\"")
                           .arg(redirections),
                       toolPath(), path(QStringLiteral("pic.png")), path(QStringLiteral("out/x")),
                       path(QStringLiteral("status"))});
        process.waitForFinished(120000);
        return readAll(path(QStringLiteral("status"))).trimmed().toInt();
    };
    ASSERT_EQ(run(QString()), 0);
    const QStringList names = QString::fromLatin1(Outputs).split(QLatin1Char(' '));
    std::vector<QByteArray> expected;
    for (const QString &name : names)
        expected.push_back(readAll(path(QStringLiteral("out/") + name)));
    for (const char *closed : {"<&-", ">&-", "2>&-", "<&- >&-", "<&- 2>&-", ">&- 2>&-",
                               "<&- >&- 2>&-"}) {
        SCOPED_TRACE(closed);
        clearOutFolder();
        EXPECT_EQ(run(QLatin1String(closed)), 0);
        EXPECT_EQ(outFolder(), Outputs);
        for (size_t i = 0; i < size_t(names.size()); ++i)
            EXPECT_EQ(readAll(path(QStringLiteral("out/") + names[int(i)])), expected[i])
                << names[int(i)].toStdString();
    }
}

} // namespace
