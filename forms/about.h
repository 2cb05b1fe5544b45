// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers
//
// The about box: the program's picture, three lines from its version information and OK.
#pragma once

#include "forms/versioninfo.h"

#include <QDialog>
#include <QImage>
#include <QList>
#include <QPoint>

class QLabel;
class QPushButton;
class VectorQuant;

class TfrmAbout : public QDialog
{
    Q_OBJECT

public:
    // The about box neither reads nor changes the quantizer; it is handed it like every window.
    explicit TfrmAbout(VectorQuant &vq, QWidget *parent = nullptr);

    // The information the box shows; the executable's own unless a test hands in another.
    void setVersionInfo(const VersionInfo &info);

    struct TextLine
    {
        QPoint topLeft; // top of the text cell
        QString text;
    };
    // What FormPaint draws: description, version and legal notice at (72, 8), (72, 8 + h) and
    // (72, 8 + 3h), h the height of "X" in the box's font; a value the information lacks is left
    // out and the others keep their places.
    QList<TextLine> textLines() const;

    // The 64 x 64 picture of the box: tiles woven from a small palette, 8 bits per pixel.
    static QImage aboutPicture();

    QLabel *Image1;
    QPushButton *btnOK;

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void FormPaint();
    void btnOKClick();

    VersionInfo m_versionInfo;
};
