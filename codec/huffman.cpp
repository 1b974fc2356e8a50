// Huffman tree construction by the pairing scan described in huffman.h, and
// the walks that derive codes and serialize the tree.
//
// Rescanning the whole node list for every pairing costs O(n^2), too much
// for a 2048-symbol alphabet. The scan is sped up without
// changing its outcome in three ways:
//   - a node changes the holders only if it is lighter than the heavier
//     holder, so the scan jumps from one such node to the next: among the
//     leaves with a min-tree over their positions (O(log n) per jump);
//   - among the internal nodes in O(1). The holders always end up with the
//     two smallest weights, so each new node weighs no less than the one
//     before it; and of equally heavy internal nodes the scan takes the
//     first (a later one is not strictly lighter). So the internal nodes not
//     yet paired are the last ones made, in order of weight, and the first
//     of them that is light enough is the only one the scan need look at;
//   - a pairing removes two nodes and appends one at the end, so everything
//     the previous scan did before the first removed position still holds.
//     The holder state after every change is kept on a stack, and the next
//     scan resumes from the last state recorded before that position.
// The codes come from one pass down the node list and the serialization from
// a walk with an explicit stack, so no tree shape can exhaust the call stack.
#include "huffman.h"

#include <algorithm>
#include <bit>
#include <limits>

namespace fwgui {
namespace {

constexpr std::uint32_t kPaired = std::numeric_limits<std::uint32_t>::max();

// Minimum weight over ranges of list positions; paired nodes weigh kPaired.
struct MinTree {
    std::uint32_t leaves = 1;
    std::vector<std::uint32_t> min;
};

MinTree min_tree_for(std::size_t positions)
{
    MinTree tree;
    while (tree.leaves < positions)
        tree.leaves *= 2;
    tree.min.assign(2 * std::size_t{tree.leaves}, kPaired);
    return tree;
}

void min_tree_set(MinTree& tree, std::uint32_t pos, std::uint32_t weight)
{
    std::uint32_t i = pos + tree.leaves;
    tree.min[i] = weight;
    for (i /= 2; i > 0; i /= 2) {
        const std::uint32_t below = std::min(tree.min[2 * i], tree.min[2 * i + 1]);
        if (tree.min[i] == below)  // and so every range above it is unchanged too
            return;
        tree.min[i] = below;
    }
}

// The first position at or after `from` whose weight is below `bound`.
std::int32_t min_tree_first_below(const MinTree& tree, std::uint32_t from, std::uint32_t bound)
{
    if (from >= tree.leaves)
        return kNoNode;
    std::uint32_t i = from + tree.leaves;
    for (;;) {
        if (tree.min[i] < bound) {
            while (i < tree.leaves)  // the left child if it holds one, else the right
                i = 2 * i + (tree.min[2 * i] < bound ? 0 : 1);
            return static_cast<std::int32_t>(i - tree.leaves);
        }
        i >>= std::countr_one(i);  // climb while i is a right child
        if (i == 0)
            return kNoNode;
        ++i;  // the range right after i's
    }
}

// The nodes not yet paired, by list position: the leaves in a min-tree, the
// internal nodes as the run from first_open_internal to the end of the list
// (see above).
struct OpenNodes {
    MinTree leaves;
    std::uint32_t leaf_count = 0;
    std::uint32_t first_open_internal = 0;
};

// The first open node at or after `from` that weighs less than `bound`.
std::int32_t first_open_below(const OpenNodes& open, const std::vector<HuffNode>& nodes, std::uint32_t from,
                              std::uint32_t bound)
{
    if (from < open.leaf_count) {
        const std::int32_t leaf = min_tree_first_below(open.leaves, from, bound);
        if (leaf != kNoNode)
            return leaf;
        from = open.leaf_count;
    }
    const std::uint32_t first = std::max(from, open.first_open_internal);
    return first < nodes.size() && nodes[first].weight < bound ? static_cast<std::int32_t>(first) : kNoNode;
}

void close_node(OpenNodes& open, std::int32_t node)
{
    if (static_cast<std::uint32_t>(node) < open.leaf_count)
        min_tree_set(open.leaves, static_cast<std::uint32_t>(node), kPaired);
    else
        ++open.first_open_internal;  // the open internal nodes are paired first to last
}

// Holders A and B after the scan has taken the node at list position `pos`.
struct ScanState {
    std::int32_t pos = kNoNode;
    std::int32_t a = kNoNode;
    std::int32_t b = kNoNode;
};

// Finishes the scan from the last state on the stack; every holder change is
// pushed. Node index and list position are the same thing.
ScanState finish_scan(const std::vector<HuffNode>& nodes, const OpenNodes& open, std::vector<ScanState>& changes)
{
    ScanState state = changes.empty() ? ScanState{} : changes.back();
    for (;;) {
        const bool full = state.b != kNoNode;
        const std::uint32_t bound =
            full ? std::max(nodes[state.a].weight, nodes[state.b].weight) : kPaired;
        const std::int32_t x = first_open_below(open, nodes, static_cast<std::uint32_t>(state.pos + 1), bound);
        if (x == kNoNode)
            return state;
        if (state.a == kNoNode)
            state.a = x;
        else if (!full)
            state.b = x;
        else if (nodes[state.b].weight >= nodes[state.a].weight)  // B is heavier on a tie
            state.b = x;
        else
            state.a = x;
        state.pos = x;
        changes.push_back(state);
    }
}

}  // namespace

HuffTree build_huffman_tree(std::span<const std::uint32_t> counts)
{
    HuffTree tree;
    for (std::uint32_t symbol = 0; symbol < counts.size(); ++symbol)
        if (counts[symbol] != 0)
            tree.nodes.push_back(HuffNode{kNoNode, kNoNode, symbol, counts[symbol]});
    if (tree.nodes.empty())
        return tree;
    const std::size_t leaves = tree.nodes.size();
    tree.nodes.reserve(2 * leaves - 1);
    OpenNodes open;
    open.leaves = min_tree_for(leaves);
    open.leaf_count = static_cast<std::uint32_t>(leaves);
    open.first_open_internal = open.leaf_count;
    for (std::uint32_t i = 0; i < leaves; ++i)
        min_tree_set(open.leaves, i, tree.nodes[i].weight);

    std::vector<ScanState> changes;
    for (;;) {
        const ScanState pair = finish_scan(tree.nodes, open, changes);
        if (pair.b == kNoNode) {
            tree.root = pair.a;
            return tree;
        }
        tree.nodes.push_back(
            HuffNode{pair.a, pair.b, 0, tree.nodes[pair.a].weight + tree.nodes[pair.b].weight});
        close_node(open, pair.a);
        close_node(open, pair.b);
        const std::int32_t first_changed = std::min(pair.a, pair.b);
        while (!changes.empty() && changes.back().pos >= first_changed)
            changes.pop_back();
    }
}

// Every internal node is made after its children, so one pass from the root
// (the last node) down the list reaches each node after its parent, and
// needs no stack.
Error fill_code_table(const HuffTree& tree, std::span<CodeEntry> table)
{
    for (CodeEntry& entry : table)
        entry = CodeEntry{};
    if (tree.root == kNoNode)
        return Error::none;
    struct Path {
        std::uint32_t depth;
        std::uint32_t code;  // the low 32 bits: deeper leaves are refused
    };
    std::vector<Path> paths(tree.nodes.size());
    paths[static_cast<std::size_t>(tree.root)] = Path{0, 0};
    for (std::size_t i = static_cast<std::size_t>(tree.root) + 1; i-- > 0;) {
        const HuffNode& node = tree.nodes[i];
        const Path path = paths[i];
        if (node.left == kNoNode) {
            if (path.depth > kMaxCodeLength)
                return Error::code_too_long;
            table[node.symbol] = CodeEntry{path.depth, path.code};
            continue;
        }
        paths[static_cast<std::size_t>(node.left)] = Path{path.depth + 1, path.code << 1};
        paths[static_cast<std::size_t>(node.right)] = Path{path.depth + 1, path.code << 1 | 1};
    }
    return Error::none;
}

void write_tree(const HuffTree& tree, BitWriter& writer, unsigned width)
{
    if (tree.root == kNoNode)
        return;
    std::vector<std::int32_t> stack = {tree.root};
    while (!stack.empty()) {
        const HuffNode& node = tree.nodes[stack.back()];
        stack.pop_back();
        if (node.left == kNoNode) {
            bit_writer_put(writer, 1 + width, node.symbol);  // a 0 bit, then the symbol
            continue;
        }
        bit_writer_put(writer, 1, 1);
        stack.push_back(node.right);
        stack.push_back(node.left);
    }
}

std::uint64_t tree_bits(const HuffTree& tree, unsigned width)
{
    if (tree.root == kNoNode)
        return 0;
    const std::uint64_t leaves = (tree.nodes.size() + 1) / 2;
    return (leaves - 1) + leaves * (1 + width);
}

}  // namespace fwgui
