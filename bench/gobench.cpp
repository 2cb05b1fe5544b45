// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers
//
// Times GO in the windows against brickweave-cli on the same picture and budget: the windows'
// job from the click until it is done (the windows shown on the offscreen platform, pumped as a
// user's would be), the command line's as a whole process. Runs alternate and the ratio is the
// median of the pairs'. The two jobs' files are compared too. Not a test.
//
//   bkw_gobench PICTURE [--tiles N] [--repeat N]

#include "forms/progress.h"
#include "forms/settings.h"
#include "forms/spinedit.h"
#include "forms/startup.h"
#include "output/outputs.h"

#include <QApplication>
#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s PICTURE [--tiles N] [--repeat N]\n", argv[0]);
        return 2;
    }
    const QString picture = QString::fromLocal8Bit(argv[1]);
    int tiles = 1024;
    int repeat = 5;
    for (int i = 2; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--tiles"))
            tiles = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--repeat"))
            repeat = std::max(1, std::atoi(argv[i + 1]));
    }
    QTemporaryDir dir;
    const QString cliPrefix = dir.filePath(QStringLiteral("cli"));
    const QStringList cliArgs{picture,
                              QStringLiteral("--tiles"),
                              QString::number(tiles),
                              QStringLiteral("-q"),
                              QStringLiteral("-o"),
                              cliPrefix};

    std::vector<double> gui, cli, ratios;
    bool same = true;
    for (int round = 0; round <= repeat; ++round) { // round 0 warms up
        BrickweaveWindows windows;
        windows.frmSettings->show();
        windows.frmSettings->OpenImage(picture);
        windows.frmSettings->speTiles->setValue(tiles);
        // The windows drawn before the click, as a user's are: otherwise GO would pay for their
        // first drawing (loading the fonts, laying out every window), some 20-45 ms.
        QCoreApplication::processEvents();
        const auto t0 = std::chrono::steady_clock::now();
        windows.frmSettings->btnGo->click();
        const double g =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (!windows.frmProgress->JobDone) {
            std::fprintf(stderr, "the windows' job did not finish\n");
            return 1;
        }

        QProcess process;
        const auto t1 = std::chrono::steady_clock::now();
        process.start(QStringLiteral(BKW_CLI_PATH), cliArgs);
        process.waitForFinished(-1);
        const double c =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t1).count();
        if (process.exitCode() != 0) {
            std::fprintf(stderr, "brickweave-cli failed\n");
            return 1;
        }
        if (round == 0) {
            const QString guiPrefix = dir.filePath(QStringLiteral("gui"));
            saveOutput(windows.vq(), OutputKind::Tileset,
                       (guiPrefix + QStringLiteral(".tiles.bin")).toStdString());
            saveOutput(windows.vq(), OutputKind::Map,
                       (guiPrefix + QStringLiteral(".map.bin")).toStdString());
            const auto read = [](const QString &name) {
                QFile f(name);
                return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
            };
            same = read(guiPrefix + QStringLiteral(".tiles.bin")) ==
                       read(cliPrefix + QStringLiteral(".tiles.bin")) &&
                   read(guiPrefix + QStringLiteral(".map.bin")) ==
                       read(cliPrefix + QStringLiteral(".map.bin"));
            continue;
        }
        gui.push_back(g);
        cli.push_back(c);
        ratios.push_back(g / c);
    }
    std::printf("GO in the windows %.1f ms, brickweave-cli %.1f ms (whole process): windows / "
                "command line %.2f (target at most 1.10)%s\n",
                1e3 * median(gui), 1e3 * median(cli), median(ratios),
                same ? "" : "  RESULTS DIFFER");
    return same ? 0 : 1;
}
