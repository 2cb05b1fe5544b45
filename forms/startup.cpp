// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers

#include "forms/startup.h"

#include "engine/vectorquant.h"
#include "forms/about.h"
#include "forms/progress.h"
#include "forms/settings.h"
#include "forms/view.h"

#include <QApplication>
#include <QMessageBox>

#include <exception>

BrickweaveWindows::BrickweaveWindows() : m_vq(std::make_unique<VectorQuant>())
{
    frmSettings = new TfrmSettings(*m_vq);
    frmView = new TfrmView(*m_vq);
    frmProgress = new TfrmProgress(*m_vq);
    frmAbout = new TfrmAbout(*m_vq);
    frmSettings->setWindows(frmView, frmProgress, frmAbout);
}

BrickweaveWindows::~BrickweaveWindows()
{
    delete frmAbout;
    delete frmProgress;
    delete frmView;
    delete frmSettings;
}

bool openCommandLinePicture(BrickweaveWindows &windows, const QStringList &arguments)
{
    if (arguments.size() < 2)
        return true;
    try {
        windows.frmSettings->OpenImage(arguments.at(1));
    } catch (const std::exception &error) {
        QMessageBox::critical(nullptr, QGuiApplication::applicationDisplayName(),
                              QString::fromUtf8(error.what()));
        return false;
    }
    return true;
}

int runBrickweave(QApplication &app, const QStringList &arguments)
{
    // Only the name is set: a display name of its own would be added to every window caption.
    QCoreApplication::setApplicationName(QStringLiteral("Brickweave"));
    // The view and the progress window are minimized or hidden, never closed; the program ends
    // when the settings window closes.
    QApplication::setQuitOnLastWindowClosed(false);

    BrickweaveWindows windows;
    // exit(), not quit(): quit() first asks every window to close, and the view refuses (it
    // minimizes instead), which would keep the program running.
    QObject::connect(
        windows.frmSettings, &TfrmSettings::closed, &app, [] { QCoreApplication::exit(0); },
        Qt::QueuedConnection);
    if (!openCommandLinePicture(windows, arguments))
        return 1;
    windows.frmSettings->show();
    return app.exec();
}
