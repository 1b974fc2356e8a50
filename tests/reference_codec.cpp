/*
 * Builds the exhaustive reference compressor that the fast codec is checked against, plus the
 * inputs that stress the match search. Compression runs in two passes. The first parses the input
 * greedily, taking the longest match from the full window search at each position, and counts
 * literal/length and distance symbols as it goes. Huffman trees are then built from those counts.
 * The second pass replays the parse, writing each tree and then its codes into its own bit stream.
 * Trees are flat node vectors whose leaves carry symbols, and every code lookup walks the whole
 * tree.
 */
#include "reference_codec.h"

#include <algorithm>

#include "block_builder.h"

namespace fwgui::test {
namespace {

// Depth-first search for the leaf holding symbol: a left step appends a 0 bit and a right step a
// 1, most significant bit first, so the leaf's depth is the code length and a root that is itself
// a leaf yields length 0. out is left untouched when no leaf matches.
void find_code_from(const ReferenceTree& tree, int node, std::uint32_t symbol, std::int64_t depth,
                    std::uint64_t code, ReferenceCode& out)
{
    const ReferenceNode& n = tree.nodes[node];
    if (n.left < 0) {
        if (n.symbol == symbol)
            out = ReferenceCode{depth, code};
        return;
    }
    find_code_from(tree, n.left, symbol, depth + 1, code * 2, out);
    find_code_from(tree, n.right, symbol, depth + 1, code * 2 + 1, out);
}

// Pre-order serialization: an internal node is a 1 bit followed by its left and right subtrees, a
// leaf is a 0 bit followed by its symbol in width bits.
void write_from(const ReferenceTree& tree, int node, unsigned width, BitSink& sink)
{
    const ReferenceNode& n = tree.nodes[node];
    if (n.left < 0) {
        sink.put(1, 0);
        sink.put(width, n.symbol);
        return;
    }
    sink.put(1, 1);
    write_from(tree, n.left, width, sink);
    write_from(tree, n.right, width, sink);
}

// Without a root, every entry keeps length -1.
std::vector<ReferenceCode> code_table(const ReferenceTree& tree, std::uint32_t alphabet)
{
    std::vector<ReferenceCode> table(alphabet);
    if (tree.root >= 0)
        for (std::uint32_t s = 0; s < alphabet; ++s)
            table[s] = reference_find_code(tree, s);
    return table;
}

}  // namespace

Match reference_find_longest_match(std::span<const std::uint8_t> data, std::uint32_t pos)
{
    const std::uint32_t n = static_cast<std::uint32_t>(data.size());
    Match best;
    // The window ends at distance 2048 or at the start of data, whichever is nearer. Smaller
    // distances are tried first and only a strictly longer match replaces best, so ties go to the
    // smaller distance.
    for (std::uint32_t d = 1; d <= 2048 && d <= pos; ++d) {
        const std::uint32_t c = pos - d;
        if (data[c] != data[pos])
            continue;
        std::uint32_t length = 1;
        // The source may run past pos into the bytes being matched, so 700 zeros match at distance
        // 1 for their whole remaining length; only the end of data stops the extension.
        while (length < n - pos && data[c + length] == data[pos + length])
            ++length;
        if (length >= 3 && length > best.length)
            best = Match{.length = length, .distance = d};
    }
    return best;
}

ReferenceTree reference_huffman_tree(std::span<const std::uint32_t> counts)
{
    ReferenceTree tree;
    // Slot i starts with the leaf for symbol i, and each merge appends its node at slots[used], so
    // counts.size() symbols need at most 2·counts.size()−1 slots.
    std::vector<int> slots(6144, -1);
    for (std::uint32_t i = 0; i < counts.size(); ++i) {
        if (counts[i] == 0)
            continue;
        slots[i] = static_cast<int>(tree.nodes.size());
        tree.nodes.push_back(ReferenceNode{-1, -1, i, counts[i]});
    }
    std::size_t used = counts.size();
    if (used == 0)
        return tree;
    for (;;) {
        int a = -1;
        int b = -1;
        // Finds two live nodes of least weight; a zero weight marks an absent symbol or a merged
        // node, and the strict comparison keeps earlier slots on ties. Example: counts {5,0,2,3}
        // pair symbols 3 and 2 into weight 5, then symbol 0 with that node, giving codes 0 for
        // symbol 0, 10 for 3 and 11 for 2.
        for (std::size_t i = 0; i < used; ++i) {
            const int x = slots[i];
            if (x < 0 || tree.nodes[x].weight == 0)
                continue;
            const std::uint32_t w = tree.nodes[x].weight;
            if (a < 0) {
                a = x;
            } else if (b < 0) {
                b = x;
            } else {
                int& heavier = tree.nodes[b].weight >= tree.nodes[a].weight ? b : a;
                if (w < tree.nodes[heavier].weight)
                    heavier = x;
            }
        }
        // No live node means every count was zero, and root stays -1.
        if (a < 0)
            return tree;
        // The last live node is the root; with a single nonzero count that is the leaf itself.
        if (b < 0) {
            tree.root = a;
            return tree;
        }
        const std::uint32_t sum = tree.nodes[a].weight + tree.nodes[b].weight;
        slots[used++] = static_cast<int>(tree.nodes.size());
        tree.nodes.push_back(ReferenceNode{a, b, 0, sum});
        // Zeroing the weights removes the children from later scans.
        tree.nodes[a].weight = 0;
        tree.nodes[b].weight = 0;
    }
}

ReferenceCode reference_find_code(const ReferenceTree& tree, std::uint32_t symbol)
{
    ReferenceCode code;
    if (tree.root >= 0)
        find_code_from(tree, tree.root, symbol, 0, 0, code);
    return code;
}

void reference_write_tree(const ReferenceTree& tree, unsigned width, BitSink& sink)
{
    if (tree.root >= 0)
        write_from(tree, tree.root, width, sink);
}

Bytes reference_compress(std::span<const std::uint8_t> data)
{
    const std::uint32_t n = static_cast<std::uint32_t>(data.size());
    std::vector<std::uint32_t> litlen_counts(512);
    std::vector<std::uint32_t> distance_counts(2048);
    std::vector<Match> parse;  // distance 0: a literal
    for (std::uint32_t pos = 0; pos < n;) {
        Match m = reference_find_longest_match(data, pos);
        if (m.distance != 0) {
            // Lengths 3..258 map to symbols 256..511 through the +253 bias, above the 256
            // literals; distance d uses symbol d-1.
            m.length = std::min<std::uint32_t>(m.length, 258);
            ++distance_counts[m.distance - 1];
            ++litlen_counts[m.length + 253];
            pos += m.length;
        } else {
            ++litlen_counts[data[pos]];
            m.length = 1;
            pos += 1;
        }
        parse.push_back(m);
    }
    const ReferenceTree litlen_tree = reference_huffman_tree(litlen_counts);
    const ReferenceTree distance_tree = reference_huffman_tree(distance_counts);
    const std::vector<ReferenceCode> litlen = code_table(litlen_tree, 512);
    const std::vector<ReferenceCode> distance = code_table(distance_tree, 2048);
    BitSink stream1;
    BitSink stream2;
    // Widths 9 and 11 are the bits needed for the 512 and 2048 symbol alphabets; an empty tree
    // writes no bits.
    reference_write_tree(litlen_tree, 9, stream1);
    reference_write_tree(distance_tree, 11, stream2);
    std::uint32_t pos = 0;
    // The replay keeps pos in step with the input so that literal bytes can be looked up again.
    for (const Match& m : parse) {
        if (m.distance != 0) {
            const ReferenceCode& d = distance[m.distance - 1];
            stream2.put(static_cast<unsigned>(d.length), d.code);
            const ReferenceCode& l = litlen[m.length + 253];
            stream1.put(static_cast<unsigned>(l.length), l.code);
        } else {
            const ReferenceCode& l = litlen[data[pos]];
            stream1.put(static_cast<unsigned>(l.length), l.code);
        }
        pos += m.length;
    }
    stream1.pad();
    stream2.pad();

    return assemble_block(stream1.bytes, stream2.bytes, n);
}

std::vector<Bytes> search_stress_inputs()
{
    std::vector<Bytes> inputs;
    Bytes runs;  // runs that end in a different byte
    for (int i = 0; i < 400; ++i)
        runs.insert(runs.end(), 3 + i % 300, static_cast<std::uint8_t>(i % 3));
    inputs.push_back(runs);
    Bytes periodic;  // periodic data with breaks
    for (int i = 0; i < 12000; ++i)
        periodic.push_back(i % 1499 == 0 ? 0xFF : "abcdefg"[i % 7]);
    inputs.push_back(periodic);
    Bytes twice = random_bytes(5000, 5, 4);  // long matches at two distances
    // Bytes 0..499 copied to 2500 are 2500 back from their source, beyond the window, but only
    // 1500 back from the copy at 1000.
    std::copy(twice.begin(), twice.begin() + 700, twice.begin() + 1000);
    std::copy(twice.begin(), twice.begin() + 500, twice.begin() + 2500);
    inputs.push_back(twice);
    Bytes edge = random_bytes(8192, 6);  // repeats exactly at and past the window
    // The first copy repeats at distance exactly 2048, the largest allowed; the second at 2049,
    // one past it.
    std::copy(edge.begin(), edge.begin() + 2000, edge.begin() + 2048);
    std::copy(edge.begin() + 4096, edge.begin() + 4200, edge.begin() + 6145);
    inputs.push_back(edge);
    inputs.push_back(random_bytes(8000, 7));
    inputs.push_back(random_bytes(8000, 8, 2));
    inputs.push_back(Bytes(700, 0));
    // Runs of zeros of many lengths, each followed by one of a few short
    // fragments: runs of every length ending in the same bytes, and runs
    // longer and shorter than the one searched from, sit in every window.
    Bytes tiles;
    const Bytes fragments = random_bytes(64, 9, 3);
    const Bytes choices = random_bytes(1200, 10);
    for (std::size_t i = 0; i < choices.size(); ++i) {
        // Each choice picks a zero run of 1..13 bytes, and its bits from 4 up pick a fragment
        // offset of 0, 16, 32 or 48; the fragment length cycles through 1..7 with i.
        tiles.insert(tiles.end(), 1 + choices[i] % 13, 0);
        const std::size_t from = (choices[i] >> 4) % 4 * 16;
        tiles.insert(tiles.end(), fragments.begin() + from, fragments.begin() + from + 1 + i % 7);
    }
    inputs.push_back(tiles);
    return inputs;
}

}  // namespace fwgui::test
