// An independent block writer for tests: it codes a given parse with
// Huffman trees of its own making (a priority queue, unlike the compressor's
// pairing scan), so that decoder tests do not depend on the compressor.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "test_support.h"

namespace fwgui::test {

// Collects bits most significant first; pad() fills with zero bits to a
// multiple of 4 bytes, as block streams are.
struct BitSink {
    Bytes bytes;
    unsigned pending = 0;
    void put(unsigned n, std::uint64_t value)
    {
        for (unsigned i = n; i-- > 0;) {
            if (pending == 0)
                bytes.push_back(0);
            bytes.back() |= static_cast<std::uint8_t>(((value >> i) & 1) << (7 - pending));
            pending = (pending + 1) % 8;
        }
    }
    void pad()
    {
        pending = 0;
        while (bytes.size() % 4 != 0)
            bytes.push_back(0);
    }
};

struct Token {
    std::uint32_t length = 0;    // 0 for a literal
    std::uint32_t distance = 0;  // 1..2048 for a match
    std::uint8_t literal = 0;
};

// A simple greedy parse (first match found through a 3-byte hash, no
// exhaustive search), lengths 3..258, distances 1..2048.
std::vector<Token> simple_parse(std::span<const std::uint8_t> data);

// A header (length, 0x80 0x80, size, stream 2 offset) followed by both streams.
Bytes assemble_block(const Bytes& stream1, const Bytes& stream2, std::uint32_t decoded_size);

// The block for the tokens, declaring decoded_size bytes.
Bytes build_block(const std::vector<Token>& tokens, std::uint32_t decoded_size);

// A synthetic image (make_image) whose block, written here, decodes to gui.
Bytes image_holding(const Bytes& gui, std::size_t size = 0x10000, std::uint32_t offset = 0x200);

}  // namespace fwgui::test
