// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers

#include "output/gbacompress.h"

#include "output/littleendian_p.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <utility>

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

namespace {

// A node of the code tree; a symbol when child[0] < 0.
struct HuffmanNode
{
    uint64_t weight = 0;
    int child[2] = {-1, -1};
    int symbol = 0;
};

constexpr int HuffmanMaxOffset = 63; // bits 0-5 of an internal node
constexpr uint8_t HuffmanChild0IsSymbol = 0x80;
constexpr uint8_t HuffmanChild1IsSymbol = 0x40;

// The code tree of the symbol counts: nodes[0..] with the root last. Ties go to the node made
// first, so the tree depends on the counts alone. One symbol or none still gets a root with two
// children, since the root is always an internal node.
std::vector<HuffmanNode> huffmanTree(const std::vector<uint64_t> &counts)
{
    std::vector<HuffmanNode> nodes;
    for (size_t s = 0; s < counts.size(); ++s) {
        if (counts[s] != 0)
            nodes.push_back({counts[s], {-1, -1}, int(s)});
    }
    for (int s = 0; nodes.size() < 2; ++s) {
        if (nodes.empty() || nodes[0].symbol != s)
            nodes.push_back({0, {-1, -1}, s});
    }
    // (weight, index) in a min-heap.
    using Entry = std::pair<uint64_t, int>;
    std::vector<Entry> heap;
    for (size_t i = 0; i < nodes.size(); ++i)
        heap.push_back({nodes[i].weight, int(i)});
    const auto later = [](const Entry &a, const Entry &b) { return a > b; };
    std::make_heap(heap.begin(), heap.end(), later);
    while (heap.size() > 1) {
        std::pop_heap(heap.begin(), heap.end(), later);
        const Entry a = heap.back();
        heap.pop_back();
        std::pop_heap(heap.begin(), heap.end(), later);
        const Entry b = heap.back();
        heap.pop_back();
        nodes.push_back({a.first + b.first, {a.second, b.second}, 0});
        heap.push_back({a.first + b.first, int(nodes.size()) - 1});
        std::push_heap(heap.begin(), heap.end(), later);
    }
    return nodes;
}

// The tree as the BIOS reads it, or empty when some pair cannot be placed within reach of its
// parent. Pair 0 holds the size byte and the root; every internal node's children take the pair
// chosen when the node comes up. A waiting node must be served within 64 pairs of its own, so
// the layout serves the most recent one (depth first keeps few nodes waiting) unless that would
// leave the others unable to meet their limits in order of their limits.
std::vector<uint8_t> huffmanTreeBytes(const std::vector<HuffmanNode> &nodes)
{
    struct Waiting
    {
        int node;
        size_t slot; // of the node itself
    };
    std::vector<uint8_t> bytes(2, 0);
    std::vector<Waiting> waiting{{int(nodes.size()) - 1, 1}};
    const auto isSymbol = [&](int n) { return nodes[size_t(n)].child[0] < 0; };
    while (!waiting.empty()) {
        const size_t pair = bytes.size() / 2;
        // Whether the others and the chosen node's internal children can all be served in
        // order of their limits when the chosen node takes this pair.
        const auto canServe = [&](size_t chosen) {
            size_t next = pair + 1;
            for (size_t i = 0; i < waiting.size(); ++i) {
                if (i == chosen)
                    continue;
                if (next > waiting[i].slot / 2 + 1 + HuffmanMaxOffset)
                    return false;
                ++next;
            }
            for (int c : nodes[size_t(waiting[chosen].node)].child)
                next += isSymbol(c) ? 0 : 1;
            return next <= pair + 1 + HuffmanMaxOffset + 1;
        };
        size_t chosen = waiting.size();
        for (size_t i = waiting.size(); i-- > 0;) {
            if (canServe(i)) {
                chosen = i;
                break;
            }
        }
        if (chosen == waiting.size())
            return {};
        const Waiting w = waiting[chosen];
        waiting.erase(waiting.begin() + std::ptrdiff_t(chosen));
        const HuffmanNode &node = nodes[size_t(w.node)];
        const size_t offset = pair - (w.slot / 2) - 1;
        if (offset > size_t(HuffmanMaxOffset))
            return {};
        bytes[w.slot] = uint8_t(offset | (isSymbol(node.child[0]) ? HuffmanChild0IsSymbol : 0) |
                                (isSymbol(node.child[1]) ? HuffmanChild1IsSymbol : 0));
        for (int k = 0; k < 2; ++k) {
            const int c = node.child[k];
            bytes.push_back(isSymbol(c) ? uint8_t(nodes[size_t(c)].symbol) : 0);
            if (!isSymbol(c))
                waiting.push_back({c, bytes.size() - 1});
        }
    }
    // The codes start on a word.
    if (bytes.size() % 4)
        bytes.resize(bytes.size() + 2, 0);
    bytes[0] = uint8_t(bytes.size() / 2 - 1);
    return bytes;
}

struct HuffmanCode
{
    uint64_t bits = 0; // the first bit the highest of length
    int length = 0;
};

void collectCodes(const std::vector<HuffmanNode> &nodes, int n, HuffmanCode code,
                  std::vector<HuffmanCode> &codes)
{
    const HuffmanNode &node = nodes[size_t(n)];
    if (node.child[0] < 0) {
        codes[size_t(node.symbol)] = code;
        return;
    }
    // Deeper than 64 needs more symbols than a BIOS stream holds (a Fibonacci count of them).
    if (code.length == 64)
        throw std::length_error("a Huffman code is longer than 64 bits");
    for (int k = 0; k < 2; ++k)
        collectCodes(nodes, node.child[k], {code.bits << 1 | uint64_t(k), code.length + 1}, codes);
}

std::vector<uint8_t> huffmanStream(const std::vector<uint8_t> &data, int symbolBits, bool fallBack)
{
    std::vector<uint8_t> padded = data;
    LittleEndian::padToWords(padded);
    std::vector<uint8_t> symbols;
    if (symbolBits == 8) {
        symbols = padded;
    } else {
        for (uint8_t b : padded) {
            symbols.push_back(b & 0x0F);
            symbols.push_back(b >> 4);
        }
    }
    std::vector<uint64_t> counts(size_t(1) << symbolBits, 0);
    for (uint8_t s : symbols)
        ++counts[s];
    const std::vector<HuffmanNode> nodes = huffmanTree(counts);
    const std::vector<uint8_t> tree = huffmanTreeBytes(nodes);
    if (tree.empty()) {
        if (fallBack)
            return huffmanStream(data, 4, false);
        throw std::logic_error("the Huffman tree does not fit its offsets");
    }

    std::vector<HuffmanCode> codes(counts.size());
    collectCodes(nodes, int(nodes.size()) - 1, {}, codes);
    std::vector<uint8_t> out;
    appendStreamHeader(out, uint8_t(BiosHuffmanType | symbolBits), padded.size());
    out.insert(out.end(), tree.begin(), tree.end());
    uint32_t word = 0;
    int used = 0;
    for (uint8_t s : symbols) {
        const HuffmanCode &code = codes[s];
        for (int i = code.length - 1; i >= 0; --i) {
            word |= uint32_t(code.bits >> i & 1) << (31 - used);
            if (++used == 32) {
                LittleEndian::appendU32(out, word);
                word = 0;
                used = 0;
            }
        }
    }
    if (used)
        LittleEndian::appendU32(out, word);
    return out;
}

} // namespace

std::vector<uint8_t> biosHuffmanCompress(const std::vector<uint8_t> &data, int symbolBits)
{
    if (symbolBits != 4 && symbolBits != 8)
        throw std::invalid_argument("Huffman symbols have 4 or 8 bits, not " +
                                    std::to_string(symbolBits));
    return huffmanStream(data, symbolBits, true);
}
