// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers
//
// Where the program's windows go so that they do not hide each other: beside each other when
// the screen has room, where they are otherwise. Rectangles are outer (frame) rectangles.
#pragma once

#include <QRect>

// The space left between two windows put side by side.
constexpr int WindowGap = 8;

// A rectangle of the given size centred in the area.
QRect centredIn(const QRect &area, const QSize &size);

struct PairPlaces
{
    QRect left;
    QRect right;
};

// Places for two windows, now at left and right, side by side and centred as a pair in the
// area, when they overlap and the area has room for both; false when they stay where they are.
bool placeSideBySide(const QRect &left, const QRect &right, const QRect &area, PairPlaces *places);

// A place for a window beside anchor (to its left, else to its right), top-aligned with it and
// inside the area, when the window now overlaps anchor and there is room beside it; false when
// it stays where it is.
bool placeBeside(const QRect &window, const QRect &anchor, const QRect &area, QRect *place);
