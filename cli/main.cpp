// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers

#include "cli/run.h"

#include <QGuiApplication>

#include <cstdio>
#include <cstdlib>

namespace {

// Qt's own diagnostics (a decoder's warnings about a damaged file, say) are not for the user of
// a command-line tool: the tool reports every failure itself, in one line.
void dropQtMessages(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (type == QtFatalMsg) {
        std::fprintf(stderr, "brickweave-cli: %s\n", message.toLocal8Bit().constData());
        std::abort();
    }
}

} // namespace

int main(int argc, char *argv[])
{
    qInstallMessageHandler(dropQtMessages);
    // Drawings (SVG and metafiles) are rendered through Qt's graphics system, which needs a GUI
    // application; the offscreen platform gives one without a display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("brickweave-cli"));
    return runCli(QCoreApplication::arguments().mid(1));
}
