// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers

#include "forms/statuslabel.h"

#include <cmath>

#include <QEvent>
#include <QFontInfo>
#include <QPainter>

namespace {

// The smallest size a text is shrunk to; below it a long text is cut rather than made unreadable.
constexpr int SmallestPixelSize = 7;
// Room kept at the right, so that rounding in the drawing cannot cut the last glyph.
constexpr qreal Slack = 1;

qreal tabStopDistanceOf(const QFont &font)
{
    return 8 * QFontMetrics(font).averageCharWidth();
}

// Where each tab-separated part of a line starts: a tab moves to the next tab stop at least a
// space's width past the text before it, so that a text ending just short of a stop, such as
// "Finalizing Map...", never runs into the time after it. The last entry is the line's width.
QList<qreal> partStarts(const QString &line, const QFont &font)
{
    const QFontMetricsF metrics(font);
    const qreal stop = tabStopDistanceOf(font);
    const qreal space = metrics.horizontalAdvance(QLatin1Char(' '));
    QList<qreal> starts;
    qreal x = 0;
    const QStringList parts = line.split(QLatin1Char('\t'));
    for (int i = 0; i < parts.size(); ++i) {
        starts << x;
        x += metrics.horizontalAdvance(parts[i]);
        if (i + 1 < parts.size())
            x = std::ceil((x + space) / stop) * stop;
    }
    starts << x;
    return starts;
}

qreal lineWidth(const QString &line, const QFont &font)
{
    return partStarts(line, font).constLast();
}

} // namespace

StatusLabel::StatusLabel(QWidget *parent) : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    m_lines << QString();
    fitText();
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
    fitText();
    updateGeometry();
    update();
}

qreal StatusLabel::tabStopDistance() const
{
    return tabStopDistanceOf(m_textFont);
}

bool StatusLabel::fits(const QFont &font) const
{
    for (const QString &line : m_lines) {
        if (lineWidth(line, font) + Slack > width())
            return false;
    }
    return true;
}

// The condensed face at the label's size, which holds the longest texts of a job on one line
// each; where that face is missing or a text is still too wide, a pixel smaller at a time.
void StatusLabel::fitText()
{
    QFont candidate = font();
    candidate.setFamilies({QStringLiteral("DejaVu Sans Condensed"), QFontInfo(font()).family()});
    m_textFont = candidate;
    if (width() <= 0)
        return;
    for (int pixels = QFontInfo(font()).pixelSize(); pixels >= SmallestPixelSize; --pixels) {
        candidate.setPixelSize(pixels);
        if (fits(candidate)) {
            m_textFont = candidate;
            return;
        }
    }
    m_textFont = candidate;
}

QSize StatusLabel::sizeHint() const
{
    return QSize(0, int(m_lines.size()) * QFontMetrics(m_textFont).height());
}

QSize StatusLabel::minimumSizeHint() const
{
    return sizeHint();
}

QList<qreal> StatusLabel::partStarts(const QString &line) const
{
    return ::partStarts(line, m_textFont);
}

void StatusLabel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::WindowText));
    painter.setFont(m_textFont);
    const int lineHeight = QFontMetrics(m_textFont).height();
    for (int i = 0; i < m_lines.size(); ++i) {
        const QString &line = m_lines.at(i);
        const QStringList parts = line.split(QLatin1Char('\t'));
        const QList<qreal> starts = ::partStarts(line, m_textFont);
        for (int k = 0; k < parts.size(); ++k)
            painter.drawText(QRectF(starts[k], i * lineHeight, width() - starts[k], lineHeight),
                             Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, parts[k]);
    }
}

void StatusLabel::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::FontChange) {
        fitText();
        updateGeometry();
    }
    QWidget::changeEvent(event);
}

void StatusLabel::resizeEvent(QResizeEvent *event)
{
    const QFont before = m_textFont;
    fitText();
    if (m_textFont != before)
        updateGeometry();
    QWidget::resizeEvent(event);
}
