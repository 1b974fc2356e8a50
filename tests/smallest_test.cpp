#include <gtest/gtest.h>

#include <fwgui/compressor.h>
#include <fwgui/gui_block.h>

#include "bit_reader.h"
#include "reference_decoder.h"
#include "smallest.h"
#include "test_support.h"

namespace fwgui {
namespace {

using test::Bytes;

Result<Bytes> smallest(const Bytes& data, std::size_t capacity = kBlockCapacity)
{
    Bytes out(capacity);
    const Result<std::uint32_t> length = compress_gui_data_smallest(out, data);
    if (!length.ok())
        return failure<Bytes>(length.error);
    out.resize(length.value);
    return success(out);
}

std::uint32_t exact_size(const Bytes& data)
{
    Bytes out(kBlockCapacity);
    return compress_gui_data(out, data).value;
}

// Decoded by the plain bit-by-bit decoder, which must give the data back.
void expect_decodes_to(const Bytes& block, const Bytes& data, const std::string& name)
{
    Bytes decoded(data.size());
    const Result<std::uint32_t> produced = test::reference_decompress(decoded, block);
    ASSERT_TRUE(produced.ok()) << name << ": " << error_message(produced.error);
    EXPECT_EQ(produced.value, data.size()) << name;
    EXPECT_TRUE(decoded == data) << name;
}

// Read from a block's stream, apart from the codec: how many leaves each
// tree has, its deepest code, and the most pending entries the format's
// tree reader holds before an internal node, plus that node's two.
struct TreeFacts {
    std::uint32_t leaves = 0;
    std::uint32_t longest_code = 0;
    std::uint32_t most_pending = 0;
};

TreeFacts tree_facts(std::span<const std::uint8_t> stream, unsigned width)
{
    TreeFacts facts;
    if (stream.empty())
        return facts;
    test::BitReader reader = test::bit_reader_over(stream);
    struct Open {
        std::uint32_t depth;
        std::uint32_t pending;
    };
    std::vector<Open> to_read = {{0, 0}};
    while (!to_read.empty() && !reader.overrun) {
        const Open node = to_read.back();
        to_read.pop_back();
        if (test::bit_reader_get(reader, 1) == 1) {
            facts.most_pending = std::max(facts.most_pending, node.pending + 2);
            to_read.push_back({node.depth + 1, node.pending + 1});  // right, read second
            to_read.push_back({node.depth + 1, node.pending + 2});  // left, read first
            continue;
        }
        static_cast<void>(test::bit_reader_get(reader, width));
        ++facts.leaves;
        facts.longest_code = std::max(facts.longest_code, node.depth);
    }
    return facts;
}

std::pair<TreeFacts, TreeFacts> trees_of(const Bytes& block)
{
    const std::uint32_t stream2 = std::uint32_t{block[8]} << 24 | std::uint32_t{block[9]} << 16 |
                                  std::uint32_t{block[10]} << 8 | block[11];
    return {tree_facts(std::span(block).subspan(kHeaderSize, stream2 - kHeaderSize), kLitLenSymbolBits),
            tree_facts(std::span(block).subspan(stream2), kDistanceSymbolBits)};
}

Bytes periodic(std::size_t size, const std::string& pattern)
{
    Bytes data(size);
    for (std::size_t i = 0; i < size; ++i)
        data[i] = static_cast<std::uint8_t>(pattern[i % pattern.size()]);
    return data;
}

TEST(Smallest, GuiFilesComeBackAndAreSmallerThanTheExactBlocks)
{
    std::uint64_t exact_total = 0;
    std::uint64_t smallest_total = 0;
    for (const char* name : {"gui1.bin", "gui2.bin", "gui3.bin"}) {
        const Bytes data = test::gui_data_file(name);
        const Result<Bytes> block = smallest(data);
        ASSERT_TRUE(block.ok()) << name << ": " << error_message(block.error);
        expect_decodes_to(block.value, data, name);
        const std::uint32_t exact = exact_size(data);
        EXPECT_LT(block.value.size(), exact) << name;
        exact_total += exact;
        smallest_total += block.value.size();
        const auto [litlen, distance] = trees_of(block.value);
        EXPECT_GE(litlen.leaves, 2u) << name;
        EXPECT_GE(distance.leaves, 2u) << name;
    }
    // At least 7% smaller over the three files.
    EXPECT_LE(smallest_total * 100, exact_total * 93);
}

// Edge inputs: each comes back through the plain decoder, in a block no
// larger than the exact compressor's unless that one lacks two codes in a
// tree, and with two codes in each tree where the data allows them.
TEST(Smallest, EdgeInputsComeBackWithTwoCodesPerTreeWhereTheDataAllows)
{
    Bytes run_after_text = test::bytes_of("ABCDEFGHIJKLMNOPQRST");
    run_after_text.resize(1300, 'z');  // 258-byte matches at distance 1
    Bytes two_repeats = test::random_bytes(3000, 21);  // random, but for two repeats at two distances
    std::copy_n(two_repeats.begin() + 100, 12, two_repeats.begin() + 900);
    std::copy_n(two_repeats.begin() + 2000, 12, two_repeats.begin() + 2500);
    Bytes no_repeat(256);
    for (std::size_t i = 0; i < no_repeat.size(); ++i)
        no_repeat[i] = static_cast<std::uint8_t>(i);
    // Found by fuzzing: the optimal parse has a single match, which can be
    // moved to another distance but not joined by one; the repair once moved
    // it back and forth for ever.
    Bytes lone_match(132, 0);
    for (const auto& [at, value] : {std::pair<std::size_t, std::uint8_t>{3, 0x62}, {4, 0x40}, {11, 0x2d}, {16, 0x01},
                                    {17, 0xf9}, {18, 0x01}, {21, 0xf9}, {22, 0x01}, {116, 0x5b}})
        lone_match[at] = value;
    struct Case {
        std::string name;
        Bytes data;
        bool two_codes_each;  // whether the data allows them
    };
    const Case cases[] = {
        {"empty", {}, false},
        {"one byte", {0x42}, false},
        {"four equal bytes", test::bytes_of("aaaa"), false},
        {"seven equal bytes", test::bytes_of("aaaaaaa"), true},
        {"one byte value, 5000 times", Bytes(5000, 7), true},
        {"two symbols", test::random_bytes(20000, 22, 2), true},
        {"runs", test::random_bytes(4000, 23, 3), true},
        {"258-byte matches at distance 1", run_after_text, true},
        {"period 3", periodic(10000, "abc"), true},
        {"no repeat", no_repeat, false},
        {"two repeats in random data", two_repeats, true},
        {"random", test::random_bytes(50000, 24), true},
        {"documented example", test::bytes_of("abcabcXabcYbcabcXbcabcYabcX"), true},
        {"a lone match", lone_match, true},
    };
    for (const Case& c : cases) {
        const Result<Bytes> block = smallest(c.data);
        ASSERT_TRUE(block.ok()) << c.name << ": " << error_message(block.error);
        expect_decodes_to(block.value, c.data, c.name);
        const auto [litlen, distance] = trees_of(block.value);
        const bool two_codes_each = litlen.leaves >= 2 && distance.leaves >= 2;
        EXPECT_EQ(two_codes_each, c.two_codes_each) << c.name;
        if (!two_codes_each) {
            EXPECT_LE(block.value.size(), exact_size(c.data)) << c.name;
        }
    }
}

TEST(Smallest, LargestInputComesBack)
{
    const Bytes zeros(kMaxInputSize, 0);
    const Result<Bytes> block = smallest(zeros);
    ASSERT_TRUE(block.ok()) << error_message(block.error);
    expect_decodes_to(block.value, zeros, "16 MiB of zeros");
    const auto [litlen, distance] = trees_of(block.value);
    EXPECT_GE(litlen.leaves, 2u);
    EXPECT_GE(distance.leaves, 2u);  // the exact block has one distance only
}

// Trees held to limits lower than the format's: the passes whose trees
// break them are not written, and when none keeps them the call fails.
TEST(Smallest, TreesKeepTheirLimits)
{
    const Bytes data = test::gui_data_file("gui1.bin");
    Bytes free_block(kBlockCapacity);
    const Result<std::uint32_t> free_length = compress_optimal_parse(free_block, data, TreeLimits{});
    ASSERT_TRUE(free_length.ok());
    free_block.resize(free_length.value);
    const auto [free_litlen, free_distance] = trees_of(free_block);
    const std::uint32_t free_longest = std::max(free_litlen.longest_code, free_distance.longest_code);
    const std::uint32_t free_pending = std::max(free_litlen.most_pending, free_distance.most_pending);
    ASSERT_GT(free_longest, 14u);

    // Each limit either is kept by a pass's trees, whose block is then
    // written, or by none, and the call fails; the lowest by none.
    std::vector<TreeLimits> limits;
    for (std::uint32_t longest = free_longest; longest >= 4; --longest)
        limits.push_back({longest, kPendingStackSize});
    for (std::uint32_t pending : {free_pending, free_pending - 1, free_pending - 2, 6u})
        limits.push_back({kMaxCodeLength, pending});
    for (const TreeLimits& limit : limits) {
        Bytes block(kBlockCapacity);
        const Result<std::uint32_t> length = compress_optimal_parse(block, data, limit);
        const bool lowest = limit.max_code_length == 4 || limit.max_pending == 6;
        const bool free = limit.max_code_length == free_longest || limit.max_pending == free_pending;
        if (!length.ok() || lowest) {
            EXPECT_EQ(length.error, Error::code_too_long) << limit.max_code_length << " " << limit.max_pending;
            EXPECT_FALSE(free);
            continue;
        }
        block.resize(length.value);
        expect_decodes_to(block, data, "limited");
        for (const TreeFacts& facts : {trees_of(block).first, trees_of(block).second}) {
            EXPECT_LE(facts.longest_code, limit.max_code_length);
            EXPECT_LE(facts.most_pending, limit.max_pending);
        }
        EXPECT_GE(block.size(), free_block.size());
    }
}

TEST(Smallest, RefusesWhatDoesNotFitItsLimits)
{
    EXPECT_EQ(smallest(Bytes(kMaxInputSize + 1, 0)).error, Error::input_too_large);
    EXPECT_EQ(smallest(test::random_bytes(kMaxInputSize, 1)).error, Error::stream1_full);
    EXPECT_EQ(smallest(test::random_bytes(5000, 1), 1000).error, Error::block_too_large);
}

}  // namespace
}  // namespace fwgui
