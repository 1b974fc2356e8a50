#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <set>

#include <fwgui/compressor.h>
#include <fwgui/gui_block.h>
#include <fwgui/image.h>

#include "bit_reader.h"
#include "reference_decoder.h"
#include "smallest.h"
#include "test_support.h"

namespace fwgui {
namespace {

using test::Bytes;

// The block of data, in an output buffer of `capacity` bytes (by default
// as large as any block of data can be).
Result<Bytes> smallest(const Bytes& data, std::size_t capacity = 0)
{
    Bytes out(capacity != 0 ? capacity : compress_gui_data_bound(data.size()));
    const Result<std::uint32_t> length = compress_gui_data_smallest(out, data);
    if (!length.ok())
        return failure<Bytes>(length.error);
    out.resize(length.value);
    return success(out);
}

Bytes exact_block(const Bytes& data)
{
    Bytes out(compress_gui_data_bound(data.size()));
    out.resize(compress_gui_data(out, data).value);
    return out;
}

std::uint32_t exact_size(const Bytes& data)
{
    return static_cast<std::uint32_t>(exact_block(data).size());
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

Bytes periodic(std::size_t size, std::size_t period)
{
    const Bytes pattern = test::random_bytes(period, static_cast<std::uint32_t>(period));
    Bytes data(size);
    for (std::size_t i = 0; i < size; ++i)
        data[i] = pattern[i % period];
    return data;
}

bool two_codes_each(const Bytes& block)
{
    const auto [litlen, distance] = trees_of(block);
    return litlen.leaves >= 2 && distance.leaves >= 2;
}

// Whether any parse of the data codes two distances or more (and so, as
// its first item is a literal, two literal/length symbols): a search over
// every parse, every literal and every match at every position, keeping
// for each position the distances that the parses reaching it have used:
// none, one (which), or two and more.
bool readable_parse_exists(const Bytes& data)
{
    constexpr std::uint32_t kNone = 0;
    constexpr std::uint32_t kMany = UINT32_MAX;
    const std::size_t n = data.size();
    std::vector<std::set<std::uint32_t>> reached(n + 1);
    reached[0].insert(kNone);
    for (std::size_t p = 0; p < n; ++p) {
        for (const std::uint32_t used : reached[p]) {
            reached[p + 1].insert(used);
            for (std::uint32_t d = 1; d <= std::min<std::size_t>(p, kWindowSize); ++d) {
                const std::uint32_t next = used == kNone || used == d ? d : kMany;
                for (std::size_t length = 1; length <= std::min<std::size_t>(kMaxMatch, n - p); ++length) {
                    if (data[p + length - 1] != data[p + length - 1 - d])
                        break;
                    if (length >= kMinMatch)
                        reached[p + length].insert(next);
                }
            }
        }
    }
    return reached[n].count(kMany) != 0;
}

// The smallest block of data, checked against the exact one: it comes back
// through the plain decoder, has two codes in each tree exactly when some
// parse of the data does, and is the exact block itself where that is
// readable and no larger.
void expect_readable_where_possible(const Bytes& data, const std::string& name)
{
    const Result<Bytes> block = smallest(data);
    ASSERT_TRUE(block.ok()) << name << ": " << error_message(block.error);
    expect_decodes_to(block.value, data, name);
    EXPECT_EQ(two_codes_each(block.value), readable_parse_exists(data)) << name;
    const Bytes exact = exact_block(data);
    if (two_codes_each(exact)) {
        EXPECT_LE(block.value.size(), exact.size()) << name;
        if (block.value.size() == exact.size()) {
            EXPECT_TRUE(block.value == exact) << name << ": not the exact block, though no smaller";
        }
    }
}

// Every string of `values` byte values up to max_length bytes long.
void for_every_string(unsigned values, std::size_t max_length, const std::function<void(const Bytes&)>& check)
{
    for (std::size_t length = 0; length <= max_length; ++length) {
        Bytes data(length, 'a');
        for (;;) {
            check(data);
            std::size_t i = 0;
            for (; i < length && data[i] == 'a' + values - 1; ++i)
                data[i] = 'a';
            if (i == length)
                break;
            ++data[i];
        }
    }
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

// Every short string, each decided by the search over all its parses.
TEST(Smallest, ShortInputsGetAReadableBlockWhereverOneExists)
{
    for_every_string(2, 16, [](const Bytes& data) {
        expect_readable_where_possible(data, std::string(data.begin(), data.end()));
    });
    for_every_string(3, 8, [](const Bytes& data) {
        expect_readable_where_possible(data, std::string(data.begin(), data.end()));
    });
}

// The only repeats at the end of longer data, after bytes that never
// repeat 3 of themselves (steps of 1, 3, 5 and 7 through the byte values).
TEST(Smallest, RepeatsOnlyAtTheEndGetAReadableBlockWhereOneExists)
{
    Bytes no_repeat;
    for (const unsigned step : {1u, 3u, 5u, 7u})
        for (unsigned i = 0; i < 256; ++i)
            no_repeat.push_back(static_cast<std::uint8_t>(i * step));
    for (const std::size_t prefix : {0u, 900u, 1000u}) {
        for (const char* tail : {"abaabaaaa", "aabaaabaa", "abcabcbcabc", "aaaaaaa", "aaaaaa", "abababab", "abcXabcYabc"}) {
            Bytes data(no_repeat.begin(), no_repeat.begin() + static_cast<std::ptrdiff_t>(prefix));
            for (const char* c = tail; *c != 0; ++c)
                data.push_back(static_cast<std::uint8_t>(*c));
            expect_readable_where_possible(data, std::to_string(prefix) + " bytes, then " + tail);
        }
    }
}

// Data of one period: the exact block has a single distance, which the
// console cannot read; the smallest block has two, at about twice the size
// (each match then needs a bit for its distance).
TEST(Smallest, PeriodicDataStaysWithinASmallFactorOfTheExactBlock)
{
    struct Case {
        std::size_t size;
        std::size_t period;
    };
    const Case cases[] = {
        {500000, 100}, {1000000, 256}, {kMaxInputSize, 64},  {kMaxInputSize, 240}, {kMaxInputSize, 257},
        {kMaxInputSize, 340}, {kMaxInputSize, 500}, {kMaxInputSize, 805}, {kMaxInputSize, 1000}, {300000, 1024},
    };
    for (const Case& c : cases) {
        const std::string name = std::to_string(c.size) + " bytes of period " + std::to_string(c.period);
        const Bytes data = periodic(c.size, c.period);
        const Result<Bytes> block = smallest(data);
        ASSERT_TRUE(block.ok()) << name << ": " << error_message(block.error);
        expect_decodes_to(block.value, data, name);
        EXPECT_TRUE(two_codes_each(block.value)) << name;
        EXPECT_LE(block.value.size(), 5 * exact_size(data) / 2) << name;
    }
}

// Where the smallest parse's block cannot be written, the exact block is,
// readable or not: with trees held to limits no pass keeps, and with
// 32-symbol data whose smallest parse takes literals, 5 bits each, for
// matches at the exact parse's dear distances, and so moves bits from the
// distance stream to the literal/length stream, over its capacity (the
// exact block's streams take 250,316 and 34,852 bytes).
TEST(Smallest, FallsBackToTheExactBlockWhenTheSmallestParseCannotBeWritten)
{
    const Bytes limited[] = {test::gui_data_file("gui1.bin"), periodic(100000, 64), test::bytes_of("abaabaaaa")};
    for (const Bytes& data : limited) {
        Bytes block(compress_gui_data_bound(data.size()));
        const Result<std::uint32_t> length = compress_smallest_within(block, data, TreeLimits{0, kPendingStackSize});
        ASSERT_TRUE(length.ok()) << data.size() << ": " << error_message(length.error);
        block.resize(length.value);
        EXPECT_TRUE(block == exact_block(data)) << data.size();
    }
    const Bytes crowded = test::random_bytes(440000, 7, 32);
    const Result<Bytes> block = smallest(crowded);
    ASSERT_TRUE(block.ok()) << error_message(block.error);
    EXPECT_TRUE(block.value == exact_block(crowded));
}

// What inject accepts from the exact compressor it accepts from the
// smallest one, and where the two blocks are the same size it is the exact
// block: every string of two values up to 10 bytes, data of one period, the
// GUI files, and 4-symbol data whose blocks come close to the 256 KiB the
// tool gives them.
TEST(Smallest, InjectTakesTheSmallestBlockWhereverItTakesTheExactOne)
{
    std::vector<Bytes> inputs;
    for_every_string(2, 10, [&](const Bytes& data) { inputs.push_back(data); });
    for (const char* name : {"gui1.bin", "gui2.bin", "gui3.bin"})
        inputs.push_back(test::gui_data_file(name));
    inputs.push_back(periodic(70000, 1000));
    inputs.push_back(test::random_bytes(872000, 31, 4));  // the exact block is 256 KiB
    std::size_t accepted = 0;
    for (const Bytes& data : inputs) {
        const BlockResult exact = make_gui_block(data, Compression::exact);
        const BlockResult smallest_block = make_gui_block(data, Compression::smallest);
        if (!exact.ok())
            continue;
        ++accepted;
        ASSERT_TRUE(smallest_block.ok()) << data.size() << " bytes: " << smallest_block.message;
        EXPECT_LE(smallest_block.block.size(), exact.block.size()) << data.size();
        if (smallest_block.block.size() == exact.block.size()) {
            EXPECT_TRUE(smallest_block.block == exact.block) << data.size() << " bytes: not the exact block";
        }
    }
    EXPECT_GT(accepted, 300u);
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
}

// A block larger than `out` is refused with its length, the room it needs:
// given that much, the call writes it; given a byte less, it refuses again.
TEST(Smallest, ReportsTheRoomItNeeds)
{
    const Bytes inputs[] = {test::random_bytes(5000, 1), test::gui_data_file("gui2.bin"), periodic(100000, 64),
                            test::bytes_of("abaabaaaa")};
    for (const Bytes& data : inputs) {
        const Result<Bytes> whole = smallest(data);
        ASSERT_TRUE(whole.ok());
        const auto needed = static_cast<std::uint32_t>(whole.value.size());
        for (const std::size_t room : {std::size_t{0}, std::size_t{12}, std::size_t{needed - 1}}) {
            Bytes out(room);
            const Result<std::uint32_t> refused = compress_gui_data_smallest(out, data);
            EXPECT_EQ(refused.error, Error::block_too_large) << data.size() << " bytes, room " << room;
            EXPECT_EQ(refused.value, needed) << data.size() << " bytes, room " << room;
        }
        Bytes out(needed);
        const Result<std::uint32_t> written = compress_gui_data_smallest(out, data);
        ASSERT_TRUE(written.ok()) << data.size();
        EXPECT_TRUE(out == whole.value) << data.size();
    }
}

}  // namespace
}  // namespace fwgui
