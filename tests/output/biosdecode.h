// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers
//
// Decoders of the BIOS's LZ77, RLE and Huffman streams, written from the stream format alone, so
// that the encoders are checked against a reader that does not share their code.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace BiosDecode {

// On an error, `bytes` keeps what was decoded up to that point and `streamBytes` stays 0, so check
// `error` before using either.
struct Decoded
{
    std::vector<uint8_t> bytes;
    std::string error;             // empty when the stream is well formed
    int smallestDisplacement = -1; // smallest LZ77 displacement field seen, -1 for none
    size_t streamBytes = 0;        // bytes read, header included, before the padding
};

// The size is 24 bits, little-endian, after the type byte: E8 03 00 gives 1000. The stream must
// hold at least four bytes.
inline uint32_t headerSize(const std::vector<uint8_t> &s)
{
    return uint32_t(s[1]) | uint32_t(s[2]) << 8 | uint32_t(s[3]) << 16;
}

// Decoding ends at the header's size, not at the end of the stream, so padding is left unread and
// callers can measure it from `streamBytes`.
inline Decoded lz77(const std::vector<uint8_t> &s)
{
    Decoded d;
    if (s.size() < 4 || s[0] != 0x10) {
        d.error = "no LZ77 header";
        return d;
    }
    const uint32_t size = headerSize(s);
    size_t at = 4;
    while (d.bytes.size() < size) {
        if (at >= s.size()) {
            d.error = "stream ends early";
            return d;
        }
        const uint8_t flags = s[at++];
        // One flag byte covers up to eight blocks, highest bit first. The size test also ends the
        // loop inside a flag byte, because the unused bits after the last block have no data.
        for (int bit = 7; bit >= 0 && d.bytes.size() < size; --bit) {
            if (!(flags >> bit & 1)) {
                if (at >= s.size()) {
                    d.error = "stream ends in a literal";
                    return d;
                }
                d.bytes.push_back(s[at++]);
                continue;
            }
            if (at + 1 >= s.size()) {
                d.error = "stream ends in a copy";
                return d;
            }
            // F0 01 means 15 + 3 = 18 bytes with field 1, which is a distance of 2.
            const int length = (s[at] >> 4) + 3;
            const int field = (s[at] & 0x0F) << 8 | s[at + 1];
            at += 2;
            if (d.smallestDisplacement < 0 || field < d.smallestDisplacement)
                d.smallestDisplacement = field;
            // The field is the distance less one, so field 0 needs one byte already decoded.
            if (size_t(field) + 1 > d.bytes.size()) {
                d.error = "copy from before the start";
                return d;
            }
            if (d.bytes.size() + size_t(length) > size) {
                d.error = "copy past the decoded size";
                return d;
            }
            // Copied byte by byte because source and target may overlap: 18 bytes from 2 back
            // mostly read bytes that this same loop has just added.
            for (int k = 0; k < length; ++k)
                d.bytes.push_back(d.bytes[d.bytes.size() - size_t(field) - 1]);
        }
    }
    d.streamBytes = at;
    return d;
}

inline Decoded rle(const std::vector<uint8_t> &s)
{
    Decoded d;
    if (s.size() < 4 || s[0] != 0x30) {
        d.error = "no RLE header";
        return d;
    }
    const uint32_t size = headerSize(s);
    size_t at = 4;
    while (d.bytes.size() < size) {
        if (at >= s.size()) {
            d.error = "stream ends early";
            return d;
        }
        const uint8_t flag = s[at++];
        // With the top bit set the block is a run of 3 to 130 bytes, otherwise 1 to 128 literals:
        // 0x91 is a run of 20, 0x01 two literals.
        const size_t count = (flag & 0x80) ? size_t(flag & 0x7F) + 3 : size_t(flag & 0x7F) + 1;
        // Checked before reading the block's data, so a wrong count cannot grow the output past
        // the header's size.
        if (d.bytes.size() + count > size) {
            d.error = "block past the decoded size";
            return d;
        }
        if (flag & 0x80) {
            if (at >= s.size()) {
                d.error = "stream ends in a run";
                return d;
            }
            d.bytes.insert(d.bytes.end(), count, s[at++]);
        } else {
            if (at + count > s.size()) {
                d.error = "stream ends in literals";
                return d;
            }
            d.bytes.insert(d.bytes.end(), s.begin() + std::ptrdiff_t(at),
                           s.begin() + std::ptrdiff_t(at + count));
            at += count;
        }
    }
    d.streamBytes = at;
    return d;
}

// Huffman (0x24, 0x28) as SWI 0x13 reads it: whole 32-bit words of symbols, low bits first.
// Checks what the BIOS takes on trust: the codes start on a word, every node and symbol lies
// inside the tree, and symbols fit their size.
inline Decoded huffman(const std::vector<uint8_t> &s)
{
    Decoded d;
    if (s.size() < 8 || (s[0] != 0x24 && s[0] != 0x28)) {
        d.error = "no Huffman header";
        return d;
    }
    const int bits = s[0] & 0x0F;
    const uint32_t size = headerSize(s);
    const size_t treeEnd = 4 + (size_t(s[4]) + 1) * 2;
    if (treeEnd % 4 != 0 || treeEnd > s.size()) {
        d.error = "the codes do not start on a word inside the stream";
        return d;
    }
    if (size % 4 != 0) {
        d.error = "the size is not whole words";
        return d;
    }
    size_t at = treeEnd;
    size_t node = 5; // the root
    uint32_t word = 0;
    int shift = 0;
    while (d.bytes.size() < size) {
        if (at + 4 > s.size()) {
            d.error = "stream ends early";
            return d;
        }
        const uint32_t codes = uint32_t(s[at]) | uint32_t(s[at + 1]) << 8 |
                               uint32_t(s[at + 2]) << 16 | uint32_t(s[at + 3]) << 24;
        at += 4;
        for (int b = 31; b >= 0 && d.bytes.size() < size; --b) {
            const int bit = codes >> b & 1;
            const size_t child = (node & ~size_t(1)) + (s[node] & 0x3F) * 2 + 2 + size_t(bit);
            if (child >= treeEnd) {
                d.error = "a node points past the tree";
                return d;
            }
            if (!(s[node] & (bit ? 0x40 : 0x80))) {
                node = child;
                continue;
            }
            if (s[child] >> bits) {
                d.error = "a symbol is wider than its size";
                return d;
            }
            word |= uint32_t(s[child]) << shift;
            shift += bits;
            node = 5;
            if (shift == 32) {
                for (int k = 0; k < 4; ++k)
                    d.bytes.push_back(uint8_t(word >> (8 * k)));
                word = 0;
                shift = 0;
            }
        }
    }
    d.streamBytes = at;
    return d;
}

// Whichever of the three the stream's type byte names.
inline Decoded any(const std::vector<uint8_t> &s)
{
    if (!s.empty() && s[0] == 0x10)
        return lz77(s);
    if (!s.empty() && s[0] == 0x30)
        return rle(s);
    return huffman(s);
}

} // namespace BiosDecode
