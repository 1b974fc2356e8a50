// Plain, obviously-correct versions of the codec's algorithms, written for
// clarity rather than speed. The fast codec must agree with them exactly.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "block_builder.h"
#include "match_finder.h"

namespace fwgui::test {

// Tries every distance from 1 to 2048 at pos; longest uncapped match of at
// least 3 bytes, smallest distance among equals.
Match reference_find_longest_match(std::span<const std::uint8_t> data, std::uint32_t pos);

struct ReferenceNode {
    int left = -1;
    int right = -1;
    std::uint32_t symbol = 0;
    std::uint32_t weight = 0;
};

struct ReferenceTree {
    std::vector<ReferenceNode> nodes;
    int root = -1;
};

// The pairing scan over a list of 6144 slots, rescanned for every pairing.
ReferenceTree reference_huffman_tree(std::span<const std::uint32_t> counts);

struct ReferenceCode {
    std::int64_t length = -1;  // -1: the symbol has no leaf
    std::uint64_t code = 0;
};

// Looks for one symbol by walking the whole tree.
ReferenceCode reference_find_code(const ReferenceTree& tree, std::uint32_t symbol);

void reference_write_tree(const ReferenceTree& tree, unsigned width, BitSink& sink);

// The whole compressor, searching every item with the exhaustive search.
Bytes reference_compress(std::span<const std::uint8_t> data);

// Inputs that exercise every path of the fast search: runs of every length
// ending in the same or other bytes, periodic data, long matches at two
// distances, repeats at and past the window's edge, random data.
std::vector<Bytes> search_stress_inputs();

}  // namespace fwgui::test
