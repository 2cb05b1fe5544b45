// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers

#include <QCoreApplication>

#include <gtest/gtest.h>

int main(int argc, char *argv[])
{
    // QProcess and the image plugins want an application object.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
