// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers

#include "cli/run.h"

#include <QCoreApplication>

int main(int argc, char *argv[])
{
    // Picture decoding needs Qt's image plugins but no display, so a core application will do.
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("brickweave-cli"));
    return runCli(QCoreApplication::arguments().mid(1));
}
