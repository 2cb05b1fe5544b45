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

// The files that "-o prefix" writes, in the order of the outputs.
QList<QByteArray> outputFiles(const QString &prefix)
{
    QList<QByteArray> files;
    for (const char *suffix : {".tiles.bin", ".map.bin", ".pal.bin", ".bmp", ".tiles.bmp"})
        files.append(readAll(prefix + QLatin1String(suffix)));
    return files;
}

TEST_F(CliPictures, TgaPicturesOfEveryTrueColourFormConvertAsTheSamePictureInPng)
{
    // Flat cells give runs that go on over rows, a few scattered pixels raw packets; the picture
    // is cropped to whole cells, and half-transparent pixels are composed over black.
    QImage picture = flatCellPicture(5, 3, 211, 3).convertToFormat(QImage::Format_ARGB32);
    for (int i = 0; i < 40; ++i)
        picture.setPixel((i * 7) % picture.width(), (i * 5) % picture.height(),
                         qRgba(i * 6, 255 - i * 6, 90, i % 3 ? 255 : 128));
    const QImage opaque = picture.convertToFormat(QImage::Format_RGB32);
    const QStringList job{QStringLiteral("-q"), QStringLiteral("-t"), QStringLiteral("12"),
                          QStringLiteral("-c"), QStringLiteral("64"), QStringLiteral("-o")};
    ASSERT_TRUE(opaque.save(path(QStringLiteral("opaque.png"))));
    ASSERT_TRUE(picture.save(path(QStringLiteral("alpha.png"))));
    for (const char *name : {"opaque", "alpha"}) {
        const QString png = path(QLatin1String(name) + QStringLiteral(".png"));
        const ToolRun run = runTool(QStringList{png} + job + QStringList{png});
        ASSERT_EQ(run.status, 0) << run.err.toStdString();
    }

    const struct
    {
        const char *file;
        testpictures::TgaForm form;
        const char *reference;
    } cases[] = {
        {"plain.tga", {}, "opaque"},
        {"runs.tga", {true}, "opaque"},
        {"version1.tga", {false, false}, "opaque"},
        {"runs-version1-top-first.tga", {true, false, true}, "opaque"},
        {"runs-alpha.tga", {true, true, false, 32}, "alpha"},
        {"runs-alpha-version1.tga", {true, false, true, 32}, "alpha"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        const QString input = path(QLatin1String(c.file));
        ASSERT_TRUE(
            writeAll(input, testpictures::tga(c.form.bits == 32 ? picture : opaque, c.form)));
        const ToolRun run = runTool(QStringList{input} + job + QStringList{input});
        ASSERT_EQ(run.status, 0) << run.err.toStdString();
        EXPECT_TRUE(run.err.isEmpty()) << run.err.toStdString();
        EXPECT_EQ(outputFiles(input),
                  outputFiles(path(QLatin1String(c.reference)) + QStringLiteral(".png")));
    }

    // What is not read is said so.
    const QByteArray runs = testpictures::tga(opaque, {true});
    QByteArray mapped = testpictures::tga(opaque);
    mapped[2] = 1;  // colour-mapped, as far as its header goes
    mapped[16] = 8; // one byte an index
    const struct
    {
        const char *file;
        QByteArray bytes;
        const char *reason;
    } refused[] = {
        {"cut-runs.tga", runs.left(runs.size() / 2),
         "the picture is damaged or incomplete and "
         "cannot be decoded."},
        {"cut-runs-version1.tga", testpictures::tga(opaque, {true, false}).chopped(5),
         "the picture is damaged or incomplete and cannot be decoded."},
        {"mapped.tga", mapped,
         "it is a TGA picture with a colour map or in shades of grey, which Brickweave does not "
         "read; save it in true colour."},
    };
    for (const auto &c : refused) {
        SCOPED_TRACE(c.file);
        const QString input = path(QLatin1String(c.file));
        ASSERT_TRUE(writeAll(input, c.bytes));
        const ToolRun run = runTool({input, QStringLiteral("--recommend")});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err.toStdString(), "brickweave-cli: Cannot load \"" +
                                             QFile::encodeName(input).toStdString() +
                                             "\": " + c.reason + "\n");
    }
}

TEST_F(CliPictures, ShortageOfMemoryIsSaidWithoutThePictureModule)
{
    // Under these limits the picture module (Qt's graphics libraries, about 70 MB of address
    // space) cannot even be mapped. PNG and plain BMP pictures do not need it, also to say that
    // memory is short; other pictures do, and memory is what is short for them too.
    QImage large(4096, 4096, QImage::Format_RGB32);
    large.fill(qRgb(30, 140, 220));
    ASSERT_TRUE(large.save(path(QStringLiteral("large.png"))));
    QImage wide(2896, 2896, QImage::Format_RGB888);
    wide.fill(qRgb(200, 40, 10));
    ASSERT_TRUE(wide.save(path(QStringLiteral("wide.bmp"))));
    ASSERT_TRUE(flatCellPicture(4, 4).save(path(QStringLiteral("small.jpg"))));
    const struct
    {
        const char *file;
        const char *message; // nullptr: either memory message, with or without the size
    } cases[] = {
        {"large.png", "there is not enough memory to decode a picture of 4096 x 4096 pixels."},
        {"wide.bmp", nullptr},
        {"small.jpg", "there is not enough memory to decode the picture."},
    };
    for (int limitKiB : {30000, 60000}) {
        for (const auto &c : cases) {
            SCOPED_TRACE(std::to_string(limitKiB) + " " + c.file);
            const QString input = path(QLatin1String(c.file));
            const ToolRun run = runToolInShell(QStringLiteral("ulimit -v %1").arg(limitKiB),
                                               {input, QStringLiteral("--recommend")});
            EXPECT_EQ(run.status, 1);
            const std::string start =
                "brickweave-cli: Cannot load \"" + QFile::encodeName(input).toStdString() + "\": ";
            if (c.message) {
                EXPECT_EQ(run.err.toStdString(), start + c.message + "\n");
            }
            EXPECT_TRUE(run.err.startsWith(QByteArray::fromStdString(start) +
                                           "there is not enough memory to decode "))
                << run.err.toStdString();
            EXPECT_EQ(run.err.count('\n'), 1) << run.err.toStdString();
        }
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
