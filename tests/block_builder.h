// An independent block writer for tests: it codes a given parse with
// Huffman trees of its own making (a priority queue, unlike the compressor's
// pairing scan), so that decoder tests do not depend on the compressor.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "test_support.h"

namespace fwgui::test {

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

}  // namespace fwgui::test
