// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers

#include "output/gbacompress.h"

#include "output/littleendian_p.h"

#include <algorithm>
#include <stdexcept>

namespace {

void appendStreamHeader(std::vector<uint8_t> &out, uint8_t type, size_t decodedSize)
{
    if (decodedSize > BiosMaxDecodedSize)
        throw std::length_error("a BIOS stream holds less than 16 MiB");
    LittleEndian::appendU32(out, uint32_t(decodedSize) << 8 | type);
}

constexpr int Lz77MinCopy = 3;
constexpr int Lz77MaxCopy = 18;
constexpr int Lz77MinDisplacement = 2; // see the header: never field 0 (1 byte back)
constexpr int Lz77MaxDisplacement = 4096;
// Candidates looked at per position. A copy of the longest length ends the search at once, so
// runs and repeated tiles cost little; the cap bounds data with many short near-matches.
constexpr int Lz77MaxChain = 128;
constexpr int HashBits = 15;
// Stream cost in bits: one flag bit per item and its 8 or 16 bits.
constexpr uint32_t LiteralBits = 9;
constexpr uint32_t CopyBits = 17;

uint32_t hash3(const uint8_t *p)
{
    const uint32_t key = uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
    return (key * 2654435761u) >> (32 - HashBits);
}

} // namespace

std::vector<uint8_t> biosLz77Compress(const std::vector<uint8_t> &data)
{
    const size_t n = data.size();
    std::vector<uint8_t> out;
    appendStreamHeader(out, BiosLz77Type, n);

    // The longest copy at each position, and its displacement.
    std::vector<uint8_t> copyLength(n, 0);
    std::vector<uint16_t> copyDisplacement(n, 0);
    std::vector<int32_t> head(size_t(1) << HashBits, -1);
    std::vector<int32_t> previous(n, -1);
    const uint8_t *bytes = data.data();
    for (size_t i = 0; i + Lz77MinCopy <= n; ++i) {
        const uint32_t h = hash3(bytes + i);
        const int limit = int(std::min<size_t>(Lz77MaxCopy, n - i));
        int best = 0;
        int chain = 0;
        for (int32_t j = head[h]; j >= 0 && chain < Lz77MaxChain; j = previous[size_t(j)]) {
            const size_t displacement = i - size_t(j);
            if (displacement > Lz77MaxDisplacement)
                break;
            ++chain;
            if (displacement < Lz77MinDisplacement ||
                bytes[size_t(j) + size_t(best)] != bytes[i + size_t(best)])
                continue;
            int length = 0;
            while (length < limit && bytes[size_t(j) + size_t(length)] == bytes[i + size_t(length)])
                ++length;
            if (length > best) {
                best = length;
                copyDisplacement[i] = uint16_t(displacement);
                if (best == limit)
                    break;
            }
        }
        if (best >= Lz77MinCopy)
            copyLength[i] = uint8_t(best);
        previous[i] = head[h];
        head[h] = int32_t(i);
    }

    // Shortest stream from each position to the end; a copy of the longest length can be cut
    // to any shorter one at the same displacement.
    std::vector<uint32_t> cost(n + 1, 0);
    std::vector<uint8_t> choice(n, 0); // 0: literal, else the copy length
    for (size_t i = n; i-- > 0;) {
        cost[i] = LiteralBits + cost[i + 1];
        for (int length = Lz77MinCopy; length <= copyLength[i]; ++length) {
            const uint32_t c = CopyBits + cost[i + size_t(length)];
            if (c < cost[i]) {
                cost[i] = c;
                choice[i] = uint8_t(length);
            }
        }
    }

    size_t flagAt = 0;
    int items = 8;
    for (size_t i = 0; i < n;) {
        if (items == 8) {
            flagAt = out.size();
            out.push_back(0);
            items = 0;
        }
        if (choice[i] == 0) {
            out.push_back(bytes[i]);
            ++i;
        } else {
            const uint32_t field = uint32_t(copyDisplacement[i]) - 1;
            out[flagAt] |= uint8_t(0x80 >> items);
            out.push_back(uint8_t((choice[i] - Lz77MinCopy) << 4 | field >> 8));
            out.push_back(uint8_t(field));
            i += choice[i];
        }
        ++items;
    }
    LittleEndian::padToWords(out);
    return out;
}

std::vector<uint8_t> biosRleCompress(const std::vector<uint8_t> &data)
{
    constexpr size_t MinRun = 3;
    constexpr size_t MaxRun = 130;
    constexpr size_t MaxLiterals = 128;

    const size_t n = data.size();
    std::vector<uint8_t> out;
    appendStreamHeader(out, BiosRleType, n);

    size_t literalStart = 0; // literals waiting from here up to i
    const auto flushLiterals = [&](size_t end) {
        while (literalStart < end) {
            const size_t count = std::min(MaxLiterals, end - literalStart);
            out.push_back(uint8_t(count - 1));
            out.insert(out.end(), data.begin() + std::ptrdiff_t(literalStart),
                       data.begin() + std::ptrdiff_t(literalStart + count));
            literalStart += count;
        }
    };
    // A run of three or more is coded as such (two bytes for up to 130); shorter ones cost no
    // more as literals.
    for (size_t i = 0; i < n;) {
        size_t run = 1;
        while (i + run < n && data[i + run] == data[i])
            ++run;
        if (run < MinRun) {
            i += run;
            continue;
        }
        flushLiterals(i);
        while (run >= MinRun) {
            const size_t count = std::min(MaxRun, run);
            out.push_back(uint8_t(0x80 | (count - MinRun)));
            out.push_back(data[i]);
            i += count;
            run -= count;
        }
        // A rest of one or two bytes joins the literals that follow.
        literalStart = i;
        i += run;
    }
    flushLiterals(n);
    LittleEndian::padToWords(out);
    return out;
}
