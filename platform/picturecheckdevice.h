// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers
//
// The structure checks of picturecheck.h for a file that Qt's reader is about to decode.
#pragma once

#include <QByteArray>

class QIODevice;

// pictureDataEndsEarly() for the picture in device, read a window at a time. False for a
// sequential device. The device's position is left as it was.
bool pictureDataEndsEarly(QIODevice &device, const QByteArray &format);
