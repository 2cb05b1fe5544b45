// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers
//
// Appending fixed-width values to a byte buffer, lowest byte first, whatever the host's order.
#pragma once

#include <cstdint>
#include <vector>

namespace LittleEndian {

inline void appendU16(std::vector<uint8_t> &out, uint16_t value)
{
    out.push_back(uint8_t(value));
    out.push_back(uint8_t(value >> 8));
}

inline void appendU32(std::vector<uint8_t> &out, uint32_t value)
{
    out.push_back(uint8_t(value));
    out.push_back(uint8_t(value >> 8));
    out.push_back(uint8_t(value >> 16));
    out.push_back(uint8_t(value >> 24));
}

// Two's complement, as the file formats store signed sizes.
inline void appendI32(std::vector<uint8_t> &out, int32_t value)
{
    appendU32(out, uint32_t(value));
}

// Zero bytes up to a whole number of 32-bit words, as the console's data is aligned.
inline void padToWords(std::vector<uint8_t> &out)
{
    while (out.size() % 4 != 0)
        out.push_back(0);
}

} // namespace LittleEndian
