// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers
//
// The structure checks of picturecheck.h over a file read a window at a time, for a file that
// is not held in memory.
#pragma once

#include <cstdint>
#include <string_view>

class PictureBytes
{
public:
    virtual ~PictureBytes() = default;
    virtual int64_t size() const = 0;
    // Bytes from offset (0 <= offset < size()) on, as many as are at hand, valid until the next
    // call; false where they cannot be read.
    virtual bool window(int64_t offset, const unsigned char *&data, int64_t &length) = 0;
};

bool pictureDataEndsEarly(PictureBytes &source, std::string_view format);
