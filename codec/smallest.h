// The smallest-block compressor's parts that the tests reach: the limits
// its trees are held to, and the optimal-parse block on its own (without
// the comparison with the exact compressor's block that
// compress_gui_data_smallest adds). Not part of the public interface.
#pragma once

#include <cstdint>
#include <span>

#include <fwgui/result.h>

#include "format.h"
#include "huffman.h"

namespace fwgui {

// What a tree must respect to be read: codes of at most 32 bits, and the
// format's tree reader, whose stack holds at most kPendingStackSize
// entries: two for each ancestor whose left subtree a node is in and one
// for each whose right subtree it is in, and an internal node needs room
// for two more.
struct TreeLimits {
    std::uint32_t max_code_length = kMaxCodeLength;
    std::uint32_t max_pending = kPendingStackSize;
};

// Codes of at most 32 bits keep every tree within the reader's stack: an
// internal node is at most 31 deep, with at most 2 * 31 entries pending.
static_assert(2 * (kMaxCodeLength - 1) + 2 <= kPendingStackSize);

// How deep a tree goes, in the two measures the limits bound.
struct TreeShape {
    std::uint32_t longest_code = 0;  // 0 for a lone leaf or no tree
    std::uint32_t most_pending = 0;  // the reader's stack before each internal node, plus its two entries
};

TreeShape tree_shape(const HuffTree& tree);

// The block of the optimal parse: passes of a shortest-path parse, each
// priced with the codes of the pass before, until a pass shrinks the block
// by less than 1/2048 or after four; only passes whose trees respect
// `limits` are written.
// Errors as compress_gui_data_smallest, and Error::code_too_long when no
// pass's trees respect the limits.
Result<std::uint32_t> compress_optimal_parse(std::span<std::uint8_t> out, std::span<const std::uint8_t> data,
                                             const TreeLimits& limits);

// compress_gui_data_smallest with the optimal parse's trees held to
// `limits` (the exact block, its fallback, to the format's own).
Result<std::uint32_t> compress_smallest_within(std::span<std::uint8_t> out, std::span<const std::uint8_t> data,
                                               const TreeLimits& limits);

}  // namespace fwgui
