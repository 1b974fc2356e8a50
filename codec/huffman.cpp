// Huffman tree construction by the pairing scan described in huffman.h, and
// the walks that derive codes and serialize the tree. The walks use explicit
// stacks, so no tree shape can exhaust the call stack.
#include "huffman.h"

namespace fwgui {
namespace {

struct Holders {
    std::int32_t a = kNoNode;
    std::int32_t b = kNoNode;
};

Holders scan_for_pair(const std::vector<HuffNode>& nodes, const std::vector<std::int32_t>& alive)
{
    Holders h;
    for (const std::int32_t x : alive) {
        const std::uint32_t w = nodes[x].weight;
        if (h.a == kNoNode) {
            h.a = x;
        } else if (h.b == kNoNode) {
            h.b = x;
        } else {
            std::int32_t& heavier = nodes[h.b].weight >= nodes[h.a].weight ? h.b : h.a;
            if (w < nodes[heavier].weight)
                heavier = x;
        }
    }
    return h;
}

}  // namespace

HuffTree build_huffman_tree(std::span<const std::uint32_t> counts)
{
    HuffTree tree;
    std::vector<std::int32_t> alive;  // unpaired nodes, in list order
    for (std::uint32_t symbol = 0; symbol < counts.size(); ++symbol) {
        if (counts[symbol] == 0)
            continue;
        alive.push_back(static_cast<std::int32_t>(tree.nodes.size()));
        tree.nodes.push_back(HuffNode{kNoNode, kNoNode, symbol, counts[symbol]});
    }
    if (alive.empty())
        return tree;
    tree.nodes.reserve(2 * alive.size());
    while (alive.size() > 1) {
        const Holders h = scan_for_pair(tree.nodes, alive);
        const std::int32_t parent = static_cast<std::int32_t>(tree.nodes.size());
        tree.nodes.push_back(HuffNode{h.a, h.b, 0, tree.nodes[h.a].weight + tree.nodes[h.b].weight});
        std::erase_if(alive, [&](std::int32_t x) { return x == h.a || x == h.b; });
        alive.push_back(parent);
    }
    tree.root = alive.front();
    return tree;
}

Result<bool> fill_code_table(const HuffTree& tree, std::span<CodeEntry> table)
{
    for (CodeEntry& entry : table)
        entry = CodeEntry{};
    if (tree.root == kNoNode)
        return success(true);
    struct Step {
        std::int32_t node;
        std::uint32_t depth;
        std::uint64_t code;
    };
    std::vector<Step> stack = {{tree.root, 0, 0}};
    while (!stack.empty()) {
        const Step step = stack.back();
        stack.pop_back();
        const HuffNode& node = tree.nodes[step.node];
        if (node.left == kNoNode) {
            if (step.depth > kMaxCodeLength)
                return failure<bool>("a Huffman code would be longer than 32 bits");
            table[node.symbol] = CodeEntry{step.depth, static_cast<std::uint32_t>(step.code), node.symbol};
            continue;
        }
        stack.push_back({node.right, step.depth + 1, step.code << 1 | 1});
        stack.push_back({node.left, step.depth + 1, step.code << 1});
    }
    return success(true);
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
