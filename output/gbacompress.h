// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers
//
// The console BIOS's own compressed streams, decoded by its SWI calls. Each stream starts with a
// 4-byte header, the type byte then the decoded size in 24 bits, and is padded with zero bytes to
// a multiple of 4. Data of 16 MiB or more does not fit the header: std::length_error.
#pragma once

#include <cstdint>
#include <vector>

constexpr uint8_t BiosLz77Type = 0x10; // SWI 0x11 (bytes) and 0x12 (halfwords, for VRAM)
constexpr uint8_t BiosRleType = 0x30;  // SWI 0x14 and 0x15
// SWI 0x13; the low nibble is the symbol size: 0x24 4-bit, 0x28 8-bit symbols.
constexpr uint8_t BiosHuffmanType = 0x20;
constexpr uint32_t BiosMaxDecodedSize = 0xFFFFFF;

// LZ77: groups of a flag byte and eight items, flag bit 7 for the first item. A literal is one
// byte (flag bit 0); a copy is two (flag bit 1): length - 3 in the top four bits, then the
// displacement - 1 in twelve bits, high part first. Copies are 3..18 bytes from 1..4096 bytes
// back; this encoder never copies from 1 byte back (displacement field 0), because the
// halfword-writing decoder for VRAM has not yet stored the byte just before the one it decodes.
// The parse is optimal for the copies it finds: it minimises the stream's length over all
// literal/copy choices, with the longest copy at each position found through hash chains.
std::vector<uint8_t> biosLz77Compress(const std::vector<uint8_t> &data);

// RLE: a flag byte, then with bit 7 set one byte repeated (flag & 0x7F) + 3 times (3..130), else
// (flag & 0x7F) + 1 literal bytes (1..128).
std::vector<uint8_t> biosRleCompress(const std::vector<uint8_t> &data);

// Huffman with symbolBits 4 or 8 (std::invalid_argument otherwise): the header, then the tree
// (its size byte: tree bytes / 2 - 1, then the root and the node pairs, padded to a word), then
// the codes in 32-bit little-endian words, bit 31 first. 4-bit symbols take each byte's low
// nibble first. An internal node holds in bits 0-5 the offset of its children's pair (the pair
// after its own pair plus the offset, 0..63), bit 7 set when child 0 is a symbol, bit 6 for
// child 1. The SWI writes whole words, so data whose size is not a multiple of 4 is coded with
// zero bytes up to the next word and the header holds that size. Should the 8-bit tree not fit
// the 6-bit offsets (never met: the layout keeps every pair within reach), the 4-bit stream is
// returned.
std::vector<uint8_t> biosHuffmanCompress(const std::vector<uint8_t> &data, int symbolBits);
