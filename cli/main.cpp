// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers

#include "cli/run.h"

#include <QCoreApplication>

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
    // Picture decoding needs Qt's image plugins but no display, so a core application will do.
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("brickweave-cli"));
    return runCli(QCoreApplication::arguments().mid(1));
}
