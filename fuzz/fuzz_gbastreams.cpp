// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers
//
// Any bytes through the GBA export's byte builders: the BIOS LZ77 and RLE encoders must give
// streams that an independent decoder turns back into the input (LZ77 never copying from one
// byte back), and the map builders must place every cell's entry where the console reads it, or
// refuse the map with GbaLimitError.
//
// Input layout: byte 0 cells across - 1, byte 1 cells down - 1, byte 2 the tile offset (times
// 5), byte 3 switches (bit 0 flat, bit 1 affine), then the map entries as 16-bit words (repeated
// when the input runs short); the whole input is also the data of both encoders.

#include "output/gbacompress.h"
#include "output/gbaformat.h"

#include "../tests/output/biosdecode.h"

#include <cstdio>
#include <cstdlib>

namespace {

[[noreturn]] void finding(const char *what)
{
    std::fprintf(stderr, "fuzz_gbastreams: %s\n", what);
    std::abort();
}

void checkStream(const std::vector<uint8_t> &data, const std::vector<uint8_t> &stream,
                 const BiosDecode::Decoded &decoded)
{
    if (!decoded.error.empty())
        finding(decoded.error.c_str());
    if (decoded.bytes != data)
        finding("a stream does not decode to its data");
    if (stream.size() % 4 != 0 || stream.size() - decoded.streamBytes >= 4)
        finding("a stream is not padded to the next word");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::vector<uint8_t> bytes(data, data + size);
    const auto lz77 = biosLz77Compress(bytes);
    const auto lz77Decoded = BiosDecode::lz77(lz77);
    checkStream(bytes, lz77, lz77Decoded);
    if (lz77Decoded.smallestDisplacement == 0)
        finding("an LZ77 copy from one byte back");
    const auto rle = biosRleCompress(bytes);
    checkStream(bytes, rle, BiosDecode::rle(rle));
    // Huffman codes whole words: the data comes back padded to one.
    std::vector<uint8_t> padded = bytes;
    padded.resize((size + 3) / 4 * 4, 0);
    for (const int bits : {4, 8}) {
        const auto huffman = biosHuffmanCompress(bytes, bits);
        if (huffman[0] != (0x20 | bits))
            finding("a Huffman stream has other symbols than asked for");
        checkStream(padded, huffman, BiosDecode::huffman(huffman));
    }

    if (size < 6)
        return 0;
    const int across = data[0] + 1;
    const int down = data[1] + 1;
    const uint32_t offset = uint32_t(data[2]) * 5;
    const GbaMapLayout layout = data[3] & 1 ? GbaMapLayout::Flat : GbaMapLayout::Screenblock;
    const bool affine = data[3] & 2;
    const size_t words = (size - 4) / 2;
    std::vector<uint32_t> entries(size_t(across) * size_t(down));
    for (size_t c = 0; c < entries.size(); ++c) {
        const size_t at = 4 + 2 * (c % words);
        const uint32_t word = uint32_t(data[at] | data[at + 1] << 8);
        // Tile number, mirror bits and palette number as a job of the mode leaves them.
        entries[c] =
            affine ? word & 0x3FF : (word & 0x3FF) | (word >> 10 & 3) << 26 | (word >> 12) << 28;
    }
    std::vector<uint8_t> map;
    GbaMapShape shape;
    try {
        shape = affine ? gbaAffineMapShape(across, down, layout)
                       : gbaTextMapShape(across, down, layout);
        map = affine ? gbaAffineMapBytes(entries, across, down, layout, offset)
                     : gbaTextMapBytes(entries, across, down, layout, offset);
    } catch (const GbaLimitError &) {
        return 0;
    }
    const size_t entryBytes = affine ? 1 : 2;
    if (map.size() != ((size_t(shape.width) * size_t(shape.height) * entryBytes + 3) & ~size_t(3)))
        finding("a map has the wrong size");
    for (int y = 0; y < down; ++y) {
        for (int x = 0; x < across; ++x) {
            size_t index = size_t(y) * size_t(shape.width) + size_t(x);
            if (!affine && layout == GbaMapLayout::Screenblock)
                index = size_t((y / 32) * (shape.width / 32) + x / 32) * 1024 +
                        size_t(y % 32) * 32 + size_t(x % 32);
            const uint32_t entry = entries[size_t(y) * size_t(across) + size_t(x)];
            const uint32_t tile = (entry & 0x3FF) + offset;
            const uint32_t want =
                affine ? tile : tile | (entry >> 26 & 3) << 10 | (entry >> 28) << 12;
            const uint32_t got =
                affine ? map[index] : uint32_t(map[2 * index] | map[2 * index + 1] << 8);
            if (got != want)
                finding("a map entry is not where the console reads it");
        }
    }
    return 0;
}
