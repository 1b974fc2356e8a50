/*
 * Checks the Huffman builder against hand-worked codes and a reference implementation. codes_for
 * builds a tree from symbol counts, fills a code table from it, serializes the tree with
 * write_tree into a scratch buffer, pads the last byte with zero bits and trims the buffer to what
 * was written. The tests compare each symbol's table length and code, and the serialized bytes,
 * against expected values. They also check that fill_code_table refuses a tree deeper than 32
 * levels and accepts one exactly 32 deep.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "huffman.h"
#include "reference_codec.h"

namespace fwgui {
namespace {

using test::Bytes;

struct Codes {
    std::vector<CodeEntry> table;
    Bytes tree;  // write_tree's output, padded
};

Codes codes_for(const std::vector<std::uint32_t>& counts, unsigned width)
{
    const HuffTree tree = build_huffman_tree(counts);
    // The table gets one entry per symbol of the alphabet. The 1 << 14 bytes are only the writer's
    // room; the buffer is cut down to the bytes written below.
    Codes codes{std::vector<CodeEntry>(counts.size()), Bytes(1 << 14)};
    EXPECT_EQ(fill_code_table(tree, codes.table), Error::none);
    BitWriter writer = bit_writer_over(codes.tree);
    write_tree(tree, writer, width);
    // The bits actually written must equal tree_bits for the same tree and width, so a size
    // computed ahead of writing stays in step with the serializer.
    EXPECT_EQ(writer.bytes_written * 8u + writer.pending_bits, tree_bits(tree, width));
    // Pads to a byte boundary: with 3 pending bits this puts 5 zero bits, and with none pending (8
    // - 0) % 8 is 0, so nothing is added.
    bit_writer_put(writer, (8 - writer.pending_bits) % 8, 0);
    codes.tree.resize(writer.bytes_written);
    return codes;
}

std::vector<std::uint32_t> counts_of(std::size_t alphabet,
                                     std::initializer_list<std::pair<std::uint32_t, std::uint32_t>> pairs)
{
    std::vector<std::uint32_t> counts(alphabet);
    // Symbols not named keep count 0; a symbol named twice keeps its last count.
    for (auto [symbol, count] : pairs)
        counts[symbol] = count;
    return counts;
}

TEST(Huffman, PairsHoldersInScanOrder)
{
    struct Case {
        std::vector<std::uint32_t> counts;
        std::vector<std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>> codes;  // symbol, length, code
    };
    // In the first case 97 (count 5) gets the 1-bit code 0, and the two count-2 symbols share the
    // next level, 99 taking 10 and 98 taking 11. Equal weights are placed by the builder's scan
    // order, not by symbol value. A lone symbol gets length 0 and code 0.
    const Case cases[] = {
        {counts_of(512, {{97, 5}, {98, 2}, {99, 2}}), {{97, 1, 0b0}, {99, 2, 0b10}, {98, 2, 0b11}}},
        {counts_of(512, {{1, 1}, {2, 1}, {3, 1}}), {{3, 1, 0b0}, {1, 2, 0b10}, {2, 2, 0b11}}},
        {counts_of(512, {{10, 3}, {20, 3}, {30, 3}, {40, 3}}),
         {{10, 2, 0b00}, {20, 2, 0b01}, {30, 2, 0b10}, {40, 2, 0b11}}},
        {counts_of(512, {{0, 1}, {1, 2}, {2, 3}, {3, 4}}),
         {{3, 1, 0b0}, {2, 2, 0b10}, {0, 3, 0b110}, {1, 3, 0b111}}},
        {counts_of(2048, {{7, 9}}), {{7, 0, 0}}},
    };
    for (const Case& c : cases) {
        const Codes codes = codes_for(c.counts, 9);
        for (auto [symbol, length, code] : c.codes) {
            EXPECT_EQ(codes.table[symbol].length, length) << symbol;
            EXPECT_EQ(codes.table[symbol].code, code) << symbol;
        }
    }
}

TEST(Huffman, SerializesTreesInPreOrder)
{
    // 1, leaf 97, 1, leaf 99, leaf 98
    test::BitSink expected;
    // An internal node is a single 1 bit. A leaf is a 0 bit followed by its 9-bit symbol, written
    // here as one 10-bit value whose top bit is 0.
    expected.put(1, 1);
    expected.put(10, 97);
    expected.put(1, 1);
    expected.put(10, 99);
    expected.put(10, 98);
    EXPECT_EQ(codes_for(counts_of(512, {{97, 5}, {98, 2}, {99, 2}}), 9).tree, expected.bytes);

    // The single leaf takes twelve bits, and four zero bits of padding make two bytes.
    const Codes lone = codes_for(counts_of(2048, {{1000, 4}}), 11);
    EXPECT_EQ(lone.tree, (Bytes{0x3E, 0x80}));  // 0, then 1000 in 11 bits

    // With every count zero, no tree is written at all and every table entry stays zero.
    const Codes none = codes_for(std::vector<std::uint32_t>(512), 9);
    EXPECT_TRUE(none.tree.empty());
    for (const CodeEntry& entry : none.table)
        EXPECT_EQ(entry.length + entry.code, 0u);
}

TEST(Huffman, MatchesTheReferenceScanOnRandomCounts)
{
    // The fixed seed makes the 300 rounds the same on every run, so a failing round number can be
    // rerun.
    std::mt19937 rng(7);
    for (int round = 0; round < 300; ++round) {
        // Rounds vary the alphabet (2048 symbols one round in three, else 512), the largest count,
        // and the share of symbols with a nonzero count, from 20% to 100%.
        const std::size_t alphabet = round % 3 == 0 ? 2048 : 512;
        const std::uint32_t max_count = std::array<std::uint32_t, 4>{2, 5, 100, 100000}[round % 4];
        const double density = (round % 5 + 1) / 5.0;
        std::vector<std::uint32_t> counts(alphabet);
        for (auto& c : counts)
            if (static_cast<double>(rng() % 1000) < density * 1000)
                c = 1 + static_cast<std::uint32_t>(rng() % max_count);
        if (round % 7 == 5)  // rising and falling weights stress the holder order
            std::sort(counts.begin(), counts.end());
        if (round % 7 == 6)
            std::sort(counts.rbegin(), counts.rend());
        // The leaf width is the bits a symbol needs: 9 for 512 symbols, 11 for 2048.
        const Codes codes = codes_for(counts, alphabet == 512 ? 9 : 11);
        const test::ReferenceTree reference = test::reference_huffman_tree(counts);
        test::BitSink reference_tree;
        test::reference_write_tree(reference, alphabet == 512 ? 9 : 11, reference_tree);
        ASSERT_EQ(codes.tree, reference_tree.bytes) << round;
        for (std::uint32_t s = 0; s < alphabet; ++s) {
            const test::ReferenceCode code = test::reference_find_code(reference, s);
            // The reference marks a symbol without a code by a negative length; the table holds 0
            // for it.
            ASSERT_EQ(codes.table[s].length, code.length < 0 ? 0 : code.length) << round << " " << s;
            ASSERT_EQ(codes.table[s].code, code.code) << round << " " << s;
        }
    }
}

TEST(Huffman, RefusesCodesLongerThan32Bits)
{
    std::vector<std::uint32_t> counts(512);
    // a walks the Fibonacci numbers, with b always one step ahead. Each weight is the sum of the
    // two before it, which is what drives the depth the next comment gives.
    std::uint32_t a = 1;
    std::uint32_t b = 1;
    for (std::size_t s = 0; s < 36; ++s) {  // Fibonacci weights give a 35-deep tree
        counts[s] = a;
        b = a + b;
        a = b - a;
    }
    std::vector<CodeEntry> table(512);
    // Thirty-six weights give a depth beyond 32 bits, so filling the table is refused.
    EXPECT_EQ(fill_code_table(build_huffman_tree(counts), table), Error::code_too_long);
    counts.resize(33);  // 32 deep: still fits
    EXPECT_EQ(fill_code_table(build_huffman_tree(counts), table), Error::none);
}

}  // namespace
}  // namespace fwgui
