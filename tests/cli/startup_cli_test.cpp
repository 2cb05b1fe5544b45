// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers
//
// What the tool starts for a job: raster pictures convert without Qt's graphics system (so also
// where no graphics platform can start), drawings still get it, and both give the same files as
// before whatever the environment says.

#include "clitest_util.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace clitest;

namespace {

// Runs the tool with QT_QPA_PLATFORM set to platform, or removed when platform is empty.
ToolRun runWithPlatform(const QString &platform, const QStringList &arguments)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    if (!platform.isEmpty())
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
    return runToolIn(env, arguments);
}

const char GreenSvg[] = R"(<svg xmlns="http://www.w3.org/2000/svg" width="32" height="16">
<rect width="32" height="16" fill="#00ff00"/><rect width="8" height="8" fill="#0000ff"/></svg>)";

TEST(CliStartup, RasterPicturesNeedNoGraphicsSystemAndDrawingsStillGetOne)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const auto path = [&dir](const char *name) { return dir.filePath(QLatin1String(name)); };
    const QImage picture = flatCellPicture(4, 3, 977);
    ASSERT_TRUE(picture.save(path("art.png")));
    ASSERT_TRUE(picture.save(path("art.bmp")));
    ASSERT_TRUE(picture.save(path("art.jpg"), "JPEG", 100));
    ASSERT_TRUE(picture.save(path("bitmap-named.png"), "BMP"));
    ASSERT_TRUE(writeAll(path("green.svg"), GreenSvg));
    ASSERT_TRUE(writeAll(path("drawing-named.png"), GreenSvg));

    const struct
    {
        const char *file;
        bool drawing;
    } cases[] = {
        {"art.png", false},          {"art.bmp", false},  {"art.jpg", false},
        {"bitmap-named.png", false}, {"green.svg", true}, {"drawing-named.png", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        const QString input = path(c.file);
        const QStringList args{input, QStringLiteral("--tiles"), QStringLiteral("4"),
                               QStringLiteral("-o"), path("default")};
        const ToolRun usual = runWithPlatform(QString(), args);
        ASSERT_EQ(usual.status, 0) << usual.err.constData();
        const QByteArray tileset = readAll(path("default.tiles.bin"));
        ASSERT_FALSE(tileset.isEmpty());
        if (c.drawing)
            continue;
        const ToolRun without =
            runWithPlatform(QStringLiteral("no-such-platform"),
                            QStringList{input, QStringLiteral("--tiles"), QStringLiteral("4"),
                                        QStringLiteral("-o"), path("bare")});
        ASSERT_EQ(without.status, 0) << without.err.constData();
        EXPECT_EQ(readAll(path("bare.tiles.bin")), tileset);
        EXPECT_EQ(readAll(path("bare.map.bin")), readAll(path("default.map.bin")));
        EXPECT_EQ(readAll(path("bare.pal.bin")), readAll(path("default.pal.bin")));
        EXPECT_EQ(readAll(path("bare.bmp")), readAll(path("default.bmp")));
    }
}

// Runs the program at program (a copy of the tool, say) with the dynamic linker's list of the
// files it loads written to files named traceStem.PID.
ToolRun runTraced(const QString &program, const QString &traceStem, const QStringList &arguments)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LD_DEBUG"), QStringLiteral("files"));
    env.insert(QStringLiteral("LD_DEBUG_OUTPUT"), traceStem);
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(program, arguments);
    return finishedRun(process, 120000);
}

// What the dynamic linker wrote for runs traced to traceStem.
QByteArray traces(const QString &traceStem)
{
    QByteArray all;
    const QFileInfo stem(traceStem);
    QDirIterator it(stem.absolutePath(), QStringList{stem.fileName() + QStringLiteral(".*")});
    while (it.hasNext())
        all += readAll(it.next());
    return all;
}

TEST(CliStartup, PngAndBmpJobsLoadNoQtAndOtherPicturesGetItFromTheModule)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const auto path = [&dir](const QString &name) { return dir.filePath(name); };
    const QImage picture = flatCellPicture(4, 3, 977);
    ASSERT_TRUE(picture.save(path(QStringLiteral("art.png"))));
    ASSERT_TRUE(picture.save(path(QStringLiteral("art.bmp"))));
    ASSERT_TRUE(picture.save(path(QStringLiteral("art.jpg")), "JPEG", 100));
    ASSERT_TRUE(writeAll(path(QStringLiteral("green.svg")), GreenSvg));
    // The tool alone, without the module beside it.
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("alone")));
    const QString alone = path(QStringLiteral("alone/brickweave-cli"));
    ASSERT_TRUE(QFile::copy(toolPath(), alone));

    const struct
    {
        const char *file;
        bool needsModule;
    } cases[] = {{"art.png", false}, {"art.bmp", false}, {"art.jpg", true}, {"green.svg", true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        const QString input = path(QLatin1String(c.file));
        const QString stem = path(QStringLiteral("trace-") + QLatin1String(c.file));
        const QStringList args{input, QStringLiteral("--tiles"), QStringLiteral("4"),
                               QStringLiteral("-o"), path(QStringLiteral("out"))};
        const ToolRun run = runTraced(toolPath(), stem, args);
        ASSERT_EQ(run.status, 0) << run.err.constData();
        const QByteArray loaded = traces(stem);
        ASSERT_TRUE(loaded.contains("libc.so"));
        // The tool links no Qt library and carries its own C++ library: Qt and the shared C++
        // library come with the module, for the pictures that need it.
        EXPECT_EQ(loaded.contains("libstdc++.so"), c.needsModule);
        EXPECT_EQ(loaded.contains("libQt6Core.so"), c.needsModule);
        EXPECT_EQ(loaded.contains("libQt6Gui.so"), c.needsModule);
        EXPECT_EQ(loaded.contains("brickweave-pictures"), c.needsModule);

        const ToolRun without = runTraced(alone, stem + QStringLiteral("-alone"), args);
        if (!c.needsModule) {
            EXPECT_EQ(without.status, 0) << without.err.constData();
            continue;
        }
        EXPECT_EQ(without.status, 1);
        EXPECT_TRUE(without.err.startsWith("brickweave-cli: Cannot load "))
            << without.err.constData();
        EXPECT_TRUE(without.err.contains("picture module")) << without.err.constData();
        EXPECT_EQ(without.err.count('\n'), 1) << without.err.constData();
    }
}

} // namespace
