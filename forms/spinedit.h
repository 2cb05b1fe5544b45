// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers
//
// An integer edit with up and down arrows whose text is the truth: value() reads the text each
// time, and the range is applied only when a value is set, an arrow is used or the field is left.
#pragma once

#include <QAbstractSpinBox>

class SpinEdit : public QAbstractSpinBox
{
    Q_OBJECT

public:
    explicit SpinEdit(QWidget *parent = nullptr);

    // The text as a decimal integer; the minimum when the text is no integer.
    int value() const;
    // Shows v clamped to the range (below the minimum gives the minimum, else above the maximum
    // gives the maximum); when minimum and maximum are equal v is shown as it is.
    void setValue(int v);
    // The value the range would make of v.
    int clamped(int v) const;
    // What leaving the field does: an empty field takes back its last valid value, a value out
    // of range is clamped.
    void settle();

    int minimum() const { return m_minimum; }
    int maximum() const { return m_maximum; }
    // Changing the range leaves the shown value alone.
    void setMinimum(int minimum) { m_minimum = minimum; }
    void setMaximum(int maximum) { m_maximum = maximum; }

    void stepBy(int steps) override;
    QValidator::State validate(QString &input, int &pos) const override;
    void fixup(QString &input) const override;
    QSize sizeHint() const override;

signals:
    void valueChanged(int value);
    // The shown text changed, by typing or by setValue.
    void textChanged(const QString &text);

protected:
    StepEnabled stepEnabled() const override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    int m_minimum = 0;
    int m_maximum = 100;
    int m_lastValid = 0; // the last integer the field showed
};
