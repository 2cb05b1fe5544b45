// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers
//
// Running the built brickweave-cli and reading back what it wrote.
#pragma once

#include <QByteArray>
#include <QColor>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

namespace clitest {

inline QString toolPath()
{
    return QStringLiteral(BKW_CLI_PATH);
}

inline QString vectorsDir()
{
    return QStringLiteral(BKW_VECTORS_DIR);
}

struct ToolRun
{
    int status = -1; // exit status; -1 when the tool crashed or did not finish
    QByteArray out;
    QByteArray err;
};

// Waits for a started process and collects what it wrote; status -1 when it did not finish in
// time or crashed.
inline ToolRun finishedRun(QProcess &process, int timeoutMs)
{
    ToolRun run;
    if (!process.waitForStarted() || !process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished();
        run.err = "tool did not finish";
        return run;
    }
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    if (process.exitStatus() == QProcess::NormalExit)
        run.status = process.exitCode();
    return run;
}

// Runs the tool with stdout and stderr captured (so stderr is no terminal).
inline ToolRun runTool(const QStringList &arguments, int timeoutMs = 120000)
{
    QProcess process;
    process.start(toolPath(), arguments);
    return finishedRun(process, timeoutMs);
}

// Runs the tool in the given environment.
inline ToolRun runToolIn(const QProcessEnvironment &environment, const QStringList &arguments)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(toolPath(), arguments);
    return finishedRun(process, 120000);
}

// Runs the tool through /bin/sh, after the given shell commands (limits, traps).
inline ToolRun runToolInShell(const QString &prelude, const QStringList &arguments)
{
    QString command = prelude + QStringLiteral("; exec \"$0\" \"$@\"");
    QProcess process;
    process.start(QStringLiteral("/bin/sh"),
                  QStringList{QStringLiteral("-c"), command, toolPath()} + arguments);
    return finishedRun(process, 120000);
}

inline QByteArray readAll(const QString &fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

inline bool writeAll(const QString &fileName, const QByteArray &bytes)
{
    QFile file(fileName);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

inline uint32_t u32(const QByteArray &bytes, qsizetype offset)
{
    const auto b = [&](qsizetype i) { return uint32_t(uint8_t(bytes.at(offset + i))); };
    return b(0) | (b(1) << 8) | (b(2) << 16) | (b(3) << 24);
}

inline uint16_t u16(const QByteArray &bytes, qsizetype offset)
{
    return uint16_t(uint8_t(bytes.at(offset)) | (uint8_t(bytes.at(offset + 1)) << 8));
}

// The 8-bit channel a 15-bit colour's 5-bit channel widens to, as the picture loader and the
// palette do it.
inline int widen5(int v5)
{
    return (v5 << 3) | (v5 >> 2);
}

// The colour of palette word w of the raw palette file.
inline QRgb paletteWordColor(uint16_t w)
{
    return qRgb(widen5(w & 31), widen5((w >> 5) & 31), widen5((w >> 10) & 31));
}

// A distinct 15-bit colour for every i below 32768, already in widened form.
inline QRgb distinctColor(int i)
{
    return qRgb(widen5(i & 31), widen5((i >> 5) & 31), widen5((i >> 10) & 31));
}

// A picture of cellsAcross x cellsDown flat 8x8 cells, cell i in distinctColor(i * step),
// with extra pixels right and below that the loader crops away.
inline QImage flatCellPicture(int cellsAcross, int cellsDown, int step = 1, int extra = 0)
{
    QImage image(cellsAcross * 8 + extra, cellsDown * 8 + extra, QImage::Format_RGB32);
    image.fill(Qt::white);
    for (int y = 0; y < cellsDown * 8; ++y) {
        for (int x = 0; x < cellsAcross * 8; ++x)
            image.setPixel(x, y, distinctColor(((y / 8) * cellsAcross + x / 8) * step));
    }
    return image;
}

// Cells that every mode keeps apart: black on white, cell n's number in binary in rows 2 to 5,
// and a black top-left pixel with the other corners white, so that no cell is another one
// mirrored. No cell is all black.
inline QImage distinctTilesPicture(int cellsAcross, int cellsDown)
{
    QImage image(cellsAcross * 8, cellsDown * 8, QImage::Format_RGB32);
    image.fill(Qt::white);
    for (int n = 0; n < cellsAcross * cellsDown; ++n) {
        const int left = (n % cellsAcross) * 8;
        const int top = (n / cellsAcross) * 8;
        image.setPixel(left, top, qRgb(0, 0, 0));
        for (int bit = 0; bit < 32; ++bit) {
            if (uint32_t(n) >> bit & 1)
                image.setPixel(left + bit % 8, top + 2 + bit / 8, qRgb(0, 0, 0));
        }
    }
    return image;
}

} // namespace clitest
