// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers

#include "output/gbacompress.h"

#include "biosdecode.h"

#include <gtest/gtest.h>

#include <random>
#include <stdexcept>

namespace {

// The standard fixes the output of mt19937, so a seed gives the same bytes on every platform. The
// samples rely on this when they call it twice with one seed to get the same block again.
std::vector<uint8_t> randomBytes(size_t n, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::vector<uint8_t> out(n);
    for (uint8_t &b : out)
        b = uint8_t(rng());
    return out;
}

std::vector<uint8_t> concat(std::vector<uint8_t> a, const std::vector<uint8_t> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct Sample
{
    const char *name;
    std::vector<uint8_t> data;
};

std::vector<Sample> samples()
{
    // The pattern depends on t modulo 7 and modulo 5, so it repeats every 35 tiles, or 2240 bytes,
    // which is within reach of an LZ77 copy.
    std::vector<uint8_t> tileLike;
    for (int t = 0; t < 300; ++t) {
        for (int i = 0; i < 64; ++i)
            tileLike.push_back(uint8_t((t % 7) * (i / 8) + (i % 8 < t % 5 ? 1 : 0)));
    }
    // Alternating values make 2 bytes back the nearest place to copy from, the shortest distance
    // that the encoder may use.
    std::vector<uint8_t> pairs;
    for (int i = 0; i < 500; ++i)
        pairs.push_back(uint8_t(i % 2 ? 0x12 : 0x34));
    // Lengths and distances sit at the format's edges. An RLE run holds at most 130 bytes, so 131
    // leaves one byte over and 133 leaves the shortest run of 3. A 12-bit LZ77 field reaches back
    // 4096 bytes, so the block repeated at 5000 is out of range.
    return {
        {"empty", {}},
        {"one byte", {0x41}},
        {"two bytes", {0x41, 0x41}},
        {"three equal bytes", {7, 7, 7}},
        {"a run of 1000", std::vector<uint8_t>(1000, 0xAB)},
        {"a run of 131", std::vector<uint8_t>(131, 0)},
        {"a run of 133", std::vector<uint8_t>(133, 0)},
        {"two-byte pattern", pairs},
        {"random", randomBytes(5000, 1)},
        {"random block repeated 4096 back", concat(randomBytes(4096, 2), randomBytes(4096, 2))},
        {"random block repeated 5000 back", concat(randomBytes(5000, 3), randomBytes(5000, 3))},
        {"tile-like", tileLike},
        {"runs between literals", concat(concat({1, 2}, std::vector<uint8_t>(19, 9)), {3, 3, 4})},
    };
}

// `decoded` must come from `stream`. The error is asserted first because `streamBytes` is 0 after
// a failure and the padding checks would then mean nothing.
void expectWellFormed(const std::vector<uint8_t> &stream, const BiosDecode::Decoded &decoded,
                      const std::vector<uint8_t> &data)
{
    ASSERT_EQ(decoded.error, "");
    EXPECT_EQ(decoded.bytes, data);
    EXPECT_EQ(BiosDecode::headerSize(stream), data.size());
    EXPECT_EQ(stream.size() % 4, 0u);
    EXPECT_LT(stream.size() - decoded.streamBytes, 4u) << "padding beyond the next word";
    for (size_t i = decoded.streamBytes; i < stream.size(); ++i)
        EXPECT_EQ(stream[i], 0) << "padding byte " << i;
}

} // namespace

// The BIOS routine that decodes into VRAM stores two bytes at a time, so a copy from one byte back
// would read a byte not yet stored. Streams without copies report -1 and pass.
TEST(BiosCompress, Lz77RoundTripsAndNeverCopiesFromOneByteBack)
{
    for (const Sample &s : samples()) {
        SCOPED_TRACE(s.name);
        const auto stream = biosLz77Compress(s.data);
        const auto decoded = BiosDecode::lz77(stream);
        expectWellFormed(stream, decoded, s.data);
        EXPECT_NE(decoded.smallestDisplacement, 0) << "copy from 1 byte back";
    }
}

TEST(BiosCompress, RleRoundTrips)
{
    for (const Sample &s : samples()) {
        SCOPED_TRACE(s.name);
        const auto stream = biosRleCompress(s.data);
        expectWellFormed(stream, BiosDecode::rle(stream), s.data);
    }
}

TEST(BiosCompress, SmallStreamsByteForByte)
{
    // In the LZ77 stream of this run, flag byte 0x20 marks the third block as the copy; 4 + 1 + 2
    // + 2 = 9 bytes are then padded to 12. In RLE, 0x91 is 0x80 plus 20 - 3. Two equal bytes are
    // too short for a run and become literals.
    const std::vector<uint8_t> run20(20, 0x41);
    const std::vector<uint8_t> run131(131, 0x42);
    const struct
    {
        const char *name;
        std::vector<uint8_t> stream;
        std::vector<uint8_t> expected;
    } cases[] = {
        {"LZ77 of one byte", biosLz77Compress({0x41}), {0x10, 1, 0, 0, 0x00, 0x41, 0, 0}},
        {"LZ77 of two bytes", biosLz77Compress({0x41, 0x42}), {0x10, 2, 0, 0, 0x00, 0x41, 0x42, 0}},
        // Two literals, then 18 bytes from 2 back (field 1), never from 1 back.
        {"LZ77 of a run of 20",
         biosLz77Compress(run20),
         {0x10, 20, 0, 0, 0x20, 0x41, 0x41, 0xF0, 0x01, 0, 0, 0}},
        {"RLE of one byte", biosRleCompress({0x41}), {0x30, 1, 0, 0, 0x00, 0x41, 0, 0}},
        {"RLE of two bytes", biosRleCompress({0x41, 0x41}), {0x30, 2, 0, 0, 0x01, 0x41, 0x41, 0}},
        {"RLE of a run of 20", biosRleCompress(run20), {0x30, 20, 0, 0, 0x91, 0x41, 0, 0}},
        // The longest run is 130; the one byte left over is a literal.
        {"RLE of a run of 131", biosRleCompress(run131), {0x30, 131, 0, 0, 0xFF, 0x42, 0x00, 0x42}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.stream, c.expected);
    }
}

TEST(BiosCompress, Lz77FindsDistantAndOverlappingCopies)
{
    // A random block seen again 4096 bytes later costs only copies the second time: 4096 / 18
    // copies of two bytes plus their flag bits, where literals would cost 4608 bytes.
    const auto block = randomBytes(4096, 2);
    const auto stream = biosLz77Compress(concat(block, block));
    // The upper bound for the first block: the header, 4096 literals and one flag byte for every
    // eight of them, 4612 bytes. The repeat needs about 228 copies, or 456 bytes, plus 29 flag
    // bytes, which fits in the 520 allowed.
    const size_t firstHalf = 4 + 4096 + 4096 / 8;
    EXPECT_LT(stream.size(), firstHalf + 520);

    // 1000 equal bytes: two literals, then copies of 18 from 2 back.
    EXPECT_LE(biosLz77Compress(std::vector<uint8_t>(1000, 0)).size(), 4u + 1 + 2 + 56 * 2 + 8 + 3);
}

TEST(BiosCompress, DataBeyondTheHeaderSizeIsRefused)
{
    // One byte more than the limit. The header has only three bytes for the size, so a larger size
    // would lose its upper bits if it were not refused.
    const std::vector<uint8_t> tooLarge(BiosMaxDecodedSize + 1, 0);
    EXPECT_THROW(biosLz77Compress(tooLarge), std::length_error);
    EXPECT_THROW(biosRleCompress(tooLarge), std::length_error);
}
