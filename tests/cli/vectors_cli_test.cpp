// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers
//
// Whole jobs of the built tool against the reference results in tests/data/vectors.

#include "clitest_util.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace clitest;

namespace {

// Runs the built tool once per line of cases.txt and compares its files, pixel indices and printed
// counts with stored references. readCases turns each usable line into a VectorCase, whose name
// picks the reference folder and whose options go to the tool. The expected counts come from that
// folder through summary and countLines. The first test guards the other two, which loop over the
// cases and would pass if there were none.
struct VectorCase
{
    QString name;
    QString picture;
    QStringList options;
};

std::vector<VectorCase> readCases()
{
    std::vector<VectorCase> cases;
    const QString text = QString::fromUtf8(readAll(vectorsDir() + QStringLiteral("/cases.txt")));
    for (const QString &rawLine : text.split(QLatin1Char('\n'))) {
        const QString line = rawLine.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        // A line reads "name | picture | options". The options are split at spaces without any
        // quoting, so no single option can contain a space or a bar.
        const QStringList fields = line.split(QLatin1Char('|'));
        if (fields.size() != 3)
            continue;
        VectorCase c{fields[0].trimmed(), fields[1].trimmed(),
                     fields[2].trimmed().split(QLatin1Char(' '), Qt::SkipEmptyParts)};
        // Weights files are named relative to the vectors folder.
        for (qsizetype i = 0; i + 1 < c.options.size(); ++i) {
            // The value after the switch is rewritten: "-w a.txt" becomes "-w" and the vectors
            // folder's path to a.txt. A switch at the very end has no value and stays as it is.
            if (c.options[i] == QLatin1String("--weights") || c.options[i] == QLatin1String("-w"))
                c.options[i + 1] = vectorsDir() + QLatin1Char('/') + c.options[i + 1];
        }
        cases.push_back(c);
    }
    return cases;
}

QJsonObject summary(const QString &name)
{
    return QJsonDocument::fromJson(
               readAll(vectorsDir() + QLatin1Char('/') + name + QStringLiteral("/summary.json")))
        .object();
}

// The lines of a DONE! text after its first, which carries the elapsed time.
QStringList countLines(const QString &doneText)
{
    // Works on a copy, since replace edits in place. "DONE! x\r\nA\r\nB\r\n" gives A and B; the
    // text needs at least one non-empty line for removeFirst.
    QStringList lines = QString(doneText)
                            .replace(QLatin1String("\r\n"), QLatin1String("\n"))
                            .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    lines.removeFirst();
    return lines;
}

TEST(CliVectors, CasesFileIsRead)
{
    EXPECT_GE(readCases().size(), 8u);
}

TEST(CliVectors, EveryCaseMatchesItsReferenceFiles)
{
    for (const VectorCase &c : readCases()) {
        SCOPED_TRACE(c.name.toStdString());
        // A new folder for each case keeps one case's output from being taken for another's.
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QString prefix = dir.filePath(QStringLiteral("out"));
        const ToolRun run = runTool(QStringList{vectorsDir() + QLatin1Char('/') + c.picture} +
                                    c.options + QStringList{QStringLiteral("-o"), prefix});
        ASSERT_EQ(run.status, 0) << run.err.toStdString();

        const QString reference = vectorsDir() + QLatin1Char('/') + c.name + QLatin1Char('/');
        const struct
        {
            const char *written;
            const char *expected;
        } files[] = {
            {".tiles.bin", "tileset.bin"}, {".map.bin", "map.bin"}, {".pal.bin", "palette.bin"}};
        for (const auto &f : files) {
            SCOPED_TRACE(f.expected);
            const QByteArray expected = readAll(reference + QLatin1String(f.expected));
            // An empty reference would let an empty output pass as equal.
            ASSERT_FALSE(expected.isEmpty());
            EXPECT_TRUE(readAll(prefix + QLatin1String(f.written)) == expected);
        }

        QImage image(prefix + QStringLiteral(".bmp"));
        ASSERT_FALSE(image.isNull());
        // Only in this format is each scan line byte a palette index, which the comparison below
        // relies on.
        ASSERT_EQ(image.format(), QImage::Format_Indexed8);
        const QByteArray expectedIndices = readAll(reference + QStringLiteral("image.idx"));
        // image.idx holds one byte per pixel with no row padding. This check also keeps at() below
        // within range.
        ASSERT_EQ(qsizetype(image.width()) * image.height(), expectedIndices.size());
        qsizetype mismatches = 0;
        for (int y = 0; y < image.height(); ++y) {
            // Rows are fetched one by one because QImage pads them to four bytes: a width of 10
            // takes 12.
            const uchar *row = image.constScanLine(y);
            for (int x = 0; x < image.width(); ++x)
                mismatches += row[x] != uchar(expectedIndices.at(qsizetype(y) * image.width() + x));
        }
        EXPECT_EQ(mismatches, 0);

        // The summary on standard output carries the job's counts.
        const QStringList printed = QString::fromLocal8Bit(run.out).split(QLatin1Char('\n'));
        // Ensures that the first line and the two count lines after it exist before they are read.
        ASSERT_GE(printed.size(), 3);
        EXPECT_TRUE(printed[0].startsWith(QLatin1String("DONE! ")));
        EXPECT_EQ(printed.mid(1, 2),
                  countLines(summary(c.name).value(QStringLiteral("done_text")).toString()));
    }
}

TEST(CliVectors, RecommendPrintsTheCountOfTheFreshPicture)
{
    QSet<QString> seen;
    for (const VectorCase &c : readCases()) {
        // Several cases may share a picture; the first one supplies both the options and the
        // expected count.
        if (seen.contains(c.picture))
            continue;
        seen.insert(c.picture);
        SCOPED_TRACE(c.picture.toStdString());
        // Budgets and weights do not change the recommendation; give them all the same.
        const ToolRun run = runTool(QStringList{vectorsDir() + QLatin1Char('/') + c.picture} +
                                    c.options + QStringList{QStringLiteral("--recommend")});
        ASSERT_EQ(run.status, 0) << run.err.toStdString();
        EXPECT_EQ(run.out.trimmed().toInt(),
                  summary(c.name).value(QStringLiteral("recommend_before")).toInt());
        EXPECT_TRUE(run.err.isEmpty()) << run.err.toStdString();
    }
}

} // namespace
