// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers

#include "forms/spinedit.h"

#include <QKeyEvent>
#include <QLineEdit>

#include <algorithm>
#include <limits>

SpinEdit::SpinEdit(QWidget *parent) : QAbstractSpinBox(parent)
{
    setAccelerated(false);
    // Files dropped on the window are pictures to open, never text for the field.
    lineEdit()->setAcceptDrops(false);
    lineEdit()->setText(QStringLiteral("0"));
    connect(lineEdit(), &QLineEdit::textChanged, this, [this](const QString &text) {
        bool ok = false;
        const int v = text.toInt(&ok, 10);
        if (ok)
            m_lastValid = v;
        emit textChanged(text);
    });
}

int SpinEdit::value() const
{
    bool ok = false;
    const int v = text().toInt(&ok, 10);
    return ok ? v : m_minimum;
}

int SpinEdit::clamped(int v) const
{
    if (m_minimum == m_maximum)
        return v;
    if (v < m_minimum)
        return m_minimum;
    if (v > m_maximum)
        return m_maximum;
    return v;
}

void SpinEdit::setValue(int v)
{
    const QString shown = QString::number(clamped(v));
    if (text() == shown)
        return;
    lineEdit()->setText(shown);
    emit valueChanged(value());
}

void SpinEdit::stepBy(int steps)
{
    const qint64 next = qint64(value()) + steps;
    setValue(int(std::clamp<qint64>(next, std::numeric_limits<int>::min(),
                                    std::numeric_limits<int>::max())));
    selectAll();
}

QAbstractSpinBox::StepEnabled SpinEdit::stepEnabled() const
{
    if (isReadOnly())
        return StepNone;
    return StepUpEnabled | StepDownEnabled;
}

// Only the characters of a signed decimal number can be typed; whether the text is a number at
// all is decided when it is read.
QValidator::State SpinEdit::validate(QString &input, int &) const
{
    for (const QChar c : std::as_const(input)) {
        if ((c < u'0' || c > u'9') && c != u'+' && c != u'-')
            return QValidator::Invalid;
    }
    return QValidator::Acceptable;
}

void SpinEdit::fixup(QString &) const {}

QSize SpinEdit::sizeHint() const
{
    return QSize(80, 22);
}

void SpinEdit::settle()
{
    if (text().isEmpty()) {
        setValue(m_lastValid);
        return;
    }
    const int v = value();
    if (clamped(v) != v)
        setValue(v);
}

void SpinEdit::focusOutEvent(QFocusEvent *event)
{
    QAbstractSpinBox::focusOutEvent(event);
    settle();
}
