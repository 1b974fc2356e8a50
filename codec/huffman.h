// Huffman code construction for the GUI-data block.
//
// The tree is built by repeatedly scanning a list of nodes (leaves by symbol,
// then internal nodes in the order they were made) with two holders A and B:
// the first two nodes fill A and B; each later node replaces the heavier
// holder (B when both weigh the same) if it is strictly lighter. A and B then
// become the left and right child of a new node appended to the list. The
// exact tree shape, and so every code and every block byte, follows from this
// order, so any faster method must reproduce it node for node.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include <fwgui/result.h>

#include "bit_stream.h"

namespace fwgui {

inline constexpr std::int32_t kNoNode = -1;
inline constexpr std::uint32_t kMaxCodeLength = 32;

// One tree node; children are indexes into the tree's node list.
struct HuffNode {
    std::int32_t left = kNoNode;   // code bit 0
    std::int32_t right = kNoNode;  // code bit 1
    std::uint32_t symbol = 0;      // leaves only
    std::uint32_t weight = 0;
};

// The tree owns its nodes; root is kNoNode when no symbol occurs.
struct HuffTree {
    std::vector<HuffNode> nodes;
    std::int32_t root = kNoNode;
};

struct CodeEntry {
    std::uint32_t length = 0;  // 0 for an absent symbol, and for a lone leaf
    std::uint32_t code = 0;    // right-aligned, first branch most significant
};

HuffTree build_huffman_tree(std::span<const std::uint32_t> counts);

// Clears table (one entry per symbol) and fills in the code of every leaf.
// Fails (Error::code_too_long) when a code would be longer than 32 bits.
[[nodiscard]] Error fill_code_table(const HuffTree& tree, std::span<CodeEntry> table);

// Appends the tree in pre-order: 1 for an internal node, 0 and the symbol in
// `width` bits for a leaf. An empty tree writes nothing.
void write_tree(const HuffTree& tree, BitWriter& writer, unsigned width);

// The number of bits write_tree appends.
std::uint64_t tree_bits(const HuffTree& tree, unsigned width);

}  // namespace fwgui
