// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers
//
// A multi-line status text: lines end at "\r\n", tabs jump to stops eight average character
// widths apart, and the label is as tall as its lines. The text is drawn in the condensed face
// of the label's font, smaller where a text would not fit, so that it always shows whole.
#pragma once

#include <QFont>
#include <QStringList>
#include <QWidget>

class StatusLabel : public QWidget
{
    Q_OBJECT

public:
    explicit StatusLabel(QWidget *parent = nullptr);

    QString text() const { return m_text; }
    void setText(const QString &text);
    // The text split into its shown lines.
    QStringList lines() const { return m_lines; }
    // The font the text is drawn in.
    QFont textFont() const { return m_textFont; }
    qreal tabStopDistance() const;
    // Where each tab-separated part of the line starts when drawn, and last where it ends: a
    // tab moves to the next tab stop at least a space's width past the text before it.
    QList<qreal> partStarts(const QString &line) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void fitText();
    bool fits(const QFont &font) const;

    QString m_text;
    QStringList m_lines;
    QFont m_textFont;
};
