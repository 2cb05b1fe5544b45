// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers
//
// Pictures of the kinds that the tool hands to its picture module, converted by the tool in a
// process of its own: what it reads, and that it says why where it does not.

#include "clitest_util.h"
#include "tests/testpictures.h"

#include <QDir>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace clitest;

namespace {

class CliPictures : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }
    QString path(const QString &name) const { return m_dir.filePath(name); }

    QTemporaryDir m_dir;
};

// Pictures of 40 x 24 pixels, red over the columns redLeft..redRight-1 and black elsewhere.
struct RedBand
{
    const char *fileName;
    QByteArray bytes;
    int redLeft;
    int redRight;
};

TEST_F(CliPictures, MetafilesConvert)
{
    const RedBand cases[] = {
        {"red.wmf", testpictures::wmfRedLeft(), 0, 16},
        {"red.emf", testpictures::emfRedMiddle(), 10, 26},
        {"wmf-named.png", testpictures::wmfRedLeft(), 0, 16},
    };
    for (const RedBand &c : cases) {
        SCOPED_TRACE(c.fileName);
        const QString input = path(QLatin1String(c.fileName));
        ASSERT_TRUE(writeAll(input, c.bytes));
        const QString image = path(QStringLiteral("out.bmp"));
        // Every cell its own tile, and colours enough for the edges' blends.
        const ToolRun run = runTool({input, QStringLiteral("-q"), QStringLiteral("-t"),
                                     QStringLiteral("15"), QStringLiteral("--image"), image});
        ASSERT_EQ(run.status, 0) << run.err.toStdString();
        EXPECT_TRUE(run.err.isEmpty()) << run.err.toStdString();
        const QImage result(image);
        ASSERT_EQ(result.size(), QSize(40, 24));
        EXPECT_EQ(testpictures::redBandMismatches(
                      c.redLeft, c.redRight,
                      [&result](int x, int y, bool red) {
                          return result.pixel(x, y) == (red ? qRgb(255, 0, 0) : qRgb(0, 0, 0));
                      }),
                  0);
        QFile::remove(image);
    }
}

TEST_F(CliPictures, SanitizerReportsWhileAPictureIsReadReachStandardError)
{
    // The decoders' own complaints are kept off standard error while a picture is read; a
    // sanitizer's report of a fault there is not.
    const QString input = path(QStringLiteral("fault-here.png"));
    ASSERT_TRUE(flatCellPicture(2, 2).save(input));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(BKW_SANITIZERREPORT_PATH));
    const ToolRun run = runToolIn(env, {input, QStringLiteral("--recommend")});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err.toStdString(), "==1==ERROR: a report from the sanitizer\n");
}

} // namespace
