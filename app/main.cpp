// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers

#include "forms/startup.h"

#include <QApplication>

// Creates the application object first and keeps it alive while runBrickweave uses it; a null one
// exits with 1.
int main(int argc, char *argv[])
{
    const std::unique_ptr<QApplication> app = createApplication(argc, argv);
    if (!app)
        return 1;
    return runBrickweave(*app, QApplication::arguments());
}
