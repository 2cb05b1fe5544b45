// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers
//
// The PSNR line of the summary against the figure worked out here from the picture file and the
// converted picture that the tool saved.

#include "clitest_util.h"
#include "tests/picturepsnr.h"

#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

using namespace clitest;

namespace {

// Smooth gradients with noise over them, 61 x 45 pixels: 7 x 5 cells and a cropped margin.
QImage noisyGradient()
{
    QImage image(61, 45, QImage::Format_RGB32);
    // The fixed seed gives the same picture on every run, so a failure can be repeated.
    std::mt19937 random(777);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            // Taken as int before 20 is subtracted: the generator's values are unsigned and would
            // wrap instead of going below zero. The result lies in -20 to 20.
            const int noise = int(random() % 41) - 20;
            // One noise value raises red and blue while it lowers green. Without the clamp, red
            // would leave the byte range at the edges: x = 60 with noise 20 gives 260, held at
            // 255.
            image.setPixel(x, y,
                           qRgb(std::clamp(x * 4 + noise, 0, 255),
                                std::clamp(y * 5 - noise, 0, 255),
                                std::clamp(255 - x * 2 - y * 2 + noise, 0, 255)));
        }
    }
    return image;
}

TEST(CliPsnr, SummaryLineMatchesTheSavedPicture)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString gradient = dir.filePath(QStringLiteral("gradient.png"));
    ASSERT_TRUE(noisyGradient().save(gradient));
    const QString flat = dir.filePath(QStringLiteral("flat.png"));
    ASSERT_TRUE(flatCellPicture(4, 3, 523, 3).save(flat));

    const struct
    {
        const char *what;
        QString picture;
        QStringList options;
        // True where the conversion must reproduce the picture exactly: the mean squared error is
        // then zero and the PSNR infinite.
        bool lossless;
    } cases[] = {
        {"photo",
         vectorsDir() + QStringLiteral("/photo_120x80.bmp"),
         {QStringLiteral("-t"), QStringLiteral("64"), QStringLiteral("-c"), QStringLiteral("32")},
         false},
        {"cropped gradient, dithered, background kept",
         gradient,
         {QStringLiteral("-t12"), QStringLiteral("-c16"), QStringLiteral("-d"),
          QStringLiteral("-b"), QStringLiteral("000000")},
         false},
        {"photo, nearest colours, dithered",
         vectorsDir() + QStringLiteral("/photo_120x80.bmp"),
         {QStringLiteral("-t"), QStringLiteral("64"), QStringLiteral("-c"), QStringLiteral("32"),
          QStringLiteral("-d"), QStringLiteral("--colour-rounding"), QStringLiteral("nearest")},
         false},
        {"a tile and a colour for every cell",
         flat,
         {QStringLiteral("-t"), QStringLiteral("12")},
         true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const QString image = dir.filePath(QStringLiteral("converted.bmp"));
        const ToolRun run = runTool(QStringList{c.picture} + c.options +
                                    QStringList{QStringLiteral("--image"), image});
        // The picture checked below exists only after a successful run. A failure here ends the
        // whole test, so the cases after it do not run.
        ASSERT_EQ(run.status, 0) << run.err.toStdString();

        const QImage picture = QImage(c.picture).convertToFormat(QImage::Format_RGB32);
        const QImage converted(image);
        ASSERT_FALSE(converted.isNull());
        // Integer division drops partial cells: 61 x 45 must come back as 56 x 40, while 120 x 80
        // stays whole.
        ASSERT_EQ(converted.size(), QSize(picture.width() / 8 * 8, picture.height() / 8 * 8));
        const double expected = testpsnr::picturePsnr(picture, converted);
        // Checked both ways: a lossy case that came out exact would fail too.
        EXPECT_EQ(std::isinf(expected), c.lossless) << expected;

        // Its own line, right after the colour count.
        const QStringList lines = QString::fromLocal8Bit(run.out).split(QLatin1Char('\n'));
        // The expression has to match an entire line, so extra text on it counts as not found,
        // which gives -1.
        const qsizetype colors =
            lines.indexOf(QRegularExpression(QStringLiteral("Colors Used: \\d+")));
        // Rejects that -1 as well as a colour count with fewer than two lines before it.
        ASSERT_GE(colors, 2) << run.out.toStdString();
        // Keeps the index below in range.
        ASSERT_LT(colors + 1, lines.size());
        EXPECT_EQ(lines[colors + 1].toStdString(), testpsnr::psnrLine(expected).toStdString());
        EXPECT_EQ(run.out.count("PSNR"), 1);
    }
}

} // namespace
