/*
 * Builds Huffman-style trees of chosen shapes and blocks coded with them, for decoder tests. Each
 * tree is written in preorder: an internal node is a single 1 bit, and a leaf is 1 + width bits
 * holding its symbol. Each leaf's code is kept as a '0'/'1' string, indexed by symbol, so put_code
 * can later write data coded by that tree. block_with_trees then appends random items coded by two
 * such trees and returns the block with the bytes it must decode to.
 */
#include "shaped_trees.h"

#include <algorithm>
#include <random>
#include <span>

#include <fwgui/gui_block.h>

namespace fwgui::test {
namespace {

void shape_tree(ShapedTree& tree, std::span<const std::uint32_t> symbols, Shape shape, unsigned width,
                const std::string& code, std::mt19937& rng)
{
    // A single symbol ends the recursion as a leaf whose code is the path taken to reach it.
    if (symbols.size() == 1) {
        tree.bits.put(1 + width, symbols[0]);
        tree.codes[symbols[0]] = code;
        return;
    }
    std::size_t left = symbols.size() / 2;
    // Brooms split evenly until a group has at most kBroomLeaves symbols, then give the left child
    // one leaf at each node, as a right spine does.
    if (shape == Shape::right_spine || (shape == Shape::brooms && symbols.size() <= kBroomLeaves))
        left = 1;
    else if (shape == Shape::left_spine)
        left = symbols.size() - 1;
    else if (shape == Shape::random)
        left = 1 + rng() % (symbols.size() - 1);
    tree.bits.put(1, 1);
    shape_tree(tree, symbols.first(left), shape, width, code + '0', rng);
    shape_tree(tree, symbols.subspan(left), shape, width, code + '1', rng);
}

void put_code(BitSink& sink, const ShapedTree& tree, std::uint32_t symbol)
{
    for (const char bit : tree.codes[symbol])
        sink.put(1, bit == '1');
}

}  // namespace

ShapedTree make_shaped_tree(std::vector<std::uint32_t> symbols, Shape shape, unsigned width, std::uint32_t seed)
{
    std::mt19937 rng(seed);
    ShapedTree tree;
    // Sized to the whole alphabet so that codes[symbol] is valid for any symbol of the given
    // width.
    tree.codes.resize(std::size_t{1} << width);
    tree.symbols = symbols;
    // The shuffle only decides which leaf each symbol lands on; tree.symbols keeps the caller's
    // order.
    std::shuffle(symbols.begin(), symbols.end(), rng);
    shape_tree(tree, symbols, shape, width, "", rng);
    return tree;
}

ShapedTree make_path_tree(const std::string& turns, unsigned width, std::uint32_t deepest)
{
    ShapedTree tree;
    tree.codes.resize(std::size_t{1} << width);
    // Other leaves are numbered down from the top of the alphabet. For width 3 that is 7, 6, 5,
    // and so on, with `deepest` skipped.
    std::uint32_t next_other = (1u << width) - 1;
    // A leaf whose code is the path's first `steps` turns, then `side`.
    const auto leaf = [&](std::uint32_t symbol, std::size_t steps, char side) {
        tree.bits.put(1 + width, symbol);
        std::string& code = tree.codes[symbol];
        for (std::size_t i = 0; i < steps; ++i)
            code.push_back(turns[i] == 'R' ? '1' : '0');
        code.push_back(side);
        tree.symbols.push_back(symbol);
    };
    const auto other_leaf = [&](std::size_t steps, char side) {
        if (next_other == deepest)
            --next_other;
        leaf(next_other--, steps, side);
    };
    // In preorder, a path node's left leaf (after an 'R' turn) comes straight after the node's 1
    // bit, before the rest of the path.
    for (std::size_t node = 0; node < turns.size(); ++node) {  // the path's left leaves come in its order
        tree.bits.put(1, 1);
        if (turns[node] == 'R')
            other_leaf(node, '0');
    }
    tree.bits.put(1, 1);
    leaf(deepest, turns.size(), '0');
    other_leaf(turns.size(), '1');
    // A right leaf after an 'L' turn is read only after the whole deeper path, so these leaves go
    // last, deepest first. For "RL": 1, leaf "0", 1, 1, leaves "100" and "101", then leaf "11".
    for (std::size_t node = turns.size(); node-- > 0;)  // the right leaves of the nodes the path left to the left
        if (turns[node] == 'L')
            other_leaf(node, '1');
    return tree;
}

Bytes path_tree_block(const std::string& turns, bool distance_tree)
{
    ShapedTree path = make_path_tree(turns, distance_tree ? kDistanceSymbolBits : kLitLenSymbolBits, 'a');
    ShapedTree pair;
    pair.bits.put(1, 1);
    pair.bits.put(1 + kLitLenSymbolBits, 'a');
    pair.bits.put(1 + kLitLenSymbolBits, 'b');
    if (distance_tree) {
        // With the path tree used for distances, the data is just 'a' from the two-leaf
        // literal/length tree, and the path tree's codes are never used.
        pair.bits.put(1, 0);  // the code of 'a'
        pair.bits.pad();
        path.bits.pad();
        return assemble_block(pair.bits.bytes, path.bits.bytes, 1);
    }
    // 'a' is the path tree's deepest leaf, so its longest code is written after the tree.
    put_code(path.bits, path, 'a');
    path.bits.pad();
    ShapedTree distances;
    distances.bits.put(1, 1);
    distances.bits.put(1 + kDistanceSymbolBits, 0);
    distances.bits.put(1 + kDistanceSymbolBits, 1);
    distances.bits.pad();
    return assemble_block(path.bits.bytes, distances.bits.bytes, 1);
}

std::pair<Bytes, Bytes> block_with_trees(const ShapedTree& litlen, const ShapedTree& distance, std::uint32_t seed,
                                         int items)
{
    std::mt19937 rng(seed);
    std::vector<std::uint32_t> literals;
    std::vector<std::uint32_t> lengths;
    for (const std::uint32_t s : litlen.symbols)
        (s < kFirstLengthSymbol ? literals : lengths).push_back(s);
    BitSink stream1 = litlen.bits;
    BitSink stream2;
    bool distance_tree_written = false;
    Bytes out;
    for (int item = 0; item < items; ++item) {
        // The distance is drawn before the match test, so every item uses the same number of draws
        // up to that point. Distance symbol d copies from d + 1 bytes back, which needs d <
        // out.size().
        const std::uint32_t dist_symbol = distance.symbols[rng() % distance.symbols.size()];
        const bool match = !lengths.empty() && dist_symbol < out.size() && (literals.empty() || rng() % 2);
        if (!match) {
            // When no match is possible and there are no literals, the block ends with fewer than
            // `items` items.
            if (literals.empty())
                break;
            const std::uint32_t literal = literals[rng() % literals.size()];
            put_code(stream1, litlen, literal);
            out.push_back(static_cast<std::uint8_t>(literal));
            continue;
        }
        const std::uint32_t length_symbol = lengths[rng() % lengths.size()];
        put_code(stream1, litlen, length_symbol);
        // Stream 2 gets the distance tree only once a match is written; with no match it stays
        // empty.
        if (!distance_tree_written) {
            stream2 = distance.bits;
            distance_tree_written = true;
        }
        put_code(stream2, distance, dist_symbol);
        // The copy goes byte by byte, so a source that overlaps the new bytes repeats them. For
        // example, d = 0 repeats the last byte.
        for (std::uint32_t k = 0; k < length_symbol - kLengthSymbolBias; ++k)
            out.push_back(out[out.size() - dist_symbol - 1]);
    }
    stream1.pad();
    stream2.pad();
    return {assemble_block(stream1.bytes, stream2.bytes, static_cast<std::uint32_t>(out.size())), out};
}

std::vector<std::uint32_t> symbol_range(std::uint32_t first, std::uint32_t end, std::uint32_t step)
{
    std::vector<std::uint32_t> symbols;
    for (std::uint32_t s = first; s < end; s += step)
        symbols.push_back(s);
    return symbols;
}

}  // namespace fwgui::test
