// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers
//
// The program's own open and save dialogs (Qt's widgets, the same on every desktop).
#pragma once

#include <QFileDialog>

// A file dialog of Qt's own widgets. Its name completion list is closed whenever the dialog is:
// left open after Enter accepted a typed name, the list would stay on screen over the windows
// and swallow the next click anywhere.
QFileDialog *newFileDialog(QWidget *parent, const QString &title, QFileDialog::AcceptMode mode);
