// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers

#include "forms/statuslabel.h"

#include <QEvent>
#include <QPainter>
#include <QTextOption>

StatusLabel::StatusLabel(QWidget *parent) : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    m_lines << QString();
}

void StatusLabel::setText(const QString &text)
{
    m_text = text;
    m_lines = text.split(QStringLiteral("\r\n"));
    // A lone carriage return or line feed is no line break here; it shows as nothing.
    for (QString &line : m_lines) {
        line.remove(QLatin1Char('\r'));
        line.remove(QLatin1Char('\n'));
    }
    updateGeometry();
    update();
}

qreal StatusLabel::tabStopDistance() const
{
    return 8 * fontMetrics().averageCharWidth();
}

QSize StatusLabel::sizeHint() const
{
    return QSize(0, int(m_lines.size()) * fontMetrics().height());
}

QSize StatusLabel::minimumSizeHint() const
{
    return QSize(0, int(m_lines.size()) * fontMetrics().height());
}

void StatusLabel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::WindowText));
    QTextOption option(Qt::AlignLeft | Qt::AlignTop);
    option.setWrapMode(QTextOption::NoWrap);
    option.setTabStopDistance(tabStopDistance());
    const int lineHeight = fontMetrics().height();
    for (int i = 0; i < m_lines.size(); ++i)
        painter.drawText(QRectF(0, i * lineHeight, width(), lineHeight), m_lines.at(i), option);
}

void StatusLabel::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::FontChange)
        updateGeometry();
    QWidget::changeEvent(event);
}
