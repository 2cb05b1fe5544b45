// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers

#include "forms/placement.h"

#include <algorithm>

// Works out window positions by integer arithmetic on rectangles and moves nothing itself. The two
// place functions write their result just when they return true, so a caller keeps its windows
// where they are on false. Right and bottom edges are built as x + width and y + height, because
// QRect's right() and bottom() lie one pixel short of that.
QRect centredIn(const QRect &area, const QSize &size)
{
    return QRect(QPoint(area.x() + (area.width() - size.width()) / 2,
                        area.y() + (area.height() - size.height()) / 2),
                 size);
}

bool placeSideBySide(const QRect &left, const QRect &right, const QRect &area, PairPlaces *places)
{
    if (!left.intersects(right))
        return false;
    const int width = left.width() + WindowGap + right.width();
    if (width > area.width() || std::max(left.height(), right.height()) > area.height())
        return false;
    // Widths 300 and 400 need 708 with the gap; in an area 1000 wide from 0 the pair starts at 146
    // and the right window at 454.
    const int x = area.x() + (area.width() - width) / 2;
    const int centreY = area.y() + area.height() / 2;
    places->left = QRect(QPoint(x, centreY - left.height() / 2), left.size());
    places->right =
        QRect(QPoint(x + left.width() + WindowGap, centreY - right.height() / 2), right.size());
    return true;
}

bool placeBeside(const QRect &window, const QRect &anchor, const QRect &area, QRect *place)
{
    if (!window.intersects(anchor) || window.height() > area.height())
        return false;
    // The height check above keeps the upper bound from falling below area.top(), which std::clamp
    // requires.
    const int y = std::clamp(anchor.y(), area.top(), area.y() + area.height() - window.height());
    const int leftX = anchor.x() - WindowGap - window.width();
    const int rightX = anchor.x() + anchor.width() + WindowGap;
    if (leftX >= area.left())
        *place = QRect(QPoint(leftX, y), window.size());
    else if (rightX + window.width() <= area.x() + area.width())
        *place = QRect(QPoint(rightX, y), window.size());
    else
        return false;
    return true;
}
