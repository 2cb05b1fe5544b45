// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers
//
// --depfile: the make rule it writes, read by make itself, and the runs that write none.

#include "clitest_util.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace clitest;

namespace {

class CliDepfile : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        // Names with the characters that a make rule must escape.
        ASSERT_TRUE(flatCellPicture(6, 4).save(path(QStringLiteral("my art$1.png"))));
        ASSERT_TRUE(writeAll(path(QStringLiteral("w#1.weights")), "000000\n001100\n001100\n000000\n"));
    }

    QString path(const QString &name) const { return m_dir.filePath(name); }

    // Runs the tool in the temporary folder, so that the rule's names are the relative ones given.
    ToolRun runHere(const QStringList &arguments) const
    {
        QProcess process;
        process.setWorkingDirectory(m_dir.path());
        process.start(toolPath(), arguments);
        return finishedRun(process, 120000);
    }

    // make's answer on whether `target` is up to date by the rule in deps.d: 0 yes, 1 no, 2 the
    // rule cannot be read. A rule with no recipe is never out of date, so one is given (and
    // make's own rules, which keep it from .c and .h files, are left out).
    int makeQuestion(const QString &target) const
    {
        if (!writeAll(path(QStringLiteral("Makefile")), "include deps.d\n%:\n\t@echo $@\n"))
            return -1;
        QProcess make;
        make.setWorkingDirectory(m_dir.path());
        make.start(QStringLiteral("make"), {QStringLiteral("-rq"), target});
        if (!make.waitForFinished(60000) || make.exitStatus() != QProcess::NormalExit)
            return -1;
        return make.exitCode();
    }

    // Sets a file's modification time that many seconds before now.
    bool setAge(const QString &name, int seconds) const
    {
        QFile file(path(name));
        return file.open(QIODevice::ReadWrite) &&
               file.setFileTime(QDateTime::currentDateTime().addSecs(-seconds),
                                QFileDevice::FileModificationTime);
    }

    QTemporaryDir m_dir;
};

TEST_F(CliDepfile, EveryFileWrittenDependsOnThePictureAndTheWeights)
{
    const ToolRun run = runHere({QStringLiteral("my art$1.png"), QStringLiteral("-w"),
                                 QStringLiteral("w#1.weights"), QStringLiteral("--tiles"),
                                 QStringLiteral("8"), QStringLiteral("--map"),
                                 QStringLiteral("a map.bin"), QStringLiteral("--image"),
                                 QStringLiteral("img"), QStringLiteral("--export"),
                                 QStringLiteral("bg.c"), QStringLiteral("--depfile"),
                                 QStringLiteral("deps.d")});
    ASSERT_EQ(run.status, 0) << run.err.constData();
    EXPECT_TRUE(run.out.endsWith("Wrote deps.d\n")) << run.out.constData();
    // The bitmap under the name it was saved as; the export's header and source as written.
    EXPECT_EQ(readAll(path(QStringLiteral("deps.d"))),
              QByteArray("a\\ map.bin img.bmp bg.c bg.h: my\\ art$$1.png w\\#1.weights\n"));

    // make reads the names back as the files they are: up to date while the inputs are older
    // than the outputs, not once the weights file is newer.
    for (const char *name : {"my art$1.png", "w#1.weights"})
        ASSERT_TRUE(setAge(QString::fromUtf8(name), 300));
    for (const char *name : {"a map.bin", "img.bmp", "bg.c", "bg.h"})
        ASSERT_TRUE(setAge(QString::fromUtf8(name), 200));
    EXPECT_EQ(makeQuestion(QStringLiteral("a map.bin")), 0);
    EXPECT_EQ(makeQuestion(QStringLiteral("bg.h")), 0);
    ASSERT_TRUE(setAge(QStringLiteral("w#1.weights"), 100));
    EXPECT_EQ(makeQuestion(QStringLiteral("a map.bin")), 1);
    EXPECT_EQ(makeQuestion(QStringLiteral("bg.h")), 1);
}

TEST_F(CliDepfile, WrittenOnlyAfterAWholeRun)
{
    const struct
    {
        const char *what;
        QStringList arguments;
        QString depfile;
        int status;
    } cases[] = {
        // An export the map cannot number: the other outputs are written, the run fails.
        {"export refused",
         {QStringLiteral("--tiles"), QStringLiteral("24"), QStringLiteral("--tile-offset"),
          QStringLiteral("1020"), QStringLiteral("--export"), QStringLiteral("bg.c"),
          QStringLiteral("-o"), QStringLiteral("out")},
         QStringLiteral("deps.d"),
         1},
        // The dependency file is an output like the others, checked before the job.
        {"same file as an output",
         {QStringLiteral("--map"), QStringLiteral("deps.d")},
         QStringLiteral("deps.d"),
         2},
        {"folder missing", {QStringLiteral("-o"), QStringLiteral("out")},
         QStringLiteral("nowhere/deps.d"), 1},
        {"line break", {QStringLiteral("-o"), QStringLiteral("out")}, QStringLiteral("deps\n.d"),
         2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const ToolRun run = runHere(QStringList{QStringLiteral("my art$1.png")} + c.arguments +
                                    QStringList{QStringLiteral("--depfile"), c.depfile});
        EXPECT_EQ(run.status, c.status) << run.err.constData();
        EXPECT_FALSE(QFileInfo::exists(path(c.depfile)));
    }
    EXPECT_TRUE(QFileInfo::exists(path(QStringLiteral("out.tiles.bin"))));
}

} // namespace
