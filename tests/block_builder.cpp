/*
 * Builds compressed blocks for the decoder tests from raw bytes. simple_parse turns the bytes into
 * literal and match tokens. build_block counts the token symbols, makes one Huffman tree for
 * literals and lengths and one for distances, and writes each tree and then its codes into its own
 * bit stream. assemble_block puts a 12-byte header in front of the two streams, and image_holding
 * chains these steps to place the block for some GUI data into an image. Each tree is a flat node
 * vector whose children are indices into it, and the codes are read from that tree's codes table
 * by symbol.
 */
#include "block_builder.h"

#include <queue>

namespace fwgui::test {
namespace {

// A leaf has left < 0, and only leaves carry a meaningful symbol. left and right are indices into
// Tree::nodes.
struct Node {
    std::uint32_t symbol = 0;
    int left = -1;
    int right = -1;
};

// The code sits right-aligned in bits with length significant bits, and BitSink::put writes it
// most significant bit first.
struct Code {
    std::uint32_t length = 0;
    std::uint64_t bits = 0;
};

// codes is indexed by symbol, and symbols never counted keep length 0. root stays -1 when no
// symbol was counted.
struct Tree {
    std::vector<Node> nodes;
    int root = -1;
    std::vector<Code> codes;
};

// A preorder walk that appends 0 for a left step and 1 for a right step. A root whose left child
// is a leaf and whose right child has two leaves gives codes 0, 10 and 11. A tree of one leaf
// gives that symbol length 0, so put writes no bits for it.
void assign_codes(Tree& tree, int node, std::uint32_t depth, std::uint64_t bits)
{
    const Node& n = tree.nodes[node];
    if (n.left < 0) {
        tree.codes[n.symbol] = Code{depth, bits};
        return;
    }
    assign_codes(tree, n.left, depth + 1, bits << 1);
    assign_codes(tree, n.right, depth + 1, (bits << 1) | 1);
}

Tree make_tree(const std::vector<std::uint64_t>& counts)
{
    Tree tree;
    tree.codes.resize(counts.size());
    using Entry = std::pair<std::uint64_t, int>;
    // The heap orders by count and then by node index, so equal counts pop the lower index first
    // and the same counts always build the same tree.
    std::priority_queue<Entry, std::vector<Entry>, std::greater<>> queue;
    for (std::uint32_t s = 0; s < counts.size(); ++s) {
        if (counts[s] == 0)
            continue;
        tree.nodes.push_back(Node{s});
        queue.push({counts[s], static_cast<int>(tree.nodes.size() - 1)});
    }
    // With no counted symbol, root stays -1 and build_block writes no tree for this alphabet.
    if (queue.empty())
        return tree;
    while (queue.size() > 1) {
        const Entry a = queue.top();
        queue.pop();
        const Entry b = queue.top();
        queue.pop();
        tree.nodes.push_back(Node{0, b.second, a.second});  // heavier on the left
        queue.push({a.first + b.first, static_cast<int>(tree.nodes.size() - 1)});
    }
    tree.root = queue.top().second;
    assign_codes(tree, tree.root, 0, 0);
    return tree;
}

// Writes the tree in preorder. An internal node is one 1 bit. A leaf is one put of 1+width bits
// whose top bit is 0, since the symbol is below 2^width. With width 9, symbol 65 becomes the ten
// bits 0001000001.
void write_tree(const Tree& tree, int node, unsigned width, BitSink& sink)
{
    const Node& n = tree.nodes[node];
    if (n.left < 0) {
        sink.put(1 + width, n.symbol);
        return;
    }
    sink.put(1, 1);
    write_tree(tree, n.left, width, sink);
    write_tree(tree, n.right, width, sink);
}

}  // namespace

std::vector<Token> simple_parse(std::span<const std::uint8_t> data)
{
    std::vector<Token> tokens;
    // Maps a 16-bit hash of three bytes to the most recent position with that hash, or -1 for
    // none.
    std::vector<std::int64_t> last(1 << 16, -1);
    auto hash = [&](std::size_t p) {
        return (data[p] * 251u + data[p + 1] * 13u + data[p + 2]) & 0xFFFF;
    };
    std::size_t pos = 0;
    while (pos < data.size()) {
        Token token{0, 0, data[pos]};
        if (pos + 3 <= data.size()) {
            // The candidate always lies before pos, because positions are entered only after this
            // check. A hash collision shows up as a byte mismatch in the loop below and leaves a
            // match shorter than 3, so the token stays a literal.
            const std::int64_t candidate = last[hash(pos)];
            if (candidate >= 0 && pos - candidate <= 2048) {
                std::size_t length = 0;
                // The match may overlap pos. For "aaaaa", pos 1 finds candidate 0 and matches 4
                // bytes at distance 1.
                while (pos + length < data.size() && length < 258 &&
                       data[candidate + length] == data[pos + length])
                    ++length;
                if (length >= 3)
                    token = Token{static_cast<std::uint32_t>(length),
                                  static_cast<std::uint32_t>(pos - candidate), 0};
            }
        }
        const std::size_t step = token.length ? token.length : 1;
        // Enters every position the token covers that still has three bytes to hash, so later
        // matches can start inside this one.
        for (std::size_t p = pos; p < pos + step && p + 3 <= data.size(); ++p)
            last[hash(p)] = static_cast<std::int64_t>(p);
        tokens.push_back(token);
        pos += step;
    }
    return tokens;
}

Bytes assemble_block(const Bytes& stream1, const Bytes& stream2, std::uint32_t decoded_size)
{
    const std::uint32_t total = static_cast<std::uint32_t>(12 + stream1.size() + stream2.size());
    const std::uint32_t stream2_offset = static_cast<std::uint32_t>(12 + stream1.size());
    // Bytes 0 to 2 hold total*4, low byte first. Bytes 5 to 7 hold decoded_size and bytes 8 to 11
    // hold stream2_offset, both high byte first. With stream1 of 8 bytes and stream2 of 4, total
    // is 24, bytes 0 to 2 are 0x60 0 0, and the offset is 20.
    const std::uint8_t header[12] = {static_cast<std::uint8_t>(total * 4), static_cast<std::uint8_t>(total * 4 >> 8),
                                     static_cast<std::uint8_t>(total * 4 >> 16), 0x80, 0x80,
                                     static_cast<std::uint8_t>(decoded_size >> 16),
                                     static_cast<std::uint8_t>(decoded_size >> 8),
                                     static_cast<std::uint8_t>(decoded_size),
                                     static_cast<std::uint8_t>(stream2_offset >> 24),
                                     static_cast<std::uint8_t>(stream2_offset >> 16),
                                     static_cast<std::uint8_t>(stream2_offset >> 8),
                                     static_cast<std::uint8_t>(stream2_offset)};
    Bytes block(total);
    std::copy(header, header + 12, block.begin());
    std::copy(stream1.begin(), stream1.end(), block.begin() + 12);
    std::copy(stream2.begin(), stream2.end(), block.begin() + stream2_offset);
    return block;
}

Bytes build_block(const std::vector<Token>& tokens, std::uint32_t decoded_size)
{
    // Literal symbols are 0 to 255 and lengths 3 to 258 map to 256 to 511. Distances 1 to 2048 map
    // to indices 0 to 2047, which is what the tree widths of 9 and 11 bits cover.
    std::vector<std::uint64_t> litlen_counts(512);
    std::vector<std::uint64_t> distance_counts(2048);
    for (const Token& t : tokens) {
        if (t.length == 0) {
            ++litlen_counts[t.literal];
        } else {
            ++litlen_counts[t.length + 253];
            ++distance_counts[t.distance - 1];
        }
    }
    const Tree litlen = make_tree(litlen_counts);
    const Tree distance = make_tree(distance_counts);
    BitSink stream1;
    BitSink stream2;
    // Stream 1 carries the literal/length tree and codes, and stream 2 carries the distance tree
    // and codes. Only match tokens write to stream 2.
    if (litlen.root >= 0)
        write_tree(litlen, litlen.root, 9, stream1);
    if (distance.root >= 0)
        write_tree(distance, distance.root, 11, stream2);
    for (const Token& t : tokens) {
        const Code& c = litlen.codes[t.length ? t.length + 253 : t.literal];
        stream1.put(c.length, c.bits);
        if (t.length) {
            const Code& d = distance.codes[t.distance - 1];
            stream2.put(d.length, d.bits);
        }
    }
    // Each stream is padded on its own, so stream 2 starts at a multiple of 4 past the 12-byte
    // header.
    stream1.pad();
    stream2.pad();

    return assemble_block(stream1.bytes, stream2.bytes, decoded_size);
}

Bytes image_holding(const Bytes& gui, std::size_t size, std::uint32_t offset)
{
    // The declared decoded size is the GUI data's length, and size and offset go on to make_image
    // unchanged.
    return make_image(size, offset, build_block(simple_parse(gui), static_cast<std::uint32_t>(gui.size())));
}

}  // namespace fwgui::test
