// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers

#include "forms/filedialog.h"

#include <QAbstractItemView>
#include <QCompleter>

// Builds a dialog that is configured but not yet shown, leaving filter, suffix and exec() to the
// caller; an open dialog accepts only a file that exists, a save dialog any name.
QFileDialog *newFileDialog(QWidget *parent, const QString &title, QFileDialog::AcceptMode mode)
{
    auto *dialog = new QFileDialog(parent, title);
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setAcceptMode(mode);
    dialog->setFileMode(mode == QFileDialog::AcceptOpen ? QFileDialog::ExistingFile
                                                        : QFileDialog::AnyFile);
    // finished comes on accept and reject alike; the dialog is its own context object, so the
    // connection ends with it.
    QObject::connect(dialog, &QDialog::finished, dialog, [dialog] {
        for (QCompleter *completer : dialog->findChildren<QCompleter *>()) {
            if (QAbstractItemView *list = completer->popup(); list && list->isVisible())
                list->hide();
        }
    });
    return dialog;
}
