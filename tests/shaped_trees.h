// Trees of every shape, and blocks coded with them. The compressor only
// writes trees that Huffman's construction gives, and mutation fuzzing
// cannot grow a tree by hand, so deep, lopsided, sparse and single-leaf
// trees are made here, for the decoder's tests and its memory bound.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "block_builder.h"

namespace fwgui::test {

enum class Shape {
    balanced,
    right_spine,
    left_spine,
    random,
    brooms,  // balanced down to groups of kBroomLeaves symbols, each a right spine
};

// A broom's spine reaches well past the decoder's first tables, with a
// subtree that fills a whole subtable at every depth it passes.
inline constexpr std::size_t kBroomLeaves = 28;

struct ShapedTree {
    BitSink bits;                        // the serialized tree
    std::vector<std::string> codes;      // by symbol, as '0' and '1'; any length
    std::vector<std::uint32_t> symbols;  // those with a leaf
};

// A tree of the given shape over the symbols (shuffled by seed), for an
// alphabet of 2^width symbols.
ShapedTree make_shaped_tree(std::vector<std::uint32_t> symbols, Shape shape, unsigned width, std::uint32_t seed);

// A block of `items` random items that the two trees can code, and what it
// decodes to.
std::pair<Bytes, Bytes> block_with_trees(const ShapedTree& litlen, const ShapedTree& distance, std::uint32_t seed,
                                         int items = 3000);

// A tree that is one path of internal nodes, one more than `turns` holds,
// turning left ('L') or right ('R') from each to the next; each node's other
// child is a leaf, and the deepest node has two, of which the left one is
// `deepest` (its code in the tree's `codes`). The other leaves take the
// alphabet's symbols from the top down. For trees as deep as a tree reader
// allows and one level deeper.
ShapedTree make_path_tree(const std::string& turns, unsigned width, std::uint32_t deepest);

// A block with a path tree (make_path_tree) and a tree of two leaves, the
// path tree for literals and lengths or (distance_tree) for distances, that
// decodes to the one literal 'a' (the path tree's deepest leaf, or a leaf
// of the other tree): a distance tree is then never needed for the data,
// but the format's reader reads it all the same.
Bytes path_tree_block(const std::string& turns, bool distance_tree);

// first, first + step, ... below end.
std::vector<std::uint32_t> symbol_range(std::uint32_t first, std::uint32_t end, std::uint32_t step = 1);

}  // namespace fwgui::test
