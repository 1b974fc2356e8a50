#include <gtest/gtest.h>

#include <fwgui/compressor.h>
#include <fwgui/gui_block.h>

#include "match_finder.h"
#include "reference_codec.h"

namespace fwgui {
namespace {

using test::Bytes;

Result<Bytes> compress(const Bytes& data, std::size_t capacity = kStreamCapacity)
{
    Bytes out(capacity);
    const Result<std::uint32_t> length = compress_gui_data(out, data);
    if (!length.ok())
        return failure<Bytes>(length.error);
    out.resize(length.value);
    return success(out);
}

Bytes decompress(const Bytes& block)
{
    Bytes out(gui_block_decoded_size(block).value);
    const Result<std::uint32_t> produced = decompress_gui_data(out, block);
    EXPECT_TRUE(produced.ok()) << error_message(produced.error);
    return out;
}

// The parse as (distance, length) pairs with lengths cut to 258; literals are (0, 1).
std::vector<std::pair<std::uint32_t, std::uint32_t>> parse_of(const Bytes& data)
{
    std::vector<std::pair<std::uint32_t, std::uint32_t>> items;
    MatchFinder finder = match_finder_over(data);
    for (std::uint32_t pos = 0; pos < data.size();) {
        const Match m = find_longest_match(finder, pos);
        const std::uint32_t length = m.distance ? std::min(m.length, kMaxMatch) : 1;
        items.emplace_back(m.distance, length);
        pos += length;
    }
    return items;
}

TEST(Compressor, WritesTheDocumentedBlocks)
{
    struct Case {
        std::string input;
        Bytes block;
    };
    const Case cases[] = {
        {"", {0x30, 0x00, 0x00, 0x80, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0C}},
        {"aaaa", {0x50, 0x00, 0x00, 0x80, 0x80, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x10,
                  0x8C, 0x28, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00}},
        {"abcabcXabcYbcabcXbcabcYabcX", test::kExampleBlock},
    };
    for (const Case& c : cases) {
        const Result<Bytes> block = compress(test::bytes_of(c.input));
        ASSERT_TRUE(block.ok()) << error_message(block.error);
        EXPECT_EQ(block.value, c.block) << c.input;
        EXPECT_EQ(decompress(block.value), test::bytes_of(c.input));
    }
}

TEST(Compressor, ParsesGreedilyWithUncappedLengths)
{
    using Items = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
    Items example = {{0, 1}, {0, 1}, {0, 1}, {3, 3}, {0, 1}, {4, 3}, {0, 1}, {10, 6}, {6, 5}, {0, 1}, {10, 4}};
    EXPECT_EQ(parse_of(test::bytes_of("abcabcXabcYbcabcXbcabcYabcX")), example);

    const Items tie = parse_of(test::bytes_of("abcXabcYabc"));
    EXPECT_EQ(tie.back(), (std::pair<std::uint32_t, std::uint32_t>{4, 3}));

    Bytes run = test::bytes_of("ABCDEFGHIJKLMNOPQRST");
    run.resize(320, 'z');
    Items expected(20, {0, 1});
    expected.insert(expected.end(), {{0, 1}, {1, 258}, {1, 41}});
    EXPECT_EQ(parse_of(run), expected);

    // 300 matching bytes at distance 600 beat 260 at distance 300, although
    // both are coded as 258.
    Bytes far = test::random_bytes(1200, 3);
    Bytes body = test::random_bytes(300, 4);
    std::copy(body.begin(), body.end(), far.begin());
    std::copy(body.begin(), body.begin() + 260, far.begin() + 300);
    std::copy(body.begin(), body.end(), far.begin() + 600);
    MatchFinder finder = match_finder_over(far);
    const Match m = find_longest_match(finder, 600);
    EXPECT_EQ(m.distance, 600u);
    EXPECT_EQ(m.length, 300u);
}

std::vector<Bytes> stress_inputs()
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
    Bytes twice = test::random_bytes(5000, 5, 4);  // long matches at two distances
    std::copy(twice.begin(), twice.begin() + 700, twice.begin() + 1000);
    std::copy(twice.begin(), twice.begin() + 500, twice.begin() + 2500);
    inputs.push_back(twice);
    Bytes edge = test::random_bytes(8192, 6);  // repeats exactly at and past the window
    std::copy(edge.begin(), edge.begin() + 2000, edge.begin() + 2048);
    std::copy(edge.begin() + 4096, edge.begin() + 4200, edge.begin() + 6145);
    inputs.push_back(edge);
    inputs.push_back(test::random_bytes(8000, 7));
    inputs.push_back(test::random_bytes(8000, 8, 2));
    inputs.push_back(Bytes(700, 0));
    // Runs of zeros of many lengths, each followed by one of a few short
    // fragments: runs of every length ending in the same bytes, and runs
    // longer and shorter than the one searched from, sit in every window.
    Bytes tiles;
    const Bytes fragments = test::random_bytes(64, 9, 3);
    const Bytes choices = test::random_bytes(1200, 10);
    for (std::size_t i = 0; i < choices.size(); ++i) {
        tiles.insert(tiles.end(), 1 + choices[i] % 13, 0);
        const std::size_t from = (choices[i] >> 4) % 4 * 16;
        tiles.insert(tiles.end(), fragments.begin() + from, fragments.begin() + from + 1 + i % 7);
    }
    inputs.push_back(tiles);
    return inputs;
}

TEST(Compressor, SearchAgreesWithTheExhaustiveSearchAtEveryPosition)
{
    for (const Bytes& input : stress_inputs()) {
        MatchFinder finder = match_finder_over(input);
        for (std::uint32_t pos = 0; pos < input.size(); ++pos) {
            const Match fast = find_longest_match(finder, pos);
            const Match slow = test::reference_find_longest_match(input, pos);
            ASSERT_EQ(fast.distance, slow.distance) << pos;
            ASSERT_EQ(fast.length, slow.length) << pos;
        }
    }
}

TEST(Compressor, SearchAgreesAcrossRunsLongerThanTheWindow)
{
    Bytes runs;
    for (int length : {2500, 5, 2047, 1, 2049, 3, 300, 2048, 4, 700, 2046, 2100}) {
        runs.insert(runs.end(), length, 0);
        runs.push_back(static_cast<std::uint8_t>(length % 5 + 1));
    }
    MatchFinder finder = match_finder_over(runs);
    // The exhaustive search is slow on long runs: sample, but densely around
    // every break in the runs.
    for (std::uint32_t pos = 0; pos < runs.size(); ++pos) {
        const bool near_break = runs[pos] != 0 || (pos >= 5 && runs[pos - 5] != 0) ||
                                (pos + 5 < runs.size() && runs[pos + 5] != 0);
        if (!near_break && pos % 29 != 0)
            continue;
        const Match fast = find_longest_match(finder, pos);
        const Match slow = test::reference_find_longest_match(runs, pos);
        ASSERT_EQ(fast.distance, slow.distance) << pos;
        ASSERT_EQ(fast.length, slow.length) << pos;
    }
}

TEST(Compressor, BlocksMatchTheReferenceCompressor)
{
    std::vector<Bytes> inputs = stress_inputs();
    for (const char* name : {"gui1.bin", "gui2.bin", "gui3.bin"})
        inputs.push_back(test::gui_data_file(name));
    for (const Bytes& input : inputs) {
        const Result<Bytes> block = compress(input);
        ASSERT_TRUE(block.ok()) << error_message(block.error);
        EXPECT_EQ(block.value, test::reference_compress(input));
        EXPECT_EQ(decompress(block.value), input);
    }
}

TEST(Compressor, RoundTripsEdgeInputs)
{
    Bytes no_match(256);
    for (std::size_t i = 0; i < no_match.size(); ++i)
        no_match[i] = static_cast<std::uint8_t>(i);
    for (const Bytes& input : {Bytes{}, Bytes{0x42}, test::bytes_of("aaaa"), no_match,
                               Bytes(kMaxInputSize, 0)}) {
        const Result<Bytes> block = compress(input);
        ASSERT_TRUE(block.ok()) << error_message(block.error);
        EXPECT_EQ(decompress(block.value), input) << input.size();
    }
}

TEST(Compressor, RefusesWhatDoesNotFitItsLimits)
{
    EXPECT_EQ(compress(Bytes(kMaxInputSize + 1, 0)).error, Error::input_too_large);
    EXPECT_EQ(compress(test::random_bytes(kMaxInputSize, 1)).error, Error::stream1_full);
    EXPECT_EQ(compress(test::random_bytes(5000, 1), 1000).error, Error::block_too_large);
}

}  // namespace
}  // namespace fwgui
