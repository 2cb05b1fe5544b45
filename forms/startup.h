// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers
//
// The program's start: the application object (or one line when there is no display to show
// windows on), one quantizer, the four windows around it, the picture named on the command
// line, and the event loop until the settings window closes.
#pragma once

#include <QStringList>

#include <memory>

class QApplication;
class TfrmAbout;
class TfrmProgress;
class TfrmSettings;
class TfrmView;
class VectorQuant;

// The quantizer and the windows, created hidden in the order settings, view, progress, about,
// each a top-level window of its own, and wired to each other.
class BrickweaveWindows
{
public:
    BrickweaveWindows();
    ~BrickweaveWindows();
    BrickweaveWindows(const BrickweaveWindows &) = delete;
    BrickweaveWindows &operator=(const BrickweaveWindows &) = delete;

    VectorQuant &vq() { return *m_vq; }

    TfrmSettings *frmSettings = nullptr;
    TfrmView *frmView = nullptr;
    TfrmProgress *frmProgress = nullptr;
    TfrmAbout *frmAbout = nullptr;

private:
    std::unique_ptr<VectorQuant> m_vq;
};

// The application of the windows. When the environment names no display at all, prints one line
// on standard error and returns null. When a display or platform is named but cannot start, Qt
// gives up inside the constructor; then the same kind of line is printed and the process ends
// with status 1.
std::unique_ptr<QApplication> createApplication(int &argc, char **argv);

// Opens the picture named by the first argument after the program's own name, if there is one.
// A picture that fails to load is reported in an error box; the result is then false.
bool openCommandLinePicture(BrickweaveWindows &windows, const QStringList &arguments);

// The whole program on an application object and its command line (the program's name first):
// 0 when the settings window was closed, 1 when the command-line picture could not be loaded
// (no window is shown then).
int runBrickweave(QApplication &app, const QStringList &arguments);
